// The notification level check.
#pragma once

#include <string>
#include <string_view>

#include "base/error.h"

namespace corvan::level {

// The text unchanged when it is exactly L0, L1, L2 or L3; otherwise the error
// "invalid level %q: want L0, L1, L2 or L3".
Result<std::string> Parse(std::string_view text);

}  // namespace corvan::level
