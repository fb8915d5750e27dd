#include "net/proxy.h"

#include <gtest/gtest.h>

#include "tests/fixtures/net_fixture.h"

namespace corvan::http {
namespace {

struct ProxyCase {
  const char* name;
  const char* target;
  const char* httpProxy;
  const char* httpsProxy;
  const char* noProxy;
  // The proxy's host and port, "" for a direct connection, or an error's text after "error: ".
  const char* want;
};

class ProxyForTest : public ::testing::TestWithParam<ProxyCase> {};

TEST_P(ProxyForTest, ChoosesTheProxy) {
  const ProxyCase& c = GetParam();
  const ProxySettings settings{
      {"HTTP_PROXY", c.httpProxy}, {"HTTPS_PROXY", c.httpsProxy}, c.noProxy};
  auto target = url::Parse(c.target);
  ASSERT_TRUE(target.ok());
  auto proxy = ProxyFor(settings, target.value());
  std::string got;
  if (!proxy.ok()) {
    got = "error: " + proxy.error().text();
  } else if (proxy.value()) {
    got = proxy.value()->host;
  }
  EXPECT_EQ(got, c.want);
}

constexpr const char* kProxy = "http://proxy:3128";

INSTANTIATE_TEST_SUITE_P(
    Settings, ProxyForTest,
    ::testing::Values(
        ProxyCase{"NoneSet", "http://a.example", "", "", "", ""},
        ProxyCase{"HttpTargetTakesHttpProxy", "http://a.example", kProxy, "http://other:1", "",
                  "proxy:3128"},
        ProxyCase{"HttpsTargetTakesHttpsProxy", "https://a.example", kProxy, "http://other:1", "",
                  "other:1"},
        ProxyCase{"HttpsTargetIgnoresHttpProxy", "https://a.example", kProxy, "", "", ""},
        ProxyCase{"ValueWithoutScheme", "http://a.example", "proxy.local:3128", "", "",
                  "proxy.local:3128"},
        ProxyCase{"AddressWithoutScheme", "http://a.example", "127.0.0.1:3128", "", "",
                  "127.0.0.1:3128"},
        ProxyCase{"LoopbackIsNotSpecial", "http://127.0.0.1:8080", kProxy, "", "", "proxy:3128"},
        ProxyCase{"Socks", "http://a.example", "socks5://proxy:1080", "", "",
                  R"(error: proxyconnect: unsupported proxy scheme "socks5")"},
        ProxyCase{"HttpsProxy", "https://a.example", "", "https://proxy:443", "",
                  R"(error: proxyconnect: unsupported proxy scheme "https")"},
        ProxyCase{"Unparsable", "http://a.example", "http://pro xy:1", "", "",
                  "error: invalid proxy address in HTTP_PROXY"},
        ProxyCase{"NoProxyStar", "http://a.example", kProxy, "", "*", ""},
        ProxyCase{"NoProxyDomainCoversSubdomains", "http://api.a.example", kProxy, "",
                  "b.example, a.example", ""},
        ProxyCase{"NoProxyDomainItself", "http://a.example", kProxy, "", "a.example", ""},
        ProxyCase{"NoProxyLeadingDot", "http://api.a.example", kProxy, "", ".a.example", ""},
        ProxyCase{"NoProxyWildcard", "http://api.a.example", kProxy, "", "*.a.example", ""},
        ProxyCase{"NoProxyIgnoresCase", "http://API.A.example", kProxy, "", "a.EXAMPLE", ""},
        ProxyCase{"NoProxyNotASuffixOfALabel", "http://evil-a.example", kProxy, "", "a.example",
                  "proxy:3128"},
        ProxyCase{"NoProxyPortMatches", "https://a.example", "", kProxy, "a.example:443", ""},
        ProxyCase{"NoProxyPortDiffers", "http://a.example:8080", kProxy, "", "a.example:80",
                  "proxy:3128"},
        ProxyCase{"NoProxyAddress", "http://127.0.0.1:9/x", kProxy, "", "127.0.0.1", ""},
        ProxyCase{"NoProxyOtherAddress", "http://127.0.0.2/x", kProxy, "", "127.0.0.1",
                  "proxy:3128"},
        ProxyCase{"NoProxyIPv6", "http://[::1]:8080/", kProxy, "", "::1", ""},
        ProxyCase{"NoProxyIPv6WithPort", "http://[::1]:8080/", kProxy, "", "[::1]:8080", ""},
        ProxyCase{"NoProxyRange", "http://10.1.2.3/", kProxy, "", "10.0.0.0/8", ""},
        ProxyCase{"NoProxyOutsideRange", "http://11.1.2.3/", kProxy, "", "10.0.0.0/8",
                  "proxy:3128"},
        ProxyCase{"NoProxyNameIsNotAnAddress", "http://localhost/", kProxy, "", "127.0.0.1",
                  "proxy:3128"}),
    [](const auto& c) { return std::string(c.param.name); });

using FromEnvironmentTest = testing::ClientTest;

TEST_F(FromEnvironmentTest, UpperCaseFirstThenLowerCase) {
  Set("http_proxy", "http://lower:1");
  Set("HTTPS_PROXY", "http://upper:2");
  Set("https_proxy", "http://lower:2");
  Set("no_proxy", "a.example");
  const auto settings = ProxySettings::FromEnvironment();
  EXPECT_EQ(settings.http.value, "http://lower:1");
  EXPECT_EQ(settings.http.variable, "http_proxy");
  EXPECT_EQ(settings.https.value, "http://upper:2");
  EXPECT_EQ(settings.noProxy, "a.example");

  // Set but empty counts as unset.
  Set("HTTP_PROXY", "");
  EXPECT_EQ(ProxySettings::FromEnvironment().http.value, "http://lower:1");
}

}  // namespace
}  // namespace corvan::http
