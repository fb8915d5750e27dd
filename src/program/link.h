// The check of the link that tapping a notification opens.
#pragma once

#include <string_view>

#include "base/error.h"

namespace corvan::program::link {

// At most 2048 bytes, and an absolute http:// or https:// URL with a host.
base::Status Check(std::string_view text);

}  // namespace corvan::program::link
