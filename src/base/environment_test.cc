#include "base/environment.h"

#include <stdlib.h>

#include <gtest/gtest.h>

namespace corvan::base {
namespace {

TEST(Environment, GivesTheFirstValueOfANameAndNothingForOthers) {
  const Environment env({{"HOME", "/h"}, {"EMPTY", ""}, {"HOME", "/second"}});
  EXPECT_EQ(env.Get("HOME"), "/h");
  EXPECT_EQ(env.Get("EMPTY"), "");
  EXPECT_EQ(env.Get("home"), "");
  EXPECT_EQ(env.Get("HOM"), "");
  EXPECT_EQ(Environment().Get("HOME"), "");
}

// The one test that sets a process variable: the copy the program's entry makes.
TEST(Environment, FromProcessSplitsEachEntryAtItsFirstEquals) {
  ASSERT_EQ(setenv("CORVAN_ENVIRONMENT_TEST", "a=b=", 1), 0);
  const Environment env = Environment::FromProcess();
  unsetenv("CORVAN_ENVIRONMENT_TEST");
  EXPECT_EQ(env.Get("CORVAN_ENVIRONMENT_TEST"), "a=b=");
  EXPECT_EQ(Environment::FromProcess().Get("CORVAN_ENVIRONMENT_TEST"), "");
}

}  // namespace
}  // namespace corvan::base
