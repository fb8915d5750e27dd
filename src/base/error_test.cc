#include "base/error.h"

#include <gtest/gtest.h>

namespace corvan::base {
namespace {

TEST(Error, WrapKeepsCauseAndJoinsTexts) {
  Error e = Error::Wrap("reading settings", Error("open /x: permission denied"));
  EXPECT_EQ(e.Text(), "reading settings: open /x: permission denied");
  ASSERT_NE(e.Cause(), nullptr);
  EXPECT_EQ(e.Cause()->Text(), "open /x: permission denied");
  // No StatusError was put into this chain, so the lookup gives null, not an empty status.
  EXPECT_EQ(e.FindStatus(), nullptr);
}

TEST(Error, StatusErrorIsRecognisableThroughWrapping) {
  Error e(StatusError{404, "no such channel"});
  EXPECT_EQ(e.Text(), "server returned 404: no such channel");
  Error wrapped = Error::Wrap("outer", e);
  ASSERT_NE(wrapped.FindStatus(), nullptr);
  EXPECT_EQ(wrapped.FindStatus()->StatusCode, 404);
  EXPECT_EQ(wrapped.FindStatus()->Message, "no such channel");
}

// A server that echoes the token: no text of the error, its causes' or its status's shows it.
TEST(Error, HidingASecretReachesEveryText) {
  Error e = Error::Wrap("Post \"https://h/\"", Error(StatusError{401, "bad token s3cret-tok"}))
                .Hiding("s3cret-tok");
  EXPECT_EQ(e.Text(), "Post \"https://h/\": server returned 401: bad token ***");
  ASSERT_NE(e.Cause(), nullptr);
  EXPECT_EQ(e.Cause()->Text(), "server returned 401: bad token ***");
  ASSERT_NE(e.FindStatus(), nullptr);
  EXPECT_EQ(e.FindStatus()->StatusCode, 401);
  EXPECT_EQ(e.FindStatus()->Message, "bad token ***");
}

// What a caller weighing another try reads: the nearest mark, through wrapping and hiding alike.
TEST(Error, ReachIsFoundThroughWrappingAndHiding) {
  EXPECT_EQ(Error("local").FindReach(), Reach::kUntold);
  const Error sent =
      Error::Wrap("sending event",
                  Error::Wrap("Post \"http://h/\"", Error("timeout").Reached(Reach::kWritten)));
  EXPECT_EQ(sent.FindReach(), Reach::kWritten);
  EXPECT_EQ(sent.Hiding("h").FindReach(), Reach::kWritten);
  EXPECT_EQ(
      Error::Wrap("x", Error("y").Reached(Reach::kNotReached)).Reached(Reach::kWritten).FindReach(),
      Reach::kWritten);
}

}  // namespace
}  // namespace corvan::base
