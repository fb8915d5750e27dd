#include "base/error.h"

#include <gtest/gtest.h>

namespace corvan::base {
namespace {

TEST(Error, WrapKeepsCauseAndJoinsTexts) {
  Error e = Error::Wrap("reading settings", Error("open /x: permission denied"));
  EXPECT_EQ(e.text(), "reading settings: open /x: permission denied");
  ASSERT_NE(e.cause(), nullptr);
  EXPECT_EQ(e.cause()->text(), "open /x: permission denied");
  EXPECT_EQ(e.status(), nullptr);
}

TEST(Error, StatusErrorIsRecognisableThroughWrapping) {
  Error e(StatusError{404, "no such channel"});
  EXPECT_EQ(e.text(), "server returned 404: no such channel");
  Error wrapped = Error::Wrap("outer", e);
  ASSERT_NE(wrapped.status(), nullptr);
  EXPECT_EQ(wrapped.status()->StatusCode, 404);
  EXPECT_EQ(wrapped.status()->Message, "no such channel");
}

}  // namespace
}  // namespace corvan::base
