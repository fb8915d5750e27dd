// The client through real proxies: tinyproxy (http://), tinyproxy behind stunnel (https://) and
// microsocks (SOCKS5). The server is reached by a name only the proxy resolves, corvan.test: a
// loopback target would go direct, and the client itself never looks the name up.
#include <sys/socket.h>
#include <unistd.h>

#include <thread>

#include <gtest/gtest.h>

#include "net/http.h"
#include "tests/fixtures/net_fixture.h"
#include "tests/standin/daemon.h"
#include "tests/standin/standin.h"

namespace corvan::net {
namespace {

using testing::ClientTest;
using testing::Clock;
using testing::Post;
using testing::Since;

constexpr const char* kName = "corvan.test";

// Names the proxies resolve, and only they.
std::string ProxyHosts() { return standin::LoopbackHosts({kName}); }

class ProxyTest : public ClientTest {
 protected:
  void SetUp() override {
    ClientTest::SetUp();
    defaults_ = testing::Patient();
    ASSERT_EQ(server_.Failure(), "");
  }

  std::string Url() const {
    return std::string("http://") + kName + ":" + std::to_string(server_.Port()) + "/api/v1/events";
  }

  standin::TempDir dir_;
  // Lenient: the bodies here are the layer's own, not events the server would take.
  standin::Server server_{{.lenient = true}};
};

TEST_F(ProxyTest, HttpTargetGoesThroughTheProxy) {
  standin::Tinyproxy proxy(dir_.Path(), "", "", ProxyHosts());
  ASSERT_EQ(proxy.Failure(), "");
  Set("HTTP_PROXY", proxy.Url());
  auto answer = Send(Post(Url()));
  ASSERT_TRUE(answer.Ok()) << answer.Failure().Text();
  EXPECT_EQ(answer.Value().status, 202);
  const auto requests = server_.Requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].target, "/api/v1/events");
  EXPECT_EQ(requests[0].Header("Authorization"), "Bearer s3cr3t-token");
  EXPECT_EQ(requests[0].body, R"({"title":"disk full"})");
  EXPECT_NE(proxy.Log().find("POST " + Url()), std::string::npos) << proxy.Log();
}

TEST_F(ProxyTest, UnsupportedSchemeNeverGoesDirect) {
  Set("HTTP_PROXY", "socks4://127.0.0.1:1080");
  auto answer = Send(Post(Url()));
  ASSERT_FALSE(answer.Ok());
  EXPECT_EQ(answer.Failure().Text(),
            "Post \"" + Url() + "\": proxyconnect: unsupported proxy scheme \"socks4\"");
  EXPECT_EQ(server_.Connections(), 0u);
}

TEST_F(ProxyTest, RefusedProxyIsAnError) {
  const auto port = std::to_string(testing::ClosedPort());
  // (socks5 would look corvan.test up here first.)
  for (const std::string scheme : {"http", "https", "socks5h"}) {
    Set("HTTP_PROXY", scheme + "://user:pr0xy-pass@127.0.0.1:" + port);
    auto answer = Send(Post(Url()));
    ASSERT_FALSE(answer.Ok());
    EXPECT_EQ(answer.Failure().Text(), "Post \"" + Url() +
                                           "\": proxyconnect tcp: dial tcp 127.0.0.1:" + port +
                                           ": connect: connection refused");
  }
  EXPECT_EQ(server_.Connections(), 0u);
}

TEST_F(ProxyTest, SilentProxyEndsTheAttempt) {
  const testing::SilentListener silent;
  const std::string at = "127.0.0.1:" + std::to_string(silent.Port());
  struct Case {
    std::string proxy;
    std::string want;
  };
  for (const Case& c : {Case{at, "awaiting the proxy's answer: timed out after 300ms"},
                        Case{"https://" + at, "tls handshake: timed out after 300ms"},
                        Case{"socks5h://" + at, "SOCKS5 exchange: timed out after 300ms"}}) {
    Set("HTTPS_PROXY", c.proxy);
    const auto start = Clock::now();
    auto answer = Send(Post("https://corvan.test:9/"), testing::Fast());
    EXPECT_LT(Since(start), testing::kPromptly);
    ASSERT_FALSE(answer.Ok());
    EXPECT_EQ(answer.Failure().Text(),
              "Post \"https://corvan.test:9/\": proxyconnect tcp: " + c.want);
  }
}

// A plain-http server and an https one, both by the name only the proxies resolve.
class SecureTargetTest : public ProxyTest {
 protected:
  void SetUp() override {
    ProxyTest::SetUp();
    Set("SSL_CERT_FILE", pki_.CaFile());
    ASSERT_EQ(tls_.Failure(), "");
  }

