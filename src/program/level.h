// The notification level check.
#pragma once

#include <string>
#include <string_view>

#include "base/error.h"

namespace corvan::program::level {

// The notification levels and what the phone does at each.
struct Meaning {
  std::string_view level;
  std::string_view meaning;
};
inline constexpr Meaning kLevels[] = {
    {"L0", "ring"}, {"L1", "notify"}, {"L2", "silent"}, {"L3", "record only"}};

// The text unchanged when it is exactly L0, L1, L2 or L3; otherwise the error
// "invalid level %q: want L0, L1, L2 or L3".
base::Result<std::string> Parse(std::string_view text);

}  // namespace corvan::program::level
