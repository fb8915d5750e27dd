/*
 * Pins down the text of a Time in both directions with tables of cases: what FormatTime writes,
 * what ParseTime accepts and the exact message for what it rejects. The last test joins the two by
 * formatting values and parsing them back. Times are compared field by field, the offset included,
 * so the same instant in two zones would not count as equal.
 */
#include <gtest/gtest.h>

#include "api/time.h"

namespace corvan::api {
namespace {

// The fraction cases cover dropped trailing zeros, leading zeros that must stay, and all nine
// digits; the offsets are 5 * 3600 + 30 * 60 = 19800 and -10 * 3600 = -36000.
TEST(FormatTime, Forms) {
  const struct {
    Time t;
    std::string want;
  } cases[] = {
      {Time{}, "0001-01-01T00:00:00Z"},
      {Time{2026, 9, 26, 7, 15, 52, 0, 0}, "2026-09-26T07:15:52Z"},
      {Time{2026, 9, 26, 7, 15, 52, 120000000, 0}, "2026-09-26T07:15:52.12Z"},
      {Time{2026, 9, 26, 7, 15, 52, 1, 0}, "2026-09-26T07:15:52.000000001Z"},
      {Time{2026, 9, 26, 7, 15, 52, 999999999, 0}, "2026-09-26T07:15:52.999999999Z"},
      {Time{2026, 1, 2, 3, 4, 5, 0, 19800}, "2026-01-02T03:04:05+05:30"},
      {Time{2026, 1, 2, 3, 4, 5, 0, -36000}, "2026-01-02T03:04:05-10:00"},
      {Time{0, 1, 1, 0, 0, 0, 0, 0}, "0000-01-01T00:00:00Z"},
      {Time{9999, 12, 31, 23, 59, 59, 0, 0}, "9999-12-31T23:59:59Z"},
  };
  for (const auto& c : cases) EXPECT_EQ(FormatTime(c.t), c.want);
}

// Lower-case t and z are read as their capitals, and -00:00 yields the same zero offset as Z. The
// largest offset, +23:59, is 82800 + 3540 = 86340 seconds.
TEST(ParseTime, Accepts) {
  const struct {
    std::string text;
    Time want;
  } cases[] = {
      {"0001-01-01T00:00:00Z", Time{}},
      {"2026-09-26t07:15:52z", Time{2026, 9, 26, 7, 15, 52, 0, 0}},
      {"2026-09-26T07:15:52.5Z", Time{2026, 9, 26, 7, 15, 52, 500000000, 0}},
      {"2026-09-26T07:15:52.000000001Z", Time{2026, 9, 26, 7, 15, 52, 1, 0}},
      {"2026-09-26T07:15:52.120-03:30", Time{2026, 9, 26, 7, 15, 52, 120000000, -12600}},
      {"2026-09-26T07:15:52+23:59", Time{2026, 9, 26, 7, 15, 52, 0, 86340}},
      {"2026-09-26T07:15:52-00:00", Time{2026, 9, 26, 7, 15, 52, 0, 0}},
      {"2024-02-29T00:00:00Z", Time{2024, 2, 29, 0, 0, 0, 0, 0}},
      {"2000-02-29T00:00:00Z", Time{2000, 2, 29, 0, 0, 0, 0, 0}},
      {"2026-12-31T23:59:59Z", Time{2026, 12, 31, 23, 59, 59, 0, 0}},
  };
  for (const auto& c : cases) {
    auto t = ParseTime(c.text);
    // Value would throw on a failed Result, so the test stops here with the parser's message
    // instead.
    ASSERT_TRUE(t.Ok()) << c.text << ": " << t.Failure().Text();
    EXPECT_EQ(t.Value(), c.want) << c.text;
  }
}

// The message shows which check fired. 29 February is refused for 1900, a century year not
// divisible by 400, and second 60, the form of a leap second, is refused too.
TEST(ParseTime, Rejects) {
  const struct {
    std::string text;
    std::string why;
  } cases[] = {
      {"", "want YYYY-MM-DDTHH:MM:SS"},
      {"2026-09-26", "want YYYY-MM-DDTHH:MM:SS"},
      {"2026-09-26 07:15:52Z", "want YYYY-MM-DDTHH:MM:SS"},
      {"26-09-26T07:15:52Z", "want YYYY-MM-DDTHH:MM:SS"},
      {"2026-9-26T07:15:52Z", "want YYYY-MM-DDTHH:MM:SS"},
      {"2026-09-26T07:15Z", "want YYYY-MM-DDTHH:MM:SS"},
      {"2026-09-26T07:15:52", "want Z or a zone offset"},
      {"2026-09-26T07:15:52UTC", "want Z or a zone offset"},
      {"2026-09-26T07:15:52.Z", "want one to nine digits of fraction"},
      {"2026-09-26T07:15:52.1234567891Z", "want one to nine digits of fraction"},
      {"2026-09-26T07:15:52+0200", "want a zone offset as +hh:mm or -hh:mm"},
      {"2026-09-26T07:15:52+2:00", "want a zone offset as +hh:mm or -hh:mm"},
      {"2026-09-26T07:15:52+24:00", "zone offset out of range"},
      {"2026-09-26T07:15:52+01:60", "zone offset out of range"},
      {"2026-09-26T07:15:52Zjunk", "extra text after the time"},
      {"2026-00-26T07:15:52Z", "month out of range"},
      {"2026-13-26T07:15:52Z", "month out of range"},
      {"2026-09-00T07:15:52Z", "day out of range"},
      {"2026-09-31T07:15:52Z", "day out of range"},
      {"2026-02-29T07:15:52Z", "day out of range"},
      {"1900-02-29T07:15:52Z", "day out of range"},
      {"2026-09-26T24:00:00Z", "hour out of range"},
      {"2026-09-26T07:60:00Z", "minute out of range"},
      {"2026-09-26T07:15:60Z", "second out of range"},
  };
  for (const auto& c : cases) {
    auto t = ParseTime(c.text);
    ASSERT_FALSE(t.Ok()) << c.text;
    // The input appears in the message between plain quotes, with nothing to escape in these
    // cases.
    EXPECT_EQ(t.Failure().Text(), "parsing time \"" + c.text + "\" as RFC 3339: " + c.why);
  }
}

TEST(ParseTime, ReadsBackWhatFormatWrites) {
  // The last value has all nine fraction digits and a negative offset, -43200, written as -12:00.
  for (const Time& t : {Time{}, Time{2026, 9, 26, 7, 15, 52, 120000000, 19800},
                        Time{1999, 12, 31, 23, 59, 59, 999999999, -43200}}) {
    auto back = ParseTime(FormatTime(t));
    ASSERT_TRUE(back.Ok()) << FormatTime(t);
    EXPECT_EQ(back.Value(), t);
  }
}

}  // namespace
}  // namespace corvan::api
