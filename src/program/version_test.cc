/*
 * Builds the identity text for one program name and matches the whole of it against a pattern, so
 * a missing or added line fails.
 */
#include "program/version.h"

#include <gtest/gtest.h>

#include <regex>

namespace corvan::program::version {
namespace {

TEST(Version, FiveLinesOfBuildIdentity) {
  std::string s = String("corvan-send");
  // An empty commit or build time fails too.
  EXPECT_TRUE(std::regex_match(s, std::regex("corvan-send [^\n]+\n"
                                             "commit: [^\n]+\n"
                                             "built: [^\n]+\n"
                                             "(g\\+\\+|clang): [0-9][^\n]*\n"
                                             "platform: linux/amd64")))
      << s;
}

}  // namespace
}  // namespace corvan::program::version
