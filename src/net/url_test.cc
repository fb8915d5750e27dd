#include "net/url.h"

#include <gtest/gtest.h>

namespace corvan::net::url {
namespace {

struct Parts {
  std::string text;
  std::string scheme;
  std::string host;
  std::string path;
  std::string query;
  std::string fragment;
  std::string hostname;
  std::string port;
};

TEST(Parse, SplitsTheParts) {
  const Parts cases[] = {
      {"http://example.com", "http", "example.com", "", "", "", "example.com", ""},
      {"HTTPS://Example.COM/A", "https", "Example.COM", "/A", "", "", "Example.COM", ""},
      {"http://example.com:8080/x/y", "http", "example.com:8080", "/x/y", "", "", "example.com",
       "8080"},
      {"http://example.com:/", "http", "example.com:", "/", "", "", "example.com", ""},
      {"http://:8080", "http", ":8080", "", "", "", "", "8080"},
      {"http://[::1]:80/p", "http", "[::1]:80", "/p", "", "", "::1", "80"},
      {"http://[fe80::1%25en0]/", "http", "[fe80::1%25en0]", "/", "", "", "fe80::1%en0", ""},
      {"http://[::ffff:192.0.2.1]", "http", "[::ffff:192.0.2.1]", "", "", "", "::ffff:192.0.2.1",
       ""},
      {"http://[v1.fe:x]", "http", "[v1.fe:x]", "", "", "", "v1.fe:x", ""},
      {"http://h/p?a=1&b=%20#frag?x#y", "http", "h", "/p", "a=1&b=%20", "frag?x#y", "h", ""},
      {"http://h?q/with/slash", "http", "h", "", "q/with/slash", "", "h", ""},
      {"http://h#f/with?q", "http", "h", "", "", "f/with?q", "h", ""},
      {"http://h/a b/\xc3\xa9", "http", "h", "/a b/\xc3\xa9", "", "", "h", ""},
      {"http://m\xc3\xbcnchen.example/", "http", "m\xc3\xbcnchen.example", "/", "", "",
       "m\xc3\xbcnchen.example", ""},
      {"http://ex%41mple.com", "http", "ex%41mple.com", "", "", "", "exAmple.com", ""},
      {"http:///path", "http", "", "/path", "", "", "", ""},
      {"http:/path", "http", "", "/path", "", "", "", ""},
      {"http:example.com", "http", "", "example.com", "", "", "", ""},
      {"mailto:someone@example.com", "mailto", "", "someone@example.com", "", "", "", ""},
      {"//example.com/p", "", "example.com", "/p", "", "", "example.com", ""},
      {"example.com/path", "", "", "example.com/path", "", "", "", ""},
      {"1http/h", "", "", "1http/h", "", "", "", ""},
      {"a+b.c-d:rest", "a+b.c-d", "", "rest", "", "", "", ""},
      {"", "", "", "", "", "", "", ""},
      {"foo://a:b:80", "foo", "a:b:80", "", "", "", "a:b", "80"},
      {"http://h#\n", "http", "h", "", "", "\n", "h", ""},
  };
  for (const Parts& c : cases) {
    auto u = Parse(c.text);
    ASSERT_TRUE(u.Ok()) << c.text << ": " << u.Failure().Text();
    EXPECT_EQ(u.Value().scheme, c.scheme) << c.text;
    EXPECT_EQ(u.Value().host, c.host) << c.text;
    EXPECT_EQ(u.Value().path, c.path) << c.text;
    EXPECT_EQ(u.Value().query, c.query) << c.text;
    EXPECT_EQ(u.Value().fragment, c.fragment) << c.text;
    EXPECT_EQ(u.Value().Hostname(), c.hostname) << c.text;
    EXPECT_EQ(u.Value().Port(), c.port) << c.text;
  }
}

TEST(Parse, MarksWhichPartsWereWritten) {
  auto bare = Parse("http:p");
  ASSERT_TRUE(bare.Ok());
  EXPECT_FALSE(bare.Value().has_authority);
  EXPECT_FALSE(bare.Value().has_query);
  EXPECT_FALSE(bare.Value().has_fragment);

  auto empties = Parse("http://@?#");
  ASSERT_TRUE(empties.Ok());
  EXPECT_TRUE(empties.Value().has_authority);
  EXPECT_TRUE(empties.Value().has_userinfo);
  EXPECT_TRUE(empties.Value().has_query);
  EXPECT_TRUE(empties.Value().has_fragment);
  EXPECT_EQ(empties.Value().host, "");
}

TEST(Parse, Rejects) {
  const struct {
    std::string text;
    std::string reason;
  } cases[] = {
      {":foo", "missing protocol scheme"},
      {"://h", "missing protocol scheme"},
      {"http://h\n/", "invalid control character in URL"},
      {"http://h/\x7f", "invalid control character in URL"},
      {"http://h/?\x01", "invalid control character in URL"},
      {"http://a b/", "invalid character \" \" in host name"},
      {"http://a<b", "invalid character \"<\" in host name"},
      {"http://a[b]", "invalid character \"[\" in host name"},
      {"http://h:8a", "invalid port \":8a\" after host"},
      {"http://h:-1", "invalid port \":-1\" after host"},
      {"http://h:80:90", "too many colons in host \"h:80\""},
      {"https://::1/", "too many colons in host \":\""},
      {"foo://a:b", "invalid port \":b\" after host"},
      {"http://[::1", "missing ']' in host"},
      {"http://[::1]x", "invalid port \"x\" after host"},
      {"http://[::1]:x", "invalid port \":x\" after host"},
      {"http://[1::2::3]", "invalid IPv6 address \"1::2::3\" in host"},
      {"http://[1:2:3:4:5:6:7:8:9]", "invalid IPv6 address"},
      {"http://[1:2:3:4:5:6:7]", "invalid IPv6 address"},
      {"http://[12345::]", "invalid IPv6 address"},
      {"http://[::1:]", "invalid IPv6 address"},
      {"http://[::256.0.0.1]", "invalid IPv6 address"},
      {"http://[::01.0.0.1]", "invalid IPv6 address"},
      {"http://[example.com]", "invalid IPv6 address"},
      {"http://[]", "invalid IPv6 address"},
      {"http://[fe80::1%en0]", "invalid IPv6 zone \"%en0\" in host"},
      {"http://[fe80::1%25]", "invalid IPv6 zone"},
      {"http://[v1]", "invalid IP literal"},
      {"http://%zz/", "invalid URL escape \"%zz\""},
      {"http://a%2Fb/", "invalid URL escape \"%2F\" in host name"},
      {"http://h/%zz", "invalid URL escape \"%zz\""},
      {"http://h/%4", "invalid URL escape \"%4\""},
      {"http://h/%", "invalid URL escape \"%\""},
      {"http://h/#%", "invalid URL escape \"%\""},
      {"http://us%er@h", "invalid URL escape \"%er\""},
      {"http://u s@h", "invalid userinfo"},
      {"a b:c", "first path segment in URL cannot contain colon"},
      {"1a:b/c", "first path segment in URL cannot contain colon"},
      {"1http://h", "first path segment in URL cannot contain colon"},
  };
  for (const auto& c : cases) {
    auto u = Parse(c.text);
    ASSERT_FALSE(u.Ok()) << c.text;
    EXPECT_TRUE(u.Failure().Text().starts_with("parse \"")) << u.Failure().Text();
    EXPECT_NE(u.Failure().Text().find(c.reason), std::string::npos)
        << c.text << " gave " << u.Failure().Text();
  }
}

TEST(Parse, ErrorQuotesTheInputWithoutItsPassword) {
  auto u = Parse("http://joe:s3cret@a b/");
  ASSERT_FALSE(u.Ok());
  EXPECT_EQ(u.Failure().Text(),
            "parse \"http://joe:xxxxx@a b/\": invalid character \" \" in host name");

  auto control = Parse("http://h/\n");
  ASSERT_FALSE(control.Ok());
  EXPECT_EQ(control.Failure().Text(), "parse \"http://h/\\n\": invalid control character in URL");
}

TEST(URL, UserInformation) {
  const struct {
    std::string text;
    std::string username;
    std::string password;
    std::string host;
    std::string redacted;
  } cases[] = {
      {"http://joe:pa%20ss@h/", "joe", "pa ss", "h", "http://joe:xxxxx@h/"},
      {"http://joe@h", "joe", "", "h", "http://xxxxx@h"},
      {"http://a@b:c@h", "a@b", "c", "h", "http://a@b:xxxxx@h"},
      {"http://:pw@h", "", "pw", "h", "http://:xxxxx@h"},
      {"http://j%40e:@h", "j@e", "", "h", "http://j%40e:xxxxx@h"},
      {"http://h", "", "", "h", "http://h"},
  };
  for (const auto& c : cases) {
    auto u = Parse(c.text);
    ASSERT_TRUE(u.Ok()) << c.text << ": " << u.Failure().Text();
    EXPECT_EQ(u.Value().Username(), c.username) << c.text;
    EXPECT_EQ(u.Value().Password(), c.password) << c.text;
    EXPECT_EQ(u.Value().host, c.host) << c.text;
    EXPECT_EQ(u.Value().String(true), c.redacted) << c.text;
    EXPECT_EQ(u.Value().String(), c.text);
  }
}

// What a trace or an error line shows of a URL, parsed or as text: no password, no user name
// without one (often a token), and no value of the query (a signed URL's secret).
TEST(URL, RedactionHidesCredentialsAndQueryValues) {
  const struct {
    std::string text;
    std::string shown;
  } cases[] = {
      {"http://tok3n@h/", "http://xxxxx@h/"},
      {"socks5h://u:p@proxy:1080", "socks5h://u:xxxxx@proxy:1080"},
      {"http://@h/", "http://@h/"},
      {"https://h/p?sig=abc&exp=1", "https://h/p?sig=***&exp=***"},
      {"https://h/p?token", "https://h/p?***"},
      {"https://h/p?a=1&&b&c=", "https://h/p?a=***&&***&c=***"},
      {"https://h/p?", "https://h/p?"},
      {"https://u@h/p?a=b=c#x=y", "https://xxxxx@h/p?a=***#x=***"},
      {"https://h/cb#access_token=abc&state=1", "https://h/cb#access_token=***&state=***"},
      {"/next?code=123", "/next?code=***"},
      {"//tok@other/x?k", "//xxxxx@other/x?***"},
      {"http://h/a@b/c", "http://h/a@b/c"},
      {"https://h:8443/plain/path", "https://h:8443/plain/path"},
  };
  for (const auto& c : cases) {
    auto u = Parse(c.text);
    ASSERT_TRUE(u.Ok()) << c.text << ": " << u.Failure().Text();
    EXPECT_EQ(u.Value().String(true), c.shown) << c.text;
    EXPECT_EQ(Redacted(c.text), c.shown) << c.text;
  }
  // Text that does not parse is hidden the same way.
  EXPECT_EQ(Redacted("http://tok@a b/?s=1"), "http://xxxxx@a b/?s=***");
  auto failed = Parse("http://tok3n@a b/?sig=s3cret");
  ASSERT_FALSE(failed.Ok());
  EXPECT_EQ(failed.Failure().Text(),
            "parse \"http://xxxxx@a b/?sig=***\": invalid character \" \" in host name");
}

// Text that did not parse: its user information runs to the last "@" before the first "?", so a
// "/" or "#" in a password does not show the rest of it. A link the user gave keeps a bare user
// name and its fragment, and hides only a password and the query's values.
TEST(URL, RedactionOfTextThatDidNotParse) {
  const struct {
    std::string text;
    std::string redacted;
    std::string link;
  } cases[] = {
      {"https://alice:pa/ss-SECRET@127.0.0.1:1/", "https://alice:xxxxx@127.0.0.1:1/",
       "https://alice:xxxxx@127.0.0.1:1/"},
      {"https://alice:pa#ss-SECRET@127.0.0.1:1/", "https://alice:xxxxx@127.0.0.1:1/",
       "https://alice:xxxxx@127.0.0.1:1/"},
      {"http://a b:pw@h/x?k=v@w#f=1", "http://a b:xxxxx@h/x?k=***#f=***",
       "http://a b:xxxxx@h/x?k=***#f=1"},
      {"ftp://user:LINKPASS@host/x?sig=LINKSIG", "ftp://user:xxxxx@host/x?sig=***",
       "ftp://user:xxxxx@host/x?sig=***"},
      {"http://user@", "http://xxxxx@", "http://user@"},
      {"http://tok@a b/", "http://xxxxx@a b/", "http://tok@a b/"},
      {"http://h:x/#frag", "http://h:x/#***", "http://h:x/#frag"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Redacted(c.text), c.redacted) << c.text;
    EXPECT_EQ(RedactedLink(c.text), c.link) << c.text;
  }
  // The parser's reason would quote the piece before the "/" or "#" as a port.
  for (const char* text :
       {"https://alice:pa/ss-SECRET@127.0.0.1:1/", "https://alice:pa#ss-SECRET@127.0.0.1:1/"}) {
    auto failed = Parse(text);
    ASSERT_FALSE(failed.Ok()) << text;
    EXPECT_EQ(failed.Failure().Text(),
              "parse \"https://alice:xxxxx@127.0.0.1:1/\": a \"/\" or \"#\" in the user "
              "information must be percent-encoded");
  }
}

TEST(URL, StringGivesBackTheText) {
  for (const char* text : {"https://u:p@h:1/a/b?c=d#e", "http://[::1]/", "mailto:x@y", "//h/p",
                           "/abs?q", "rel/path", "http://h?", "http://h#", "http://h/%41"}) {
    auto u = Parse(text);
    ASSERT_TRUE(u.Ok()) << text;
    EXPECT_EQ(u.Value().String(), text);
  }
}

TEST(URL, RequestTarget) {
  const struct {
    std::string text;
    std::string target;
  } cases[] = {
      {"http://h", "/"},
      {"http://h?", "/?"},
      {"http://h/a/b?x=1&y=2", "/a/b?x=1&y=2"},
      {"http://h/a b", "/a%20b"},
      {"http://h/caf\xc3\xa9", "/caf%C3%A9"},
      {"http://h/%2F:@!$&'()*+,;=-._~", "/%2F:@!$&'()*+,;=-._~"},
      {"http://h/a\"<>\\^`{|}", "/a%22%3C%3E%5C%5E%60%7B%7C%7D"},
      {"http://h/p?a b=\xc3\xa9/?", "/p?a%20b=%C3%A9/?"},
      {"http://h/p#frag", "/p"},
  };
  for (const auto& c : cases) {
    auto u = Parse(c.text);
    ASSERT_TRUE(u.Ok()) << c.text;
    EXPECT_EQ(u.Value().RequestTarget(), c.target) << c.text;
  }
}

// The examples of RFC 3986 section 5.4.
TEST(ResolveReference, AgainstAHierarchicalBase) {
  auto base = Parse("http://a/b/c/d;p?q");
  ASSERT_TRUE(base.Ok());
  const struct {
    std::string ref;
    std::string want;
  } cases[] = {
      {"g:h", "g:h"},
      {"g", "http://a/b/c/g"},
      {"./g", "http://a/b/c/g"},
      {"g/", "http://a/b/c/g/"},
      {"/g", "http://a/g"},
      {"//g", "http://g"},
      {"?y", "http://a/b/c/d;p?y"},
      {"g?y", "http://a/b/c/g?y"},
      {"#s", "http://a/b/c/d;p?q#s"},
      {"g#s", "http://a/b/c/g#s"},
      {"g?y#s", "http://a/b/c/g?y#s"},
      {";x", "http://a/b/c/;x"},
      {"g;x", "http://a/b/c/g;x"},
      {"g;x?y#s", "http://a/b/c/g;x?y#s"},
      {"", "http://a/b/c/d;p?q"},
      {".", "http://a/b/c/"},
      {"./", "http://a/b/c/"},
      {"..", "http://a/b/"},
      {"../", "http://a/b/"},
      {"../g", "http://a/b/g"},
      {"../..", "http://a/"},
      {"../../", "http://a/"},
      {"../../g", "http://a/g"},
      {"../../../g", "http://a/g"},
      {"../../../../g", "http://a/g"},
      {"/./g", "http://a/g"},
      {"/../g", "http://a/g"},
      {"g.", "http://a/b/c/g."},
      {".g", "http://a/b/c/.g"},
      {"g..", "http://a/b/c/g.."},
      {"..g", "http://a/b/c/..g"},
      {"./../g", "http://a/b/g"},
      {"./g/.", "http://a/b/c/g/"},
      {"g/./h", "http://a/b/c/g/h"},
      {"g/../h", "http://a/b/c/h"},
      {"g;x=1/./y", "http://a/b/c/g;x=1/y"},
      {"g;x=1/../y", "http://a/b/c/y"},
      {"g?y/./x", "http://a/b/c/g?y/./x"},
      {"g?y/../x", "http://a/b/c/g?y/../x"},
      {"g#s/./x", "http://a/b/c/g#s/./x"},
      {"g#s/../x", "http://a/b/c/g#s/../x"},
      {"http:g", "http:g"},
      {"HTTPS://other:8443/x/../y", "https://other:8443/y"},
  };
  for (const auto& c : cases) {
    auto t = ResolveReference(base.Value(), c.ref);
    ASSERT_TRUE(t.Ok()) << c.ref << ": " << t.Failure().Text();
    EXPECT_EQ(t.Value().String(), c.want) << c.ref;
  }
}

TEST(ResolveReference, KeepsTheBaseAuthorityAndUserinfo) {
  auto base = Parse("https://u:p@h:8443");
  ASSERT_TRUE(base.Ok());
  auto t = ResolveReference(base.Value(), "next?x");
  ASSERT_TRUE(t.Ok());
  EXPECT_EQ(t.Value().String(), "https://u:p@h:8443/next?x");
  EXPECT_EQ(t.Value().Hostname(), "h");
  EXPECT_EQ(t.Value().Port(), "8443");
}

TEST(ResolveReference, PathThatWouldReadAsAnAuthority) {
  auto base = Parse("foo:/a/b");
  ASSERT_TRUE(base.Ok());
  auto t = ResolveReference(base.Value(), "..//x");
  ASSERT_TRUE(t.Ok());
  EXPECT_EQ(t.Value().path, "//x");
  auto again = Parse(t.Value().String());
  ASSERT_TRUE(again.Ok());
  EXPECT_FALSE(again.Value().has_authority);
  EXPECT_EQ(again.Value().String(), t.Value().String());
}

TEST(ResolveReference, RejectsAMalformedReference) {
  auto base = Parse("http://a/b");
  ASSERT_TRUE(base.Ok());
  auto t = ResolveReference(base.Value(), "http://x y/");
  ASSERT_FALSE(t.Ok());
  EXPECT_EQ(t.Failure().Text(), "parse \"http://x y/\": invalid character \" \" in host name");
}

TEST(ResolveReference, SchemeRelativeHostObeysTheBaseScheme) {
  auto base = Parse("http://h/x");
  ASSERT_TRUE(base.Ok());
  EXPECT_FALSE(ResolveReference(base.Value(), "//a:b:1/xy").Ok());
  auto ok = ResolveReference(base.Value(), "//other:8080/y");
  ASSERT_TRUE(ok.Ok()) << ok.Failure().Text();
  EXPECT_EQ(ok.Value().String(), "http://other:8080/y");
}

}  // namespace
}  // namespace corvan::net::url
