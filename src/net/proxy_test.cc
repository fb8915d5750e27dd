/*
 * Checks how a proxy is chosen for a request, from the environment's variables to the proxy's kind
 * and host. The table rows go straight to ProxyFor with hand-built settings, and its answer, be it
 * a proxy, a direct connection or an error, is turned into one string so that a single comparison
 * covers all three. Separate tests look at the reason ProxyFor writes for a trace, at how
 * ProxySettingsFrom ranks upper and lower case variables, and at both functions in sequence under
 * CGI. The last test covers the Basic credentials by themselves.
 */
#include "net/proxy.h"

#include <map>

#include <gtest/gtest.h>

namespace corvan::net {
namespace {

// Rows are filled by position, so a new field belongs at the end with a default, as cgi has;
// anywhere else the strings of the existing rows would shift into the wrong fields.
struct ProxyCase {
  // Becomes the suffix of the test's name, so it must be unique among the rows and hold only
  // letters, digits and underscores.
  const char* name;
  const char* target;
  // This and the next two use "" for a variable that is not set. Null would not do, since a
  // std::string is built from each.
  const char* http_proxy;
  const char* https_proxy;
  const char* no_proxy;
  // The proxy's scheme, host and port, "" for a direct connection, or an error's text after
  // "error: ".
  const char* want;
  bool cgi = false;
};

// Each name ends in a blank because the host is appended directly: kSocks5 and "proxy:1080" give
// "socks5 proxy:1080". at() throws for a kind that is not listed, so a new ProxyKind needs an
// entry here before a row can expect it.
const std::map<ProxyKind, std::string> kKindNames = {{ProxyKind::kHttp, "http "},
                                                     {ProxyKind::kHttps, "https "},
                                                     {ProxyKind::kSocks5, "socks5 "},
                                                     {ProxyKind::kSocks5h, "socks5h "}};

class ProxyForTest : public ::testing::TestWithParam<ProxyCase> {};

TEST_P(ProxyForTest, ChoosesTheProxy) {
  const ProxyCase& c = GetParam();
  // The variable names are fixed to upper case, which is why the error rows speak of HTTP_PROXY
  // and HTTPS_PROXY. Under CGI the name matters as well: a value that came from http_proxy is
  // accepted, as the CGI test further down expects.
  const ProxySettings settings{
      {"HTTP_PROXY", c.http_proxy}, {"HTTPS_PROXY", c.https_proxy}, c.no_proxy, c.cgi};
  auto target = url::Parse(c.target);
  ASSERT_TRUE(target.Ok());
  auto proxy = ProxyFor(settings, target.Value());
  // Stays empty when ProxyFor succeeds without a proxy, which is how "" in a row means a direct
  // connection. A failure cannot pass for one, as its text gets a prefix.
  std::string got;
  if (!proxy.Ok()) {
    got = "error: " + proxy.Failure().Text();
  } else if (proxy.Value()) {
    got = kKindNames.at(proxy.Value()->kind) + proxy.Value()->url.host;
  }
  EXPECT_EQ(got, c.want);
}

constexpr const char* kProxy = "http://proxy:3128";
// The "error: " in front comes from the test body; the rest must equal the failure's text exactly.
// Only a request that would really use HTTP_PROXY is refused: under CGI the rows for an https
// target, for localhost and for a host in NO_PROXY expect no error.
constexpr const char* kCgiRefusal =
    "error: refusing to use HTTP_PROXY under CGI (REQUEST_METHOD is set): a web client's Proxy "
    "header can set it";

INSTANTIATE_TEST_SUITE_P(
    Settings, ProxyForTest,
    ::testing::Values(
        ProxyCase{"NoneSet", "http://a.example", "", "", "", ""},
        ProxyCase{"HttpTargetTakesHttpProxy", "http://a.example", kProxy, "http://other:1", "",
                  "http proxy:3128"},
        ProxyCase{"HttpsTargetTakesHttpsProxy", "https://a.example", kProxy, "http://other:1", "",
                  "http other:1"},
        ProxyCase{"HttpsTargetIgnoresHttpProxy", "https://a.example", kProxy, "", "", ""},
        ProxyCase{"ValueWithoutScheme", "http://a.example", "proxy.local:3128", "", "",
                  "http proxy.local:3128"},
        ProxyCase{"AddressWithoutScheme", "http://a.example", "127.0.0.1:3128", "", "",
                  "http 127.0.0.1:3128"},
        ProxyCase{"Socks5", "http://a.example", "socks5://proxy:1080", "", "", "socks5 proxy:1080"},
        ProxyCase{"Socks5h", "https://a.example", "", "socks5h://u:p@proxy", "", "socks5h proxy"},
        ProxyCase{"HttpsProxy", "https://a.example", "", "https://proxy:443", "",
                  "https proxy:443"},
        ProxyCase{"Socks4", "http://a.example", "socks4://proxy:1080", "", "",
                  R"(error: proxyconnect: unsupported proxy scheme "socks4")"},
        ProxyCase{"Ftp", "https://a.example", "", "ftp://proxy", "",
                  R"(error: proxyconnect: unsupported proxy scheme "ftp")"},
        ProxyCase{"LoopbackAddress", "http://127.0.0.1:8080", kProxy, "", "", ""},
        ProxyCase{"LoopbackRange", "https://127.3.2.1/", "", kProxy, "", ""},
        ProxyCase{"LoopbackIPv6", "http://[::1]:8080/", kProxy, "", "", ""},
        ProxyCase{"LoopbackMappedIPv4", "http://[::ffff:127.0.0.1]/", kProxy, "", "", ""},
        ProxyCase{"Localhost", "http://localhost:8080", kProxy, "", "", ""},
        ProxyCase{"LocalhostAnyCase", "https://LocalHost./", "", kProxy, "", ""},
        ProxyCase{"UnderLocalhost", "http://api.localhost/", kProxy, "", "", ""},
        ProxyCase{"NotLoopbackLookalike", "http://localhost.example/", kProxy, "", "",
                  "http proxy:3128"},
        ProxyCase{"NotLoopbackNeighbour", "http://128.0.0.1/", kProxy, "", "", "http proxy:3128"},
        ProxyCase{"LoopbackFullyQualified", "http://127.0.0.1.:8080/", kProxy, "", "", ""},
        ProxyCase{"LoopbackIPv6WithZone", "http://[::1%25lo]:8080/", kProxy, "", "", ""},
        ProxyCase{"UnspecifiedIPv4", "http://0.0.0.0:8080/", kProxy, "", "", ""},
        ProxyCase{"UnspecifiedIPv6", "https://[::]/", "", kProxy, "", ""},
        ProxyCase{"UnspecifiedMappedIPv4", "http://[::ffff:0.0.0.0]/", kProxy, "", "", ""},
        ProxyCase{"NotUnspecifiedNeighbour", "http://0.0.0.1/", kProxy, "", "", "http proxy:3128"},
        ProxyCase{"NotLoopbackIPv6Neighbour", "http://[::2]/", kProxy, "", "", "http proxy:3128"},
        ProxyCase{"LoopbackBeforeAnUnsupportedScheme", "http://127.0.0.1/", "socks4://proxy", "",
                  "", ""},
        ProxyCase{"CgiRefusesHttpProxy", "http://a.example", kProxy, "", "", kCgiRefusal, true},
        ProxyCase{"CgiHttpsProxyHonoured", "https://a.example", "", kProxy, "", "http proxy:3128",
                  true},
        ProxyCase{"CgiLoopbackGoesDirect", "http://localhost/", kProxy, "", "", "", true},
        ProxyCase{"CgiNoProxyGoesDirect", "http://a.example", kProxy, "", "a.example", "", true},
        ProxyCase{"Unparsable", "http://a.example", "http://pro xy:1", "", "",
                  "error: invalid proxy address in HTTP_PROXY"},
        ProxyCase{"InternationalName", "https://a.example", "", "http://bücher.example:3128", "",
                  "http xn--bcher-kva.example:3128"},
        ProxyCase{"InternationalNameWithoutScheme", "http://a.example", "Bücher.example", "", "",
                  "http xn--bcher-kva.example"},
        ProxyCase{"RefusedName", "https://a.example", "", "socks5h://u:p@☃.example", "",
                  R"(error: invalid proxy address in HTTPS_PROXY: invalid host name "☃.example": )"
                  "string contains a disallowed character"},
        ProxyCase{"NoProxyStar", "http://a.example", kProxy, "", "*", ""},
        ProxyCase{"NoProxyDomainCoversSubdomains", "http://api.a.example", kProxy, "",
                  "b.example, a.example", ""},
        ProxyCase{"NoProxyDomainItself", "http://a.example", kProxy, "", "a.example", ""},
        ProxyCase{"NoProxyLeadingDot", "http://api.a.example", kProxy, "", ".a.example", ""},
        ProxyCase{"NoProxyWildcard", "http://api.a.example", kProxy, "", "*.a.example", ""},
        ProxyCase{"NoProxyIgnoresCase", "http://API.A.example", kProxy, "", "a.EXAMPLE", ""},
        ProxyCase{"NoProxyFullyQualifiedHost", "http://api.a.example./", kProxy, "", "a.example",
                  ""},
        ProxyCase{"NoProxyFullyQualifiedEntry", "http://a.example/", kProxy, "", ".a.example.", ""},
        ProxyCase{"NoProxyNotASuffixOfALabel", "http://evil-a.example", kProxy, "", "a.example",
                  "http proxy:3128"},
        ProxyCase{"NoProxyPortMatches", "https://a.example", "", kProxy, "a.example:443", ""},
        ProxyCase{"NoProxyPortDiffers", "http://a.example:8080", kProxy, "", "a.example:80",
                  "http proxy:3128"},
        ProxyCase{"NoProxyAddress", "http://192.0.2.1:9/x", kProxy, "", "192.0.2.1", ""},
        ProxyCase{"NoProxyOtherAddress", "http://192.0.2.2/x", kProxy, "", "192.0.2.1",
                  "http proxy:3128"},
        ProxyCase{"NoProxyIPv6", "http://[2001:db8::1]:8080/", kProxy, "", "2001:db8::1", ""},
        ProxyCase{"NoProxyIPv6WithPort", "http://[2001:db8::1]:8080/", kProxy, "",
                  "[2001:db8::1]:8080", ""},
        ProxyCase{"NoProxyRange", "http://10.1.2.3/", kProxy, "", "10.0.0.0/8", ""},
        ProxyCase{"NoProxyOutsideRange", "http://11.1.2.3/", kProxy, "", "10.0.0.0/8",
                  "http proxy:3128"},
        ProxyCase{"NoProxyAddressIsNoSubdomain", "http://10.20.30.40/", kProxy, "", ".40",
                  "http proxy:3128"},
        ProxyCase{"NoProxyAddressIsNoDomain", "http://10.20.30.40/", kProxy, "", "30.40",
                  "http proxy:3128"},
        ProxyCase{"NoProxyShortAddressEntry", "http://10.0.0.1/", kProxy, "", "10.1", ""},
        ProxyCase{"NoProxyNumericAddressEntry", "http://10.0.0.1/", kProxy, "", "167772161", ""},
        ProxyCase{"NoProxyIPv6Range", "http://[2001:db8::5]/", kProxy, "", "2001:db8::/32", ""},
        ProxyCase{"NoProxyNameIsNotAnAddress", "http://host.example/", kProxy, "", "192.0.2.1",
                  "http proxy:3128"},
        // Hosts arrive in their ASCII form; entries are converted to it.
        ProxyCase{"NoProxyInternationalEntry", "http://xn--bcher-kva.test/", kProxy, "",
                  "bücher.test", ""},
        ProxyCase{"NoProxyInternationalWildcardAndPort", "https://api.xn--bcher-kva.test:8443/", "",
                  kProxy, "*.Bücher.test:8443", ""},
        ProxyCase{"NoProxyInternationalLeadingDot", "http://a.xn--bcher-kva.test/", kProxy, "",
                  ".bücher.test", ""},
        ProxyCase{"NoProxyInternationalPortDiffers", "http://xn--bcher-kva.test:8080/", kProxy, "",
                  "bücher.test:80", "http proxy:3128"},
        ProxyCase{"NoProxyUnconvertibleEntryMatchesNothing", "http://xn--n3h.example/", kProxy, "",
                  "☃.example", "http proxy:3128"},
        ProxyCase{"NoProxyAfterAnUnconvertibleEntry", "http://a.example/", kProxy, "",
                  "☃.example,a.example", ""}),
    [](const auto& c) { return std::string(c.param.name); });

// A trace tells why an entry was of no use.
TEST(ProxyForWhy, NamesAnEntryThatMatchesNothing) {
  // The entry that cannot be converted comes first, so the ".test" case also shows that the
  // entries after it still count.
  const ProxySettings settings{{"HTTP_PROXY", kProxy}, {"HTTPS_PROXY", ""}, "☃.example,.test"};
  struct Case {
    const char* target;
    const char* want;
  };
  // xn--n3h is the ASCII form of ☃, yet the entry does not cover that host, because its own
  // conversion is refused. In both texts the choice comes first and the note on the useless entry
  // after it, whatever their order in NO_PROXY.
  for (const Case& c : {
           Case{"http://xn--n3h.example/",
                R"(from HTTP_PROXY; NO_PROXY entry "☃.example" matches nothing: string contains a )"
                "disallowed character"},
           Case{"http://a.test/",
                R"(none (NO_PROXY entry ".test" covers a.test); NO_PROXY entry "☃.example" )"
                "matches nothing: string contains a disallowed character"},
       }) {
    std::string why;
    // Only success is asserted, as the table above already covers which proxy is chosen; this test
    // is about the text in why.
    ASSERT_TRUE(ProxyFor(settings, url::Parse(c.target).Value(), &why).Ok());
    EXPECT_EQ(why, c.want) << c.target;
  }
}

TEST(ProxySettingsFrom, UpperCaseFirstThenLowerCase) {
  // Only HTTPS has both spellings, so it alone shows which one wins; the other two show the fall
  // back to lower case.
  base::Environment::Variables variables = {{"http_proxy", "http://lower:1"},
                                            {"HTTPS_PROXY", "http://upper:2"},
                                            {"https_proxy", "http://lower:2"},
                                            {"no_proxy", "a.example"}};
  const auto settings = ProxySettingsFrom(base::Environment(variables));
  EXPECT_EQ(settings.http.value, "http://lower:1");
  // The spelling that supplied the value is kept, not a fixed name, so that messages point at the
  // variable the user really set.
  EXPECT_EQ(settings.http.variable, "http_proxy");
  EXPECT_EQ(settings.https.value, "http://upper:2");
  EXPECT_EQ(settings.no_proxy, "a.example");

  // Set but empty counts as unset.
  variables.emplace_back("HTTP_PROXY", "");
  // The list now holds an empty HTTP_PROXY beside http_proxy. If the empty one won, the proxy
  // would silently vanish.
  EXPECT_EQ(ProxySettingsFrom(base::Environment(variables)).http.value, "http://lower:1");
  EXPECT_FALSE(ProxySettingsFrom(base::Environment(variables)).cgi);
}

// Under CGI a web client sets HTTP_PROXY with a "Proxy:" header, but cannot set http_proxy.
TEST(ProxySettingsFrom, UnderCgiOnlyTheLowerCaseVariableIsTrusted) {
  struct Case {
    const char* upper;
    const char* lower;
    const char* want;
  };
  const auto target = url::Parse("http://a.example/").Value();
  // The third case is the telling one: with both variables set, the upper case one is still picked
  // and then refused. There is no quiet fall back to http_proxy.
  for (const Case& c :
       {Case{"", "http://lower:1", "lower:1"}, Case{"http://upper:1", "", "refused"},
        Case{"http://upper:1", "http://lower:1", "refused"}}) {
    // An empty string counts as unset, so the first case reads http_proxy although HTTP_PROXY is
    // in the list.
    const auto settings = ProxySettingsFrom(base::Environment(
        {{"REQUEST_METHOD", "GET"}, {"HTTP_PROXY", c.upper}, {"http_proxy", c.lower}}));
    // cgi depends on REQUEST_METHOD alone, so it is true even in the case that ends up with a
    // usable proxy.
    EXPECT_TRUE(settings.cgi);
    auto proxy = ProxyFor(settings, target);
    // "refused" is the test's own word for any error; the exact message is compared in the table
    // above.
    EXPECT_EQ(proxy.Ok() ? proxy.Value()->url.host : "refused", c.want) << c.upper << c.lower;
  }
}

// The inputs differ in length modulo 3, which decides the padding: "Aladdin:open sesame" is 19
// bytes, one over a multiple of three, and so ends in "==".
TEST(BasicCredentialsTest, EncodesUserAndPassword) {
  EXPECT_EQ(BasicCredentials("Aladdin", "open sesame"), "Basic QWxhZGRpbjpvcGVuIHNlc2FtZQ==");
  // An empty password keeps the colon: the two bytes "u:" are encoded, which leaves one "=" of
  // padding.
  EXPECT_EQ(BasicCredentials("u", ""), "Basic dTo=");
  EXPECT_EQ(BasicCredentials("ab", "c"), "Basic YWI6Yw==");
}

}  // namespace
}  // namespace corvan::net
