#include <memory>

#include <gtest/gtest.h>

#include "net/http.h"
#include "tests/fixtures/net_fixture.h"
#include "tests/standin/standin.h"

namespace corvan::http {
namespace {

using testing::ClientTest;
using testing::Clock;
using testing::Fast;
using testing::milliseconds;
using testing::Post;
using testing::Send;
using testing::Since;

class ProxyTest : public ClientTest {
 protected:
  void SetUp() override {
    ClientTest::SetUp();
    ASSERT_EQ(server_.error(), "");
  }

  std::string Url() const { return server_.baseUrl() + "/api/v1/events"; }

  standin::TempDir dir_;
  standin::Server server_;
};

TEST_F(ProxyTest, HttpTargetGoesThroughTheProxy) {
  standin::Tinyproxy proxy(dir_.path());
  ASSERT_EQ(proxy.error(), "");
  Set("HTTP_PROXY", proxy.url());
  auto answer = Send(Post(Url()));
  ASSERT_TRUE(answer.ok()) << answer.error().text();
  EXPECT_EQ(answer.value().status, 202);
  const auto requests = server_.Requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].target, "/api/v1/events");
  EXPECT_EQ(requests[0].header("Authorization"), "Bearer s3cr3t-token");
  EXPECT_EQ(requests[0].body, R"({"title":"disk full"})");
  EXPECT_NE(proxy.log().find("POST " + Url()), std::string::npos) << proxy.log();
}

TEST_F(ProxyTest, LowerCaseVariableIsHonoured) {
  standin::Tinyproxy proxy(dir_.path());
  ASSERT_EQ(proxy.error(), "");
  Set("http_proxy", proxy.url());
  ASSERT_TRUE(Send(Post(Url())).ok());
  EXPECT_NE(proxy.log().find("POST " + Url()), std::string::npos) << proxy.log();
}

TEST_F(ProxyTest, NoProxyGoesDirect) {
  Set("HTTP_PROXY", "http://127.0.0.1:" + std::to_string(testing::ClosedPort()));
  Set("NO_PROXY", "example.com, 127.0.0.1");
  auto answer = Send(Post(Url()));
  ASSERT_TRUE(answer.ok()) << answer.error().text();
  EXPECT_EQ(server_.Requests().size(), 1u);
}

TEST_F(ProxyTest, UnsupportedSchemeNeverGoesDirect) {
  Set("HTTP_PROXY", "socks5://127.0.0.1:1080");
  auto answer = Send(Post(Url()));
  ASSERT_FALSE(answer.ok());
  EXPECT_EQ(answer.error().text(),
            "Post \"" + Url() + "\": proxyconnect: unsupported proxy scheme \"socks5\"");
  EXPECT_EQ(server_.Connections(), 0u);
}

TEST_F(ProxyTest, RefusedProxyIsAnError) {
  const auto port = std::to_string(testing::ClosedPort());
  Set("HTTP_PROXY", "http://user:pr0xy-pass@127.0.0.1:" + port);
  auto answer = Send(Post(Url()));
  ASSERT_FALSE(answer.ok());
  EXPECT_EQ(answer.error().text(), "Post \"" + Url() + "\": proxyconnect tcp: dial tcp 127.0.0.1:" +
                                       port + ": connect: connection refused");
  EXPECT_EQ(server_.Connections(), 0u);
}

TEST_F(ProxyTest, SilentProxyEndsTheTunnelAttempt) {
  const testing::SilentListener silent;
  Set("HTTPS_PROXY", "127.0.0.1:" + std::to_string(silent.port()));
  const auto start = Clock::now();
  auto answer = Send(Post("https://127.0.0.1:9/"));
  EXPECT_LT(Since(start), testing::kPromptly);
  ASSERT_FALSE(answer.ok());
  EXPECT_EQ(answer.error().text(),
            "Post \"https://127.0.0.1:9/\": proxyconnect tcp: awaiting the proxy's answer: timed "
            "out after 300ms");
}

class ProxyAuthTest : public ProxyTest {
 protected:
  void SetUp() override {
    ProxyTest::SetUp();
    ASSERT_EQ(proxy_.error(), "");
  }

  std::string ProxyWith(const std::string& password) const {
    return "http://courier:" + password + "@127.0.0.1:" + std::to_string(proxy_.port());
  }

  standin::Tinyproxy proxy_{dir_.path(), "courier", "letmein"};
};

TEST_F(ProxyAuthTest, CredentialsFromTheProxyUrl) {
  Set("HTTP_PROXY", ProxyWith("letmein"));
  auto answer = Send(Post(Url()));
  ASSERT_TRUE(answer.ok()) << answer.error().text();
  EXPECT_EQ(answer.value().status, 202);
  ASSERT_EQ(server_.Requests().size(), 1u);
  // The proxy's credentials are for the proxy alone.
  EXPECT_FALSE(server_.Requests()[0].hasHeader("Proxy-Authorization"));
}

TEST_F(ProxyAuthTest, WrongPasswordIsTheProxysAnswer) {
  Set("HTTP_PROXY", ProxyWith("wrong"));
  auto answer = Send(Post(Url()));
  ASSERT_TRUE(answer.ok()) << answer.error().text();
  EXPECT_EQ(answer.value().statusText, "401 Unauthorized");
  EXPECT_EQ(server_.Connections(), 0u);
}

class TunnelTest : public ProxyAuthTest {
 protected:
  void SetUp() override {
    ProxyAuthTest::SetUp();
    Set("SSL_CERT_FILE", pki_.caFile());
    ASSERT_EQ(tls_.error(), "");
  }

  std::string SecureUrl() const {
    return "https://localhost:" + std::to_string(tls_.port()) + "/api/v1/events";
  }

  standin::TestPki pki_{dir_.path()};
  standin::TlsFiles files_ = pki_.Issue("server", {{"localhost"}, {"127.0.0.1"}});
  standin::Server tls_{{"127.0.0.1", 0, files_.certFile, files_.keyFile}};
};

TEST_F(TunnelTest, HttpsTargetThroughConnect) {
  Set("HTTPS_PROXY", ProxyWith("letmein"));
  auto answer = Send(Post(SecureUrl()));
  ASSERT_TRUE(answer.ok()) << answer.error().text();
  EXPECT_EQ(answer.value().status, 202);
  ASSERT_EQ(tls_.Requests().size(), 1u);
  EXPECT_EQ(tls_.Requests()[0].header("Authorization"), "Bearer s3cr3t-token");
  EXPECT_NE(proxy_.log().find("CONNECT localhost:" + std::to_string(tls_.port())),
            std::string::npos)
      << proxy_.log();
}

TEST_F(TunnelTest, RefusedConnectNamesTheProxysStatus) {
  struct Case {
    std::string proxy;
    const char* want;
  };
  for (const Case& c : {Case{proxy_.url(), "407 Proxy Authentication Required"},
                        Case{ProxyWith("wrong"), "401 Unauthorized"}}) {
    Set("HTTPS_PROXY", c.proxy);
    auto answer = Send(Post(SecureUrl()));
    ASSERT_FALSE(answer.ok());
    EXPECT_EQ(answer.error().text(), "Post \"" + SecureUrl() + "\": proxyconnect tcp: " + c.want);
  }
  EXPECT_EQ(tls_.Connections(), 0u);
}

}  // namespace
}  // namespace corvan::http
