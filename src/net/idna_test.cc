#include "net/idna.h"

#include <string>

#include <gtest/gtest.h>

namespace corvan::net::idna {
namespace {

TEST(ToASCIITest, GivesTheFormDnsAndTlsKnow) {
  struct Case {
    std::string host;
    std::string want;  // the ASCII form, or "error: " and the reason
  };
  const std::string long_label(60, 'a');
  for (const Case& c : {
           Case{"bücher.example", "xn--bcher-kva.example"},
           Case{"Bücher.EXAMPLE", "xn--bcher-kva.example"},
           Case{"API.bücher.example", "api.xn--bcher-kva.example"},
           // Non-transitional: ß and ς stay themselves instead of turning into "ss" and "σ".
           Case{"straße.de", "xn--strae-oqa.de"},
           Case{"例え.テスト", "xn--r8jz45g.xn--zckzah"},
           Case{"bücher.example.", "xn--bcher-kva.example."},
           Case{"bücher。example", "xn--bcher-kva.example"},
           Case{"xn--bcher-kva.bücher.example", "xn--bcher-kva.xn--bcher-kva.example"},
           // All ASCII: not a byte changes, letter case and odd labels included.
           Case{"xn--bcher-kva.example", "xn--bcher-kva.example"},
           Case{"Mixed.Example.COM.", "Mixed.Example.COM."},
           Case{"under_score.example", "under_score.example"},
           Case{"", ""},
           Case{"☃.net", "error: string contains a disallowed character"},
           Case{"a⒈com", "error: string contains a disallowed character"},
           Case{"-bücher.example", "error: string start/ends with forbidden hyphen"},
           Case{"ü" + long_label + ".example",
                "error: a label is longer than 63 characters in its ASCII form"},
           Case{"xn--zz.bücher.example", "error: string contains invalid punycode data"},
           Case{"bü cher.example", "error: a label holds a character not allowed in host names"},
           // Fullwidth twins of ASCII delimiters would move the host's end on the wire.
           Case{"a／b.bücher.example", "error: it maps to '/', which a host name cannot hold"},
           Case{"bücher.example　x", "error: it maps to ' ', which a host name cannot hold"},
           Case{"bücher.example＠evil.example",
                "error: it maps to '@', which a host name cannot hold"},
           Case{"b\xfc"
                "cher.example",
                "error: the name is not valid UTF-8"},
       }) {
    const auto got = ToASCII(c.host);
    EXPECT_EQ(got.Ok() ? got.Value() : "error: " + got.Failure().Text(), c.want) << c.host;
  }
}

}  // namespace
}  // namespace corvan::net::idna
