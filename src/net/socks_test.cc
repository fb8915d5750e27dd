/*
 * Checks the SOCKS5 messages as plain bytes, with no proxy or socket: hand-written replies go to
 * the parsers and built requests are compared byte for byte or by their error. Shown turns each
 * Result into text, so that values and failures fit in the same table column. The exchange driven
 * by Connect is not run here.
 */
#include "net/socks.h"

#include <gtest/gtest.h>

namespace corvan::net::socks {
namespace {

using namespace std::string_literals;

// What a Result holds, as text: the value, or "error: " and the error's text.
template <class T>
std::string Shown(const base::Result<T>& result) {
  if (!result.Ok()) return "error: " + result.Failure().Text();
  // The branches must be chosen at compile time, since a bool or a size does not convert to the
  // string returned by the last one.
  if constexpr (std::is_same_v<T, bool>) {
    return result.Value() ? "true" : "false";
  } else if constexpr (std::is_same_v<T, std::size_t>) {
    return std::to_string(result.Value());
  } else {
    return result.Value();
  }
}

TEST(Socks, ChosenMethod) {
  struct Case {
    std::string reply;
    bool with_credentials;
    std::string want;
  };
  // The s suffix keeps embedded zero bytes: "\x05\x00"s has two bytes, while the bare literal
  // would end at the zero and leave one.
  const Case cases[] = {
      {"\x05\x00"s, false, "false"},
      {"\x05\x00"s, true, "false"},
      {"\x05\x02"s, true, "true"},
      {"\x05\x02"s, false,
       "error: SOCKS5 proxy requires authentication: give a username and password in the proxy "
       "URL"},
      {"\x05\xff"s, false,
       "error: SOCKS5 proxy requires authentication: give a username and password in the proxy "
       "URL"},
      {"\x05\xff"s, true,
       "error: SOCKS5 proxy accepts neither username/password nor no authentication"},
      {"\x05\x01"s, true, "error: SOCKS5 proxy chose an authentication method not offered (1)"},
      // An http proxy named by a socks5:// URL.
      {"HT", false, "error: proxy does not speak SOCKS5 (its answer began with byte 72)"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Shown(ChosenMethod(c.reply, c.with_credentials)), c.want) << c.want;
  }
}

TEST(Socks, FieldsTooLongAreRefusedBeforeSending) {
  const std::string longest(255, 'x');
  const std::string too_long(256, 'x');
  // Version 1, length 1, "u", length 1, "p"; with an empty password the request ends in a zero
  // length byte.
  EXPECT_EQ(Shown(AuthRequest({"u", "p"})), "\x01\x01u\x01p"s);
  EXPECT_EQ(Shown(AuthRequest({"u", ""})), "\x01\x01u\x00"s);
  // 255 is the largest length that one byte can hold, so it must pass where 256 is refused.
  EXPECT_TRUE(AuthRequest({longest, longest}).Ok());
  for (const Credentials& bad :
       {Credentials{"", "p"}, Credentials{too_long, "p"}, Credentials{"u", too_long}}) {
    EXPECT_EQ(Shown(AuthRequest(bad)),
              "error: SOCKS5 username must have 1 to 255 bytes, and the password at most 255");
  }
  EXPECT_TRUE(ConnectRequest(longest, "80").Ok());
  EXPECT_EQ(Shown(ConnectRequest(too_long, "80")),
            "error: host name too long for SOCKS5: 256 bytes");
  // One more than a 16-bit port can hold.
  EXPECT_EQ(Shown(ConnectRequest("a.example", "65536")), "error: invalid port 65536");
}

TEST(Socks, ConnectReplySaysWhatFollows) {
  struct Case {
    std::string head;
    std::string want;
  };
  // The length byte 0x0b is 11, so 13 bytes follow with the port; IPv4 leaves 3 + 2 and IPv6 15 +
  // 2.
  const Case cases[] = {
      {"\x05\x00\x00\x01\x7f"s, "5"},
      {"\x05\x00\x00\x04\x00"s, "17"},
      {"\x05\x00\x00\x03\x0b"s, "13"},
      {"\x05\x00\x00\x07\x00"s, "error: SOCKS5 proxy answered with an unknown address type 7"},
      {"\x05\x02\x00\x01\x00"s,
       "error: SOCKS5 proxy refused the connection: connection not allowed by ruleset"},
      {"\x05\xff\x00\x01\x00"s,
       "error: SOCKS5 proxy refused the connection: unknown reply code 255"},
      {"\x04\x5a\x00\x00\x00"s,
       "error: proxy does not speak SOCKS5 (its answer began with byte 4)"},
  };
  for (const Case& c : cases) EXPECT_EQ(Shown(ConnectReply(c.head)), c.want);
}

}  // namespace
}  // namespace corvan::net::socks
