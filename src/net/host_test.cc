#include "net/host.h"

#include <cstdint>
#include <optional>

#include <gtest/gtest.h>

namespace corvan::net {
namespace {

TEST(IsDomainOrSubdomainTest, MatchesOnlyWholeLabels) {
  struct Case {
    const char* sub;
    const char* parent;
    bool want;
  };
  for (const Case& c : {
           Case{"example.com", "example.com", true},
           Case{"API.Example.COM", "example.com", true},
           Case{"a.b.example.com", "example.com", true},
           Case{"evil-example.com", "example.com", false},
           Case{"example.com", "api.example.com", false},
           Case{"example.com.evil.net", "example.com", false},
           Case{"api.example.com.", "example.com", true},
           Case{"example.com", "Example.com.", true},
           Case{"example.com..", "example.com", false},
           Case{"evil-example.com.", "example.com.", false},
           Case{"localhost", "127.0.0.1", false},
           Case{"::1", "1", false},
       }) {
    EXPECT_EQ(IsDomainOrSubdomain(c.sub, c.parent), c.want) << c.sub << " of " << c.parent;
  }
}

TEST(PortNumberTest, TakesOneToFiveDigitsUpTo65535) {
  struct Case {
    const char* digits;
    std::optional<std::uint16_t> want;
  };
  for (const Case& c : {
           Case{"80", 80},
           Case{"0", 0},
           Case{"65535", 65535},
           Case{"00080", 80},
           Case{"65536", std::nullopt},
           Case{"99999", std::nullopt},
           Case{"000080", std::nullopt},
           Case{"123456", std::nullopt},
           Case{"", std::nullopt},
           Case{"8a", std::nullopt},
           Case{"+80", std::nullopt},
           Case{"-1", std::nullopt},
           Case{" 80", std::nullopt},
       }) {
    EXPECT_EQ(PortNumber(c.digits), c.want) << c.digits;
  }
}

}  // namespace
}  // namespace corvan::net