  std::string SecureUrl() const {
    return std::string("https://") + kName + ":" + std::to_string(tls_.Port()) + "/api/v1/events";
  }

  standin::TestPki pki_{dir_.Path()};
  standin::TlsFiles files_ = pki_.Issue("server", {{kName}, {}});
  standin::Server tls_{
      {.cert_file = files_.cert_file, .key_file = files_.key_file, .lenient = true}};
};

class ProxyAuthTest : public SecureTargetTest {
 protected:
  void SetUp() override {
    SecureTargetTest::SetUp();
    ASSERT_EQ(proxy_.Failure(), "");
  }

  std::string ProxyWith(const std::string& password) const {
    return "http://courier:" + password + "@127.0.0.1:" + std::to_string(proxy_.Port());
  }

  standin::Tinyproxy proxy_{dir_.Path(), "courier", "letmein", ProxyHosts()};
};

TEST_F(ProxyAuthTest, CredentialsFromTheProxyUrl) {
  Set("HTTP_PROXY", ProxyWith("letmein"));
  auto answer = Send(Post(Url()));
  ASSERT_TRUE(answer.Ok()) << answer.Failure().Text();
  EXPECT_EQ(answer.Value().status, 202);
  ASSERT_EQ(server_.Requests().size(), 1u);
  // The proxy's credentials are for the proxy alone.
  EXPECT_FALSE(server_.Requests()[0].HasHeader("Proxy-Authorization"));
}

TEST_F(ProxyAuthTest, WrongPasswordIsTheProxysAnswer) {
  Set("HTTP_PROXY", ProxyWith("wrong"));
  auto answer = Send(Post(Url()));
  ASSERT_TRUE(answer.Ok()) << answer.Failure().Text();
  EXPECT_EQ(answer.Value().status_text, "401 Unauthorized");
  EXPECT_EQ(server_.Connections(), 0u);
}

// An authenticating tinyproxy in front of both servers.
using TunnelTest = ProxyAuthTest;

TEST_F(TunnelTest, HttpsTargetThroughConnect) {
  Set("HTTPS_PROXY", ProxyWith("letmein"));
  auto answer = Send(Post(SecureUrl()));
  ASSERT_TRUE(answer.Ok()) << answer.Failure().Text();
  EXPECT_EQ(answer.Value().status, 202);
  ASSERT_EQ(tls_.Requests().size(), 1u);
  EXPECT_EQ(tls_.Requests()[0].Header("Authorization"), "Bearer s3cr3t-token");
  EXPECT_NE(proxy_.Log().find(std::string("CONNECT ") + kName + ":" + std::to_string(tls_.Port())),
            std::string::npos)
      << proxy_.Log();
}

TEST_F(TunnelTest, RefusedConnectNamesTheProxysStatus) {
  struct Case {
    std::string proxy;
    const char* want;
  };
  for (const Case& c : {Case{proxy_.Url(), "407 Proxy Authentication Required"},
                        Case{ProxyWith("wrong"), "401 Unauthorized"}}) {
    Set("HTTPS_PROXY", c.proxy);
    auto answer = Send(Post(SecureUrl()));
    ASSERT_FALSE(answer.Ok());
    EXPECT_EQ(answer.Failure().Text(), "Post \"" + SecureUrl() + "\": proxyconnect tcp: " + c.want);
  }
  EXPECT_EQ(tls_.Connections(), 0u);
}

// tinyproxy behind stunnel: the client speaks TLS to the proxy, then the request or a CONNECT, and
// for an https target TLS again inside that.
class HttpsProxyTest : public TunnelTest {
 protected:
  void SetUp() override {
    TunnelTest::SetUp();
    ASSERT_EQ(terminator_.Failure(), "");
  }

  std::string Through(const std::string& host, const std::string& password = "letmein") const {
    return "https://courier:" + password + "@" + host + ":" + std::to_string(terminator_.Port());
  }

  standin::TlsFiles proxy_files_ = pki_.Issue("proxy", {{"localhost"}, {"127.0.0.1"}});
  standin::Stunnel terminator_{dir_.Path(), proxy_files_.cert_file, proxy_files_.key_file,
                               proxy_.Port()};
};

