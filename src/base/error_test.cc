#include "base/error.h"

#include <gtest/gtest.h>

namespace corvan::base {
namespace {

TEST(Error, WrapKeepsCauseAndJoinsTexts) {
  Error e = Error::Wrap("reading settings", Error("open /x: permission denied"));
  EXPECT_EQ(e.Text(), "reading settings: open /x: permission denied");
  ASSERT_NE(e.Cause(), nullptr);
  EXPECT_EQ(e.Cause()->Text(), "open /x: permission denied");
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

}  // namespace
}  // namespace corvan::base
