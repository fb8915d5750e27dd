#include <gtest/gtest.h>

#include "program/commands.h"

namespace corvan::program {
namespace {

struct AckCase {
  std::string every;
  int64_t max;
  std::vector<std::string> to;
  int64_t after;
  std::string err;  // empty: accepted
};

TEST(AckPolicy, RowsAreTriedFromTheTop) {
  const AckCase cases[] = {
      {"", 0, {}, 0, ""},
      {"", 3, {}, 0, "--ack-max needs --ack-every"},
      {"", -1, {"ops"}, 2, "--ack-max needs --ack-every"},
      {"", 0, {"ops"}, 2, "--ack-escalate-to needs --ack-every"},
      {"", 0, {}, -1, "--ack-escalate-after needs --ack-every"},
      {"30", -1, {}, 0, "invalid --ack-every \"30\", want a duration such as 30m"},
      {"30m", -1, {}, -1, "--ack-max cannot be negative"},
      {"30m", 0, {}, -1, "--ack-escalate-after cannot be negative"},
      {"30m", 0, {}, 2, "--ack-escalate-after needs --ack-escalate-to"},
      {"30m", 0, {"ops"}, 0, ""},
      {"-5m", 0, {}, 0, ""},
      {"0", 5, {"ops", "leads"}, 2, ""},
  };
  for (const auto& c : cases) {
    auto r = ackPolicy(c.every, c.max, c.to, c.after);
    if (c.err.empty()) {
      EXPECT_TRUE(r.Ok()) << c.every << ": " << r.Failure().Text();
    } else {
      ASSERT_FALSE(r.Ok()) << c.every;
      EXPECT_EQ(r.Failure().Text(), c.err);
    }
  }
}

TEST(AckPolicy, KeepsTheIntervalAsTypedAndEveryValue) {
  auto r = ackPolicy("1h30m", 5, {"ops", "leads"}, 2);
  ASSERT_TRUE(r.Ok());
  ASSERT_TRUE(r.Value().has_value());
  EXPECT_EQ(r.Value()->Interval, "1h30m");
  EXPECT_EQ(r.Value()->MaxReminders, 5);
  EXPECT_EQ(r.Value()->EscalateTo, (std::vector<std::string>{"ops", "leads"}));
  EXPECT_EQ(r.Value()->EscalateAfter, 2);
  EXPECT_FALSE(ackPolicy("", 0, {}, 0).Value().has_value());
}

TEST(ParseTags, SplitsAtTheFirstEqualsSign) {
  auto r = parseTags({"zone=eu", "a=b=c", "=v", "k=", " sp = x ", "zone=us"});
  ASSERT_TRUE(r.Ok());
  ASSERT_TRUE(r.Value().has_value());
  std::map<std::string, std::string> want{
      {"zone", "us"}, {"a", "b=c"}, {"", "v"}, {"k", ""}, {" sp ", " x "}};
  EXPECT_EQ(*r.Value(), want);
}

TEST(ParseTags, EmptyListGivesNoMapAndAnEntryWithoutEqualsFails) {
  auto none = parseTags({});
  ASSERT_TRUE(none.Ok());
  EXPECT_FALSE(none.Value().has_value());
  auto bad = parseTags({"a=1", "k"});
  ASSERT_FALSE(bad.Ok());
  EXPECT_EQ(bad.Failure().Text(), "invalid --tag \"k\", want key=value");
}

}  // namespace
}  // namespace corvan::program