TEST_F(HttpsProxyTest, PlainAndSecureTargets) {
  struct Case {
    const char* variable;
    std::string url;
    std::string logged;  // what tinyproxy logs for the request
    standin::Server& server;
  };
  const std::string tunnel = std::string("CONNECT ") + kName + ":" + std::to_string(tls_.Port());
  const Case cases[] = {
      {"HTTP_PROXY", Url(), "POST " + Url(), server_},
      {"HTTPS_PROXY", SecureUrl(), tunnel, tls_},
  };
  // By name (SNI and the name checked) and by address (the address checked).
  for (const std::string host : {"localhost", "127.0.0.1"}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(c.url + " through " + host);
      Set(c.variable, Through(host));
      const std::size_t before = c.server.Requests().size();
      auto answer = Send(Post(c.url, R"({"name":"nightly"})"));
      ASSERT_TRUE(answer.Ok()) << answer.Failure().Text();
      EXPECT_EQ(answer.Value().status / 100, 2);
      const auto requests = c.server.Requests();
      ASSERT_EQ(requests.size(), before + 1);
      EXPECT_EQ(requests.back().Header("Authorization"), "Bearer s3cr3t-token");
      EXPECT_FALSE(requests.back().HasHeader("Proxy-Authorization"));
    }
  }
  const std::string log = proxy_.Log();
  for (const Case& c : cases) EXPECT_NE(log.find(c.logged), std::string::npos) << log;
}

TEST_F(HttpsProxyTest, ProxyIsVerifiedLikeAServer) {
  standin::TlsFiles other = pki_.Issue("other", {{"elsewhere.test"}, {}});
  standin::Stunnel wrong_name(dir_.Path() + "/other", other.cert_file, other.key_file,
                              proxy_.Port());
  ASSERT_EQ(wrong_name.Failure(), "");
  const std::string wrong =
      "https://courier:letmein@localhost:" + std::to_string(wrong_name.Port());
  struct Case {
    std::string proxy;
    std::string authorities;
    std::string want;
  };
  const Case cases[] = {
      {wrong, pki_.CaFile(), "certificate is not valid for localhost"},
      {Through("localhost"), dir_.Path() + "/none.pem",
       "certificate signed by unknown authority (SSL_CERT_FILE " + dir_.Path() +
           "/none.pem does not exist)"},
  };
  for (const Case& c : cases) {
    Set("HTTPS_PROXY", c.proxy);
    Set("SSL_CERT_FILE", c.authorities);
    auto answer = Send(Post(SecureUrl()));
    ASSERT_FALSE(answer.Ok());
    EXPECT_EQ(answer.Failure().Text(), "Post \"" + SecureUrl() +
                                           "\": proxyconnect tcp: tls: failed to verify "
                                           "certificate: " +
                                           c.want);
    EXPECT_EQ(answer.Failure().Text().find("letmein"), std::string::npos);
  }
  EXPECT_EQ(proxy_.Log().find(std::string("CONNECT ") + kName), std::string::npos) << proxy_.Log();
  EXPECT_EQ(tls_.Connections(), 0u);
}

// microsocks resolves corvan.test from its own hosts file.
class SocksTest : public SecureTargetTest {
 protected:
  void SetUp() override {
    SecureTargetTest::SetUp();
    ASSERT_EQ(socks_.Failure(), "");
    ASSERT_EQ(locked_.Failure(), "");
  }

  standin::Microsocks socks_{dir_.Path(), "", "", ProxyHosts()};
  standin::Microsocks locked_{dir_.Path() + "/locked", "courier", "s0cks-pass", ProxyHosts()};
};

TEST_F(SocksTest, PlainAndSecureTargets) {
  for (const std::string& proxy :
       {socks_.Url("socks5h"), locked_.Url("socks5h", "courier:s0cks-pass")}) {
    for (const std::string& url : {Url(), SecureUrl()}) {
      SCOPED_TRACE(url + " through " + proxy);
      Set("HTTP_PROXY", proxy);
      Set("HTTPS_PROXY", proxy);
      auto answer = Send(Post(url, R"({"name":"nightly"})"));
      ASSERT_TRUE(answer.Ok()) << answer.Failure().Text();
      EXPECT_EQ(answer.Value().status / 100, 2);
    }
  }
  for (const standin::Server* server : {&server_, &tls_}) {
    const auto requests = server->Requests();
    ASSERT_EQ(requests.size(), 2u);
    for (const auto& r : requests) {
      // The request goes as it would directly: origin form, no proxy credentials.
      EXPECT_EQ(r.target.front(), '/');
      EXPECT_EQ(r.Header("Authorization"), "Bearer s3cr3t-token");
      EXPECT_FALSE(r.HasHeader("Proxy-Authorization"));
    }
  }
  // The proxy was given the name, and resolved it.
  for (const auto& server : {server_.Port(), tls_.Port()}) {
    const std::string connected =
        std::string("connected to ") + kName + ":" + std::to_string(server);
    EXPECT_NE(socks_.Log().find(connected), std::string::npos) << socks_.Log();
    EXPECT_NE(locked_.Log().find(connected), std::string::npos) << locked_.Log();
  }
}

