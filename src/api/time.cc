/*
 * Turns a Time into RFC 3339 text and back. ParseTime works from left to right on a view that
 * Digits and Literal shorten as they accept characters, so each step sees just what is still
 * unread. The shape of the text is settled first; the calendar and clock ranges are tested once
 * nothing is left over.
 */
#include <cstdio>
#include <cstdlib>

#include "api/time.h"
#include "base/ascii.h"
#include "base/quote.h"

namespace corvan::api {
namespace {

bool LeapYear(int64_t y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

// month must be 1 to 12, as it indexes the table. For February, 1900 gives 28 days and 2000 gives
// 29.
int DaysIn(int64_t year, int month) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return month == 2 && LeapYear(year) ? 29 : kDays[month - 1];
}

// Reads a field of exactly n digits at the front of s.
bool Digits(std::string_view& s, size_t n, int& out) {
  if (s.size() < n) return false;
  out = 0;
  for (size_t i = 0; i < n; ++i) {
    if (!base::text::IsDigit(s[i])) return false;
    out = out * 10 + (s[i] - '0');
  }
  s.remove_prefix(n);
  return true;
}

// Takes one character if it is among one_of; on failure s is left as it was, so a caller can try
// another form.
bool Literal(std::string_view& s, std::string_view one_of) {
  if (s.empty() || one_of.find(s[0]) == std::string_view::npos) return false;
  s.remove_prefix(1);
  return true;
}

}  // namespace

std::string FormatTime(const Time& t) {
  char buf[96];
  int n = std::snprintf(buf, sizeof buf, "%04lld-%02d-%02dT%02d:%02d:%02d",
                        static_cast<long long>(t.year), t.month, t.day, t.hour, t.minute, t.second);
  std::string out(buf, static_cast<size_t>(n));
  if (t.nanosecond != 0) {
    std::snprintf(buf, sizeof buf, ".%09d", t.nanosecond);
    std::string fraction(buf);
    // 120000000 gives ".120000000", cut to ".12". The value is not zero here, so a digit stays
    // after the point.
    fraction.erase(fraction.find_last_not_of('0') + 1);
    out += fraction;
  }
  if (t.offset_seconds == 0) {
    out += 'Z';
  } else {
    int minutes = std::abs(t.offset_seconds) / 60;
    std::snprintf(buf, sizeof buf, "%c%02d:%02d", t.offset_seconds < 0 ? '-' : '+', minutes / 60,
                  minutes % 60);
    out += buf;
  }
  return out;
}

base::Result<Time> ParseTime(std::string_view text) {
  auto fail = [text](std::string_view why) {
    return base::Error("parsing time " + base::text::Quote(text) +
                       " as RFC 3339: " + std::string(why));
  };
  std::string_view s = text;
  Time t;
  int year = 0;
  if (!Digits(s, 4, year) || !Literal(s, "-") || !Digits(s, 2, t.month) || !Literal(s, "-") ||
      !Digits(s, 2, t.day) || !Literal(s, "Tt") || !Digits(s, 2, t.hour) || !Literal(s, ":") ||
      !Digits(s, 2, t.minute) || !Literal(s, ":") || !Digits(s, 2, t.second)) {
    return fail("want YYYY-MM-DDTHH:MM:SS");
  }
  t.year = year;
  if (Literal(s, ".")) {
    size_t n = 0;
    while (n < s.size() && base::text::IsDigit(s[n])) ++n;
    if (n == 0 || n > 9) return fail("want one to nine digits of fraction");
    int fraction = 0;
    Digits(s, n, fraction);
    // Scales to nanoseconds: ".5" has one digit and is multiplied by ten eight times, to
    // 500000000. The limit of nine digits also keeps the number inside an int.
    for (size_t i = n; i < 9; ++i) fraction *= 10;
    t.nanosecond = fraction;
  }
  if (Literal(s, "Zz")) {
    t.offset_seconds = 0;
  } else if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
    int sign = s[0] == '-' ? -1 : 1;
    s.remove_prefix(1);
    int hours = 0;
    int minutes = 0;
    if (!Digits(s, 2, hours) || !Literal(s, ":") || !Digits(s, 2, minutes)) {
      return fail("want a zone offset as +hh:mm or -hh:mm");
    }
    if (hours > 23 || minutes > 59) return fail("zone offset out of range");
    // -03:30 becomes -(10800 + 1800) = -12600.
    t.offset_seconds = sign * (hours * 3600 + minutes * 60);
  } else {
    return fail("want Z or a zone offset");
  }
  if (!s.empty()) return fail("extra text after the time");
  // The month comes first because DaysIn relies on it for its index.
  if (t.month < 1 || t.month > 12) return fail("month out of range");
  if (t.day < 1 || t.day > DaysIn(t.year, t.month)) return fail("day out of range");
  if (t.hour > 23) return fail("hour out of range");
  if (t.minute > 59) return fail("minute out of range");
  if (t.second > 59) return fail("second out of range");
  return t;
}

}  // namespace corvan::api
