/*
 * Checks what the client puts on the wire and what a trace may show of it. Serialize is compared
 * byte for byte with complete requests, and HostHeader is checked on parsed URLs, since it works
 * from the host and port a URL carries. ShownValue is tried header by header and then through
 * Show, which applies it to the lines of a whole request. The CheckHeader tests cover names and
 * values that must be refused, and that the error text leaves the value out.
 */
#include "net/request.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace corvan::net {
namespace {

struct SerializeCase {
  const char* name;
  // Filled in the order of Outgoing's fields: method, target, host, user_agent, headers,
  // proxy_authorization, body. The string after the headers is thus the proxy credentials and the
  // last one the body; as they are all strings, swapping two fields in Outgoing would still
  // compile.
  Outgoing request;
  std::string wire;
};

class SerializeTest : public ::testing::TestWithParam<SerializeCase> {};

TEST_P(SerializeTest, WritesTheExactBytes) {
  EXPECT_EQ(Serialize(GetParam().request), GetParam().wire);
}

// Content-Length comes from the body, not from the caller: "abc" gives 3 although the caller's
// headers say 99. With an empty body POST still sends 0, while GET sends no length at all. The
// proxy row has an empty user_agent, so no User-Agent line is written. The row with a blank and a
// tab after the token guards against trimming, which would change the credential.
INSTANTIATE_TEST_SUITE_P(
    Requests, SerializeTest,
    ::testing::Values(
        SerializeCase{
            "PostWithBody",
            {"POST",
             "/api/v1/events?x=1",
             "example.com:8080",
             "corvan-send/1.0",
             {{"Content-Type", "application/json"}, {"Authorization", "Bearer t"}},
             "",
             "{}"},
            "POST /api/v1/events?x=1 HTTP/1.1\r\nHost: example.com:8080\r\n"
            "User-Agent: corvan-send/1.0\r\nContent-Type: application/json\r\n"
            "Authorization: Bearer t\r\nContent-Length: 2\r\nAccept-Encoding: gzip\r\n\r\n{}"},
        SerializeCase{"EmptyPostDeclaresZero",
                      {"POST", "/", "h", "ua", {}, "", ""},
                      "POST / HTTP/1.1\r\nHost: h\r\nUser-Agent: ua\r\nContent-Length: 0\r\n"
                      "Accept-Encoding: gzip\r\n\r\n"},
        SerializeCase{
            "GetWithoutBodyHasNoLength",
            {"GET", "/b", "h", "ua", {}, "", ""},
            "GET /b HTTP/1.1\r\nHost: h\r\nUser-Agent: ua\r\nAccept-Encoding: gzip\r\n\r\n"},
        SerializeCase{"CallerAgentWinsAndOwnHeadersAreNotDoubled",
                      {"POST",
                       "/",
                       "h",
                       "ua",
                       {{"user-agent", "mine"},
                        {"Host", "forged"},
                        {"Content-Length", "99"},
                        {"Accept-Encoding", "br"}},
                       "",
                       "abc"},
                      "POST / HTTP/1.1\r\nHost: h\r\nuser-agent: mine\r\nContent-Length: 3\r\n"
                      "Accept-Encoding: gzip\r\n\r\nabc"},
        SerializeCase{"ValuesKeepTheirBlanks",
                      {"POST", "/", "h", "ua", {{"Authorization", "Bearer t \t"}}, "", ""},
                      "POST / HTTP/1.1\r\nHost: h\r\nUser-Agent: ua\r\n"
                      "Authorization: Bearer t \t\r\nContent-Length: 0\r\n"
                      "Accept-Encoding: gzip\r\n\r\n"},
        SerializeCase{"ThroughAProxy",
                      {"GET", "http://h:81/p", "h:81", "", {}, "Basic dTpw", ""},
                      "GET http://h:81/p HTTP/1.1\r\nHost: h:81\r\n"
                      "Proxy-Authorization: Basic dTpw\r\nAccept-Encoding: gzip\r\n\r\n"}),
    [](const auto& c) { return std::string(c.param.name); });

TEST(HostHeaderTest, LeavesOffDefaultAndEmptyPortsAndZones) {
  struct Case {
    const char* url;
    const char* want;
  };
  // A port is dropped only when it is the default of the URL's own scheme, so 443 stays on http
  // and 80 stays on https. "example.com:" has an empty port and loses just the colon. For
  // "[fe80::1%25eth0]:8080" the text from "%25" up to the "]" is cut, which leaves
  // "[fe80::1]:8080". Letter case is kept.
  for (const Case& c :
       {Case{"http://example.com/x", "example.com"}, Case{"http://example.com:80/x", "example.com"},
        Case{"https://example.com:443/x", "example.com"},
        Case{"http://example.com:443/x", "example.com:443"},
        Case{"https://example.com:80/x", "example.com:80"},
        Case{"http://Example.COM:8080", "Example.COM:8080"},
        Case{"http://example.com:/x", "example.com"}, Case{"http://[::1]:80/", "[::1]"},
        Case{"http://[::1]:8080/", "[::1]:8080"},
        Case{"http://[fe80::1%25eth0]:8080/", "[fe80::1]:8080"},
        Case{"https://[fe80::1%25lo]/", "[fe80::1]"}}) {
    auto u = url::Parse(c.url);
    ASSERT_TRUE(u.Ok()) << c.url;
    EXPECT_EQ(HostHeader(u.Value()), c.want) << c.url;
  }
}

// What a trace shows of a header, in a request's head or an answer's.
TEST(ShownValueTest, HidesCredentialsCookiesKeysAndRedirectSecrets) {
  struct Case {
    const char* name;
    const char* value;
    const char* shown;
  };
  // Names match in any letter case. An Authorization value without a blank is hidden whole, as it
  // may be the secret itself, whereas X-Auth-Token is hidden whole even with blanks, since its
  // first word is no scheme. "URL=" in Refresh is found in any case but shown as it was written,
  // and in Link each address is redacted while the text between them stays.
  for (const Case& c : {
           Case{"Authorization", "Bearer tok3n", "Bearer ***"},
           Case{"proxy-authorization", "Basic dTpw", "Basic ***"},
           Case{"Proxy-Authorization", "SECRET", "***"},
           Case{"Authorization", "tok3n", "***"},
           Case{"Cookie", "a=1; b=2", "***"},
           Case{"Set-Cookie", "session=s3cret; Path=/", "***"},
           Case{"X-Api-Key", "k3y", "***"},
           Case{"x-auth-token", "tok3n with blank", "***"},
           Case{"Location", "https://u:p@h/next?sig=abc&exp=9",
                "https://u:xxxxx@h/next?sig=***&exp=***"},
           Case{"Location", "http://tok3n@h/", "http://xxxxx@h/"},
           Case{"Location", "/plain/path", "/plain/path"},
           Case{"Location", "/cb#access_token=t0k&x=1", "/cb#access_token=***&x=***"},
           Case{"Content-Location", "https://u:p@h/doc?sig=abc", "https://u:xxxxx@h/doc?sig=***"},
           Case{"Refresh", "5; URL=https://tok@h/next?sig=abc",
                "5; URL=https://xxxxx@h/next?sig=***"},
           Case{"Refresh", "5", "5"},
           Case{"Link", "<https://h/a?sig=1>; rel=next, </b?k=2>; rel=prev",
                "<https://h/a?sig=***>; rel=next, </b?k=***>; rel=prev"},
           Case{"Set-Cookie2", "session=s3cret", "***"},
           Case{"Proxy-Authentication-Info", "nextnonce=abc", "***"},
           Case{"Content-Type", "application/json", "application/json"},
           Case{"X-Request-Id", "abc def", "abc def"},
       }) {
    EXPECT_EQ(ShownValue({c.name, c.value}), c.shown) << c.name << ": " << c.value;
  }
  // The same rule must hold when the header is cut out of raw bytes: the value starts two
  // characters after the colon, so "SECRET" reaches ShownValue without its leading blank.
  const ShownRequest shown = Show("CONNECT h:443 HTTP/1.1\r\nProxy-Authorization: SECRET\r\n\r\n");
  EXPECT_EQ(shown.head,
            (std::vector<std::string>{"CONNECT h:443 HTTP/1.1", "Proxy-Authorization: ***"}));
  const ShownRequest signed_target =
      Show("GET http://h/e?sig=abc&exp=1 HTTP/1.1\r\nHost: h\r\n\r\nbody");
  EXPECT_EQ(signed_target.head,
            (std::vector<std::string>{"GET http://h/e?sig=***&exp=*** HTTP/1.1", "Host: h"}));
  // Counts just the bytes after the blank line, here "body"; the four bytes that end the head are
  // not included.
  EXPECT_EQ(signed_target.body, 4u);
}

TEST(CheckHeaderTest, RefusesControlCharactersWithoutShowingTheValue) {
  const std::string secret = "s3cr3t";
  // The length 3 is needed for the NUL case: without it the string would end at "a" and hold
  // nothing to refuse.
  for (const std::string& bad :
       std::vector<std::string>{"Bearer " + secret + "\n", "Bearer \r" + secret,
                                std::string("a\0b", 3), "x\x7f", "\x1b"}) {
    auto checked = CheckHeader({"Authorization", bad});
    ASSERT_FALSE(checked.Ok()) << bad;
    // Comparing the whole text, not a part of it, is what proves that the secret does not appear
    // in it.
    EXPECT_EQ(checked.Failure().Text(), R"(invalid header field value for "Authorization")");
  }
  // Tab is the one control character allowed. Bytes from 0x80 up pass because they are compared as
  // unsigned; as signed chars they would be negative, fall below 0x20 and be refused.
  EXPECT_TRUE(CheckHeader({"Authorization", "Bearer a\tb \x80\xff"}).Ok());
}

TEST(CheckHeaderTest, RefusesNamesThatAreNotTokens) {
  // The empty name needs a check of its own, since a test of all its characters would hold for
  // none. A name with a line break would end the header line early and start another.
  for (const std::string bad : {"", "Bad Name", "X:Y", "X\r\nY", "\xc3\x84"}) {
    EXPECT_FALSE(CheckHeader({bad, "v"}).Ok()) << bad;
  }
  // The name is quoted with its line break escaped (the raw string holds a backslash and an n), so
  // the message stays on one line.
  EXPECT_EQ(CheckHeader({"X\nY", "v"}).Failure().Text(), R"(invalid header field name "X\nY")");
  EXPECT_TRUE(CheckHeader({"X-Custom_1.2~!", "v"}).Ok());
}

}  // namespace
}  // namespace corvan::net