TEST_F(SocksTest, AuthenticationFailures) {
  struct Case {
    std::string proxy;
    std::string want;
  };
  const Case cases[] = {
      {locked_.Url("socks5h", "courier:wrong"), "SOCKS5 proxy refused the username and password"},
      {locked_.Url("socks5h"),
       "SOCKS5 proxy requires authentication: give a username and password in the proxy URL"},
  };
  for (const Case& c : cases) {
    Set("HTTP_PROXY", c.proxy);
    auto answer = Send(Post(Url()));
    ASSERT_FALSE(answer.Ok());
    EXPECT_EQ(answer.Failure().Text(), "Post \"" + Url() + "\": proxyconnect tcp: " + c.want);
  }
  EXPECT_EQ(server_.Connections(), 0u);
}

// A SOCKS5 proxy of the test's own that accepts without authentication, records the CONNECT
// request and answers it with one reply code.
class ScriptedSocks {
 public:
  explicit ScriptedSocks(unsigned char reply) {
    thread_ = std::thread([this, reply] { Serve(reply); });
  }
  ~ScriptedSocks() { Request(); }

  std::string Url(const std::string& scheme) const {
    return scheme + "://127.0.0.1:" + std::to_string(listener_.Port());
  }
  // The CONNECT request as it arrived; the proxy serves no one after this.
  const std::string& Request() {
    shutdown(listener_.Fd(), SHUT_RDWR);
    if (thread_.joinable()) thread_.join();
    return request_;
  }

 private:
  void Serve(unsigned char reply) {
    const int c = accept(listener_.Fd(), nullptr, nullptr);
    if (c < 0) return;
    timeval limit{5, 0};
    setsockopt(c, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    char buffer[600];
    const auto take = [&](std::size_t n) { return recv(c, buffer, n, MSG_WAITALL) == ssize_t(n); };
    if (take(3) && send(c, "\x05\x00", 2, MSG_NOSIGNAL) == 2 && take(5)) {
      request_.assign(buffer, 5);
      const std::size_t rest = buffer[3] == 1   ? 5
                               : buffer[3] == 4 ? 17
                                                : static_cast<unsigned char>(buffer[4]) + 2;
      if (take(rest)) request_.append(buffer, rest);
      const char answer[] = {5, static_cast<char>(reply), 0, 1, 0, 0, 0, 0, 0, 0};
      send(c, answer, sizeof answer, MSG_NOSIGNAL);
    }
    close(c);
  }

  // Its queue holds the client until the script accepts it.
  const testing::SilentListener listener_;
  std::string request_;
  std::thread thread_;
};

TEST_F(ProxyTest, EverySocksReplyCodeInPlainWords) {
  const char* const words[] = {"general SOCKS server failure", "connection not allowed by ruleset",
                               "network unreachable",          "host unreachable",
                               "connection refused",           "TTL expired",
                               "command not supported",        "address type not supported",
                               "unknown reply code 9"};
  for (unsigned char code = 1; code <= 9; ++code) {
    ScriptedSocks proxy(code);
    Set("HTTP_PROXY", proxy.Url("socks5h"));
    auto answer = Send(Post(Url()));
    ASSERT_FALSE(answer.Ok());
    EXPECT_EQ(answer.Failure().Text(), "Post \"" + Url() +
                                           "\": proxyconnect tcp: SOCKS5 proxy refused the "
                                           "connection: " +
                                           words[code - 1]);
  }
}

// socks5h hands the proxy the name; socks5 an address (a literal here: looking a name up is the
// end-to-end tests' business, in a namespace of their own).
TEST_F(ProxyTest, SocksConnectRequestCarriesTheNameOrTheAddress) {
  const std::string port = {char(0x1f), char(0x90)};  // 8080
  struct Case {
    const char* scheme;
    const char* url;
    std::string want;
  };
  const Case cases[] = {
      {"socks5h", "http://corvan.test:8080/",
       std::string("\x05\x01\x00\x03\x0b", 5) + "corvan.test" + port},
      {"socks5", "http://192.0.2.7:8080/",
       std::string("\x05\x01\x00\x01\xc0\x00\x02\x07", 8) + port},
      {"socks5", "http://[2001:db8::7]:8080/",
       std::string("\x05\x01\x00\x04\x20\x01\x0d\xb8", 8) + std::string(11, '\0') + "\x07" + port},
  };
  for (const Case& c : cases) {
    ScriptedSocks proxy(2);
    Set("HTTP_PROXY", proxy.Url(c.scheme));
    EXPECT_FALSE(Send(Post(c.url)).Ok());
    EXPECT_EQ(proxy.Request(), c.want) << c.url;
  }
}

}  // namespace
}  // namespace corvan::net
