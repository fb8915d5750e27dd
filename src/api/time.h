// Instants as the wire writes them: RFC 3339 date-times with nanoseconds and a zone offset.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/error.h"

namespace corvan::api {

// An instant with nanosecond precision and a zone offset. The zero value is
// 0001-01-01T00:00:00Z.
struct Time {
  int64_t year = 1;
  int month = 1;
  int day = 1;
  int hour = 0;
  int minute = 0;
  int second = 0;
  int nanosecond = 0;
  int offset_seconds = 0;  // east of UTC

  bool operator==(const Time&) const = default;
};

// The RFC 3339 text of t: date, "T", time, a fraction only when not zero (trailing zeros
// dropped), then "Z" for a zero offset or a signed hours:minutes offset.
std::string FormatTime(const Time& t);

// Reads an RFC 3339 date-time: a four-digit year, every field in its range, a fraction of at most
// nine digits, and "Z" (or "z") or a signed hours:minutes offset.
base::Result<Time> ParseTime(std::string_view text);

}  // namespace corvan::api
