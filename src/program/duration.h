// The duration syntax of reminder intervals, such as 30m, 1h30m or 1.5h.
#pragma once

#include <string_view>

namespace corvan::program::duration {

// Whether text is a duration: an optional sign, then "0" or number+unit groups (units ns, us, µs,
// μs, ms, s, m, h), with a total that fits a signed 64-bit count of nanoseconds.
bool Valid(std::string_view text);

}  // namespace corvan::program::duration
