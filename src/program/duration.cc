#include "program/duration.h"

#include <cstdint>

#include "base/ascii.h"

namespace corvan::program::duration {
namespace {

// 2^63: the size of the most negative duration, one more than the largest positive one.
constexpr uint64_t kLimit = uint64_t{1} << 63;

// Nanoseconds per unit, or 0 for a text that is no unit.
uint64_t UnitNanos(std::string_view unit) {
  if (unit == "ns") return 1;
  if (unit == "us" || unit == "\u00b5s" || unit == "\u03bcs") return 1'000;
  if (unit == "ms") return 1'000'000;
  if (unit == "s") return 1'000'000'000;
  if (unit == "m") return 60'000'000'000;
  if (unit == "h") return 3'600'000'000'000;
  return 0;
}

// Reads the leading digits of s as an integer part; false once it exceeds 2^63.
bool LeadingInt(std::string_view& s, uint64_t& x) {
  x = 0;
  while (!s.empty() && base::text::IsDigit(s.front())) {
    if (x > kLimit / 10) return false;
    x = x * 10 + static_cast<uint64_t>(s.front() - '0');
    if (x > kLimit) return false;
    s.remove_prefix(1);
  }
  return true;
}

// Reads the leading digits of s as a fraction f / scale. Digits past the precision of a 64-bit
// integer are consumed but ignored.
void LeadingFraction(std::string_view& s, uint64_t& f, double& scale) {
  f = 0;
  scale = 1;
  bool full = false;
  while (!s.empty() && base::text::IsDigit(s.front())) {
    const auto digit = static_cast<uint64_t>(s.front() - '0');
    s.remove_prefix(1);
    if (full) continue;
    if (f > (kLimit - 1) / 10 || f * 10 + digit > kLimit) {
      full = true;
      continue;
    }
    f = f * 10 + digit;
    scale *= 10;
  }
}

}  // namespace

bool Valid(std::string_view text) {
  std::string_view s = text;
  bool negative = false;
  if (!s.empty() && (s.front() == '-' || s.front() == '+')) {
    negative = s.front() == '-';
    s.remove_prefix(1);
  }
  if (s == "0") return true;
  if (s.empty()) return false;

  uint64_t total = 0;
  while (!s.empty()) {
    if (s.front() != '.' && !base::text::IsDigit(s.front())) return false;

    uint64_t whole = 0;
    const std::size_t before = s.size();
    if (!LeadingInt(s, whole)) return false;
    const bool has_whole = s.size() != before;

    uint64_t frac = 0;
    double scale = 1;
    bool has_frac = false;
    if (!s.empty() && s.front() == '.') {
      s.remove_prefix(1);
      const std::size_t at = s.size();
      LeadingFraction(s, frac, scale);
      has_frac = s.size() != at;
    }
    if (!has_whole && !has_frac) return false;

    std::size_t n = 0;
    while (n < s.size() && s[n] != '.' && !base::text::IsDigit(s[n])) ++n;
    const uint64_t unit = UnitNanos(s.substr(0, n));
    if (unit == 0) return false;
    s.remove_prefix(n);

    if (whole > kLimit / unit) return false;
    uint64_t value = whole * unit;
    if (frac > 0) {
      // The fraction of the unit, truncated to whole nanoseconds. Double precision is exact to
      // the nanosecond for the fractions that matter, and the product is at most one unit.
      value +=
          static_cast<uint64_t>(static_cast<double>(frac) * (static_cast<double>(unit) / scale));
      if (value > kLimit) return false;
    }
    if (value > kLimit - total) return false;
    total += value;
  }
  return negative || total < kLimit;
}

}  // namespace corvan::program::duration
