#include "program/level.h"

#include <gtest/gtest.h>

namespace corvan::program::level {
namespace {

TEST(Parse, AcceptsTheFourLevelsUnchanged) {
  for (std::string_view text : {"L0", "L1", "L2", "L3"}) {
    base::Result<std::string> r = Parse(text);
    ASSERT_TRUE(r.Ok()) << text;
    EXPECT_EQ(r.Value(), text);
  }
}

TEST(Parse, RefusesAnythingElseQuotingTheInput) {
  const struct {
    std::string in;
    std::string want;
  } cases[] = {
      {"", R"(invalid level "": want L0, L1, L2 or L3)"},
      {"l1", R"(invalid level "l1": want L0, L1, L2 or L3)"},
      {"L4", R"(invalid level "L4": want L0, L1, L2 or L3)"},
      {"L10", R"(invalid level "L10": want L0, L1, L2 or L3)"},
      {"L", R"(invalid level "L": want L0, L1, L2 or L3)"},
      {" L1", R"(invalid level " L1": want L0, L1, L2 or L3)"},
      {"L1\n", R"(invalid level "L1\n": want L0, L1, L2 or L3)"},
      {std::string("L1\0", 3), R"(invalid level "L1\x00": want L0, L1, L2 or L3)"},
      {"L/", R"(invalid level "L/": want L0, L1, L2 or L3)"},
  };
  for (const auto& c : cases) {
    base::Result<std::string> r = Parse(c.in);
    ASSERT_FALSE(r.Ok()) << c.want;
    EXPECT_EQ(r.Failure().Text(), c.want);
  }
}

}  // namespace
}  // namespace corvan::program::level
