/*
 * Runs the host and port rules over tables of literal cases, one table to a test. Each loop calls
 * the function under test and streams the case's input into the failure message, since all rows
 * share the same assertions. The tests build on each other: CredentialsFollow decides its host
 * question through IsDomainOrSubdomain, so a break in the first test can surface in the second
 * too. The URL tests go through url::Parse first and therefore depend on it as well.
 */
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
  // The character just before the parent's length must be a dot: for "evil-example.com" (16) and
  // "example.com" (11) that is index 4, a '-', so no match. Only one final dot is removed, so
  // "example.com.." still differs. "1.10.0.0.1" would pass as text and is refused because its
  // parent is an IPv4 address.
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
           Case{"127.0.0.1", "127.0.0.1", true},
           Case{"x.127.0.0.1", "127.0.0.1", false},
           Case{"1.10.0.0.1", "10.0.0.1", false},
           Case{"::1", "1", false},
       }) {
    EXPECT_EQ(IsDomainOrSubdomain(c.sub, c.parent), c.want) << c.sub << " of " << c.parent;
  }
}

// Credentials keep to the first request's scheme, host or subdomain and effective port; the one
// exception is the same host moving from http's default port to https's.
TEST(CredentialsFollowTest, KeepToTheFirstOrigin) {
  struct Case {
    const char* first;
    const char* next;
    bool kept;
    const char* why;
  };
  for (const Case& c : {
           Case{"https://127.0.0.1:18001/", "https://127.0.0.1:18001/x", true,
                "the first host or a subdomain of it"},
           Case{"https://example.com/", "https://api.example.com:443/", true,
                "the first host or a subdomain of it"},
           Case{"https://127.0.0.1:18001/", "https://127.0.0.1:18003/x", false,
                "another port: 18003, not 18001"},
           Case{"http://h:8080/", "http://h:8081/", false, "another port: 8081, not 8080"},
           Case{"http://h/", "http://h:8080/", false, "another port: 8080, not 80"},
           Case{"http://h/", "https://h/", true,
                "the same host, upgraded from http on port 80 to https on 443"},
           Case{"http://h:80/", "https://H.:443/", true,
                "the same host, upgraded from http on port 80 to https on 443"},
           Case{"http://h/", "https://api.h/", false, "another scheme: https, not http"},
           Case{"http://h:8080/", "https://h:8443/", false, "another scheme: https, not http"},
           Case{"http://h/", "https://h:8443/", false, "another scheme: https, not http"},
           Case{"https://h/", "http://h:443/", false, "another scheme: http, not https"},
           Case{"https://h/", "https://other/", false,
                "neither the first host nor a subdomain of it"},
       }) {
    const Carried got = CredentialsFollow(url::Parse(c.first).Value(), url::Parse(c.next).Value());
    EXPECT_EQ(got.kept, c.kept) << c.first << " to " << c.next;
    // The wording matters because Follow puts it into the trace line about the token.
    EXPECT_EQ(got.why, c.why) << c.first << " to " << c.next;
  }
}

// The host a URL's connection, proxy choice and redirect rule see.
TEST(ForTheWireTest, ConvertsNamesAndShortAddresses) {
  struct Case {
    const char* url;
    const char* host;
  };
  for (const Case& c : {
           Case{"http://127.1/", "127.0.0.1"},
           Case{"http://0x7f.0.0.1:8080/", "127.0.0.1:8080"},
           Case{"http://2130706433/", "127.0.0.1"},
           Case{"http://0177.0.0.1/", "127.0.0.1"},
           Case{"http://10.1.2/", "10.1.0.2"},
           Case{"http://%31%32%37.1/", "127.0.0.1"},
           Case{"http://\uff11\uff12\uff17.\uff11/", "127.0.0.1"},
           Case{"http://B\u00fccher.test:81/", "xn--bcher-kva.test:81"},
           Case{"http://192.0.2.1/", "192.0.2.1"},
           Case{"http://127.1.example/", "127.1.example"},
           Case{"http://256.1.1.1/", "256.1.1.1"},
           Case{"http://[::1]:80/", "[::1]:80"},
       }) {
    auto parsed = url::Parse(c.url);
    ASSERT_TRUE(parsed.Ok()) << c.url;
    auto wire = ForTheWire(parsed.Value());
    ASSERT_TRUE(wire.Ok()) << c.url << ": " << wire.Failure().Text();
    EXPECT_EQ(wire.Value().host, c.host) << c.url;
  }
}

TEST(PortNumberTest, TakesOneToFiveDigitsUpTo65535) {
  struct Case {
    const char* digits;
    // An optional keeps port 0, which is accepted, apart from a refusal.
    std::optional<std::uint16_t> want;
  };
  // Length is limited separately from value: "00080" is 80, but "000080" has six digits and is
  // refused. "8a" fails because parsing must reach the end of the text.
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
