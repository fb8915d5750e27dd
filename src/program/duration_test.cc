#include "program/duration.h"

#include <gtest/gtest.h>

namespace corvan::program::duration {
namespace {

TEST(Valid, AcceptsDurations) {
  for (std::string_view text : {
           "0",
           "-0",
           "+0",
           "0s",
           "0h",
           "30m",
           "1h30m",
           "1.5h",
           ".5h",
           "5.s",
           "500ms",
           "-10m",
           "+10m",
           "1ns",
           "1us",
           "1\u00b5s",
           "1\u03bcs",
           "2h45m30.5s",
           "1s1s",
           "00s",
           "0.0s",
           "1.000000000000000000000000000001s",  // digits beyond 64 bits are ignored
           "9223372036854775807ns",
           "-9223372036854775808ns",
           "2562047h",
           "-2562047h",
           "2562047h47m16.854775807s",
           "-2562047h47m16.854775808s",
           "9223372036.854775807s",
           "4611686018427387904ns4611686018427387903ns",
       }) {
    EXPECT_TRUE(Valid(text)) << text;
  }
}

TEST(Valid, RefusesOtherTexts) {
  for (std::string_view text : {
           "",       "+",   "-",   "30",     "0.0",  "00",   "-00",    "30M",     "1H",
           "1h 30m", " 1h", "1h ", "30mins", "1sec", ".",    ".s",     "-.s",     "1..5s",
           "1.5.5s", "s",   "1s2", "--1s",   "+-1s", "1e3s", "1\xb5s", "1\u00b5", "0x10s",
       }) {
    EXPECT_FALSE(Valid(text)) << text;
  }
}

TEST(Valid, TotalMustFitSignedNanoseconds) {
  for (std::string_view text : {
           "9223372036854775808ns",
           "-9223372036854775809ns",
           "2562048h",
           "-2562048h",
           "2562047h47m16.854775808s",
           "-2562047h47m16.854775809s",
           "9223372036.854775808s",
           "99999999999999999999ns",
           "4611686018427387904ns4611686018427387904ns",
           // Two groups of 2^63 ns must not wrap around to zero.
           "9223372036854775808ns9223372036854775808ns",
           "-9223372036854775808ns9223372036854775808ns",
       }) {
    EXPECT_FALSE(Valid(text)) << text;
  }
}

}  // namespace
}  // namespace corvan::program::duration
