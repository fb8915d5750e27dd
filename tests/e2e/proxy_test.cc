// The binary through real proxies (tinyproxy, tinyproxy behind stunnel, microsocks), each run in a
// private mount namespace with its own /etc/hosts and a resolv.conf naming only a loopback name
// server that keeps what it is asked: the server's name, corvan.test, resolves only where a test
// says so, and no query leaves the machine.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <utility>

#include "tests/e2e/harness.h"
#include "tests/standin/daemon.h"
#include "tests/standin/dns.h"

namespace corvan::e2e {
namespace {

constexpr const char* kName = "corvan.test";
// An international name under it, and its ASCII form, which alone the proxies' /etc/hosts knows.
constexpr const char* kInternational = "bücher.corvan.test";
constexpr const char* kAscii = "xn--bcher-kva.corvan.test";
const std::vector<std::string> kHeartbeat = {"heartbeat", "--name", "nightly"};

class ThroughProxies : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(dns_, nullptr) << "no loopback port 53 for the name server";
    ASSERT_EQ(fx_.Server().Failure(), "");
    ASSERT_EQ(secure_.Failure(), "");
  }

  std::string PlainUrl() {
    return std::string("http://") + kName + ":" + std::to_string(fx_.Server().Port());
  }
  std::string SecureUrl() const {
    return std::string("https://") + kName + ":" + std::to_string(secure_.Port());
  }

  Env EnvFor(const std::string& server, const Env& proxies) {
    Env env = fx_.BaseEnv();
    env["CORVAN_SERVER"] = server;
    env["CORVAN_TOKEN"] = Fixture::kToken;
    env["SSL_CERT_FILE"] = pki_.CaFile();
    env.insert(proxies.begin(), proxies.end());
    return env;
  }

  // The binary, resolving only the names given (and localhost).
  Ran Run(const std::vector<std::string>& args, const Env& env,
          const std::vector<std::string>& names) {
    return fx_.RunWithNames(args, env, standin::LoopbackHosts(names), dns_->Address());
  }

  Fixture fx_;
  standin::TempDir dir_;
  standin::TestPki pki_{dir_.Path()};
  standin::TlsFiles server_files_ = pki_.Issue("server", {{kName, kAscii}, {"127.0.0.1"}});
  standin::TlsFiles proxy_files_ = pki_.Issue("proxy", {{"localhost"}, {"127.0.0.1"}});
  standin::Server secure_{{"127.0.0.1", 0, server_files_.cert_file, server_files_.key_file}};
  // Never answers for the server's name, and keeps every question.
  std::unique_ptr<standin::DnsServer> dns_ =
      standin::NameServerOnLoopback({{kName, {.silent = true}}});
  std::size_t asked_ = 0;  // questions already counted

  // The questions that arrived since the last call.
  std::size_t NewQuestions() {
    const std::size_t asked = dns_->Questions().size();
    return asked - std::exchange(asked_, asked);
  }
};

void ExpectDelivered(const Ran& r, const std::vector<std::string>& args,
                     const standin::Server& server, std::size_t before) {
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out,
            args == kHeartbeat ? "nightly ok\n" : "evt-" + std::to_string(before + 1) + "\n");
  const auto requests = server.Requests();
  ASSERT_EQ(requests.size(), before + 1);
  EXPECT_EQ(requests.back().Header("Authorization"), std::string("Bearer ") + Fixture::kToken);
  EXPECT_FALSE(requests.back().HasHeader("Proxy-Authorization"));
}

// The client never resolves corvan.test: the http(s) proxies and socks5h hand the proxy the name.
// Events go through every kind of proxy to both servers; the heartbeat, whose client is made the
// same way, through one.
TEST_F(ThroughProxies, EveryKindOfProxy) {
  const std::string hosts = standin::LoopbackHosts({kName});
  const standin::LockedProxies locked_proxies(dir_.Path(), proxy_files_, hosts);
  ASSERT_EQ(locked_proxies.Failure(), "");
  const standin::Tinyproxy& tinyproxy = locked_proxies.http;
  const standin::Microsocks& locked = locked_proxies.socks;
  const standin::Microsocks open(dir_.Path() + "/socks", "", "", hosts);
  ASSERT_EQ(open.Failure(), "");

  const std::string proxies[] = {
      "http://courier:letmein@127.0.0.1:" + std::to_string(tinyproxy.Port()),
      "https://courier:letmein@localhost:" + std::to_string(locked_proxies.https.Port()),
      open.Url("socks5h"),
      locked.Url("socks5h", "courier:s0cks-pass"),
  };
  for (const auto& proxy : proxies) {
    for (const auto* server : {&fx_.Server(), &secure_}) {
      const std::string url = server == &secure_ ? SecureUrl() : PlainUrl();
      SCOPED_TRACE("event to " + url + " through " + proxy);
      const std::size_t before = server->Requests().size();
      const Ran r = Run(kEvent, EnvFor(url, {{"HTTP_PROXY", proxy}, {"HTTPS_PROXY", proxy}}), {});
      ExpectDelivered(r, kEvent, *server, before);
    }
  }
  const std::size_t before = fx_.Server().Requests().size();
  ExpectDelivered(Run(kHeartbeat, EnvFor(PlainUrl(), {{"HTTP_PROXY", proxies[0]}}), {}), kHeartbeat,
                  fx_.Server(), before);
  EXPECT_EQ(NewQuestions(), 0);
  const std::string log = tinyproxy.Log();
  EXPECT_NE(log.find("POST " + PlainUrl() + "/api/v1/events"), std::string::npos) << log;
  EXPECT_NE(log.find("POST " + PlainUrl() + "/api/v1/heartbeat"), std::string::npos) << log;
  EXPECT_NE(log.find(std::string("CONNECT ") + kName), std::string::npos) << log;
  for (const auto* socks : {&open, &locked}) {
    for (const auto* server : {&fx_.Server(), &secure_}) {
      const std::string connected =
          std::string("connected to ") + kName + ":" + std::to_string(server->Port());
      EXPECT_NE(socks->Log().find(connected), std::string::npos) << socks->Log();
    }
  }
}

// An international name reaches the proxy in its ASCII form: tinyproxy's CONNECT line, the name
// microsocks connects to, and the Host header behind them; a proxy's own is looked up in that form.
TEST_F(ThroughProxies, InternationalNameGoesInItsAsciiForm) {
  const std::string hosts = standin::LoopbackHosts({kAscii});
  standin::Tinyproxy tinyproxy(dir_.Path() + "/tinyproxy", "", "", hosts);
  ASSERT_EQ(tinyproxy.Failure(), "");
  standin::Microsocks socks(dir_.Path() + "/socks", "", "", hosts);
  ASSERT_EQ(socks.Failure(), "");
  const std::string port = std::to_string(secure_.Port());
  for (const std::string& proxy : {tinyproxy.Url(), socks.Url("socks5h")}) {
    SCOPED_TRACE(proxy);
    const std::string url = std::string("https://") + kInternational + ":" + port;
    ExpectDelivered(Run(kEvent, EnvFor(url, {{"HTTPS_PROXY", proxy}}), {}), kEvent, secure_,
                    secure_.Requests().size());
    EXPECT_EQ(secure_.Requests().back().Header("Host"), std::string(kAscii) + ":" + port);
  }
  // The proxy's own international name is looked up in its ASCII form, which alone the client's
  // /etc/hosts knows.
  const std::string named_proxy =
      std::string("http://") + kInternational + ":" + std::to_string(tinyproxy.Port());
  ExpectDelivered(Run(kEvent,
                      EnvFor(std::string("https://") + kInternational + ":" + port,
                             {{"HTTPS_PROXY", named_proxy}}),
                      {kAscii}),
                  kEvent, secure_, secure_.Requests().size());
  const std::string target = std::string(kAscii) + ":" + port;
  EXPECT_NE(tinyproxy.Log().find("CONNECT " + target), std::string::npos) << tinyproxy.Log();
  EXPECT_NE(socks.Log().find("connected to " + target), std::string::npos) << socks.Log();
  EXPECT_EQ(NewQuestions(), 0);
}

// socks5 resolves the name here and hands the proxy an address; a proxy that could not resolve
// the name itself still connects.
TEST_F(ThroughProxies, Socks5ResolvesOnThisMachine) {
  standin::Microsocks socks(dir_.Path(), "", "", standin::LoopbackHosts({}));
  ASSERT_EQ(socks.Failure(), "");
  const Env proxies = {{"HTTP_PROXY", socks.Url("socks5")}, {"HTTPS_PROXY", socks.Url("socks5")}};
  for (const auto* server : {&fx_.Server(), &secure_}) {
    const std::string url = server == &secure_ ? SecureUrl() : PlainUrl();
    SCOPED_TRACE(url);
    ExpectDelivered(Run(kEvent, EnvFor(url, proxies), {kName}), kEvent, *server,
                    server->Requests().size());
    EXPECT_NE(socks.Log().find("connected to 127.0.0.1:" + std::to_string(server->Port())),
              std::string::npos)
        << socks.Log();
  }
  EXPECT_EQ(socks.Log().find(kName), std::string::npos) << socks.Log();
  EXPECT_EQ(NewQuestions(), 0);

  // Where this machine cannot resolve the name, nothing reaches the proxy.
  const std::string log = socks.Log();
  const Ran r = Run(kEvent, EnvFor(PlainUrl(), proxies), {});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err.rfind("sending event: Post \"" + PlainUrl() +
                            "/api/v1/events\": dial tcp: lookup corvan.test: ",
                        0),
            0u)
      << r.err;
  EXPECT_GE(NewQuestions(), 1);
  EXPECT_EQ(socks.Log(), log);
}

// The variables as the process has them reach the choice of the proxy, and the choice is what the
// binary does: direct, through the proxy, or refused with nothing sent. The rule itself, case by
// case, is tested in src/net/proxy_test.cc.
TEST_F(ThroughProxies, LoopbackGoesDirectAndCgiDistrustsHttpProxy) {
  standin::Tinyproxy proxy(dir_.Path(), "", "", standin::LoopbackHosts({kName}));
  ASSERT_EQ(proxy.Failure(), "");
  const std::string at = proxy.Url();
  const std::string port = std::to_string(fx_.Server().Port());

  enum class Way { kDirect, kProxied, kRefused };
  struct Case {
    const char* name;
    Env env;
    std::string server;
    const standin::Server* reached;
    Way way;
  };
  const Case cases[] = {
      {"name", {{"HTTP_PROXY", at}}, PlainUrl(), &fx_.Server(), Way::kProxied},
      {"loopback address",
       {{"HTTP_PROXY", at}},
       "http://127.0.0.1:" + port,
       &fx_.Server(),
       Way::kDirect},
      {"localhost", {{"http_proxy", at}}, "http://localhost:" + port, &fx_.Server(), Way::kDirect},
      {"unspecified address",
       {{"HTTP_PROXY", at}},
       "http://0.0.0.0:" + port,
       &fx_.Server(),
       Way::kDirect},
      {"unspecified address in short",
       {{"HTTP_PROXY", at}},
       "http://0:" + port,
       &fx_.Server(),
       Way::kDirect},
      {"NO_PROXY names it",
       {{"HTTP_PROXY", at}, {"NO_PROXY", kName}},
       PlainUrl(),
       &fx_.Server(),
       Way::kDirect},
      {"NO_PROXY names its ASCII form",
       {{"HTTP_PROXY", at}, {"NO_PROXY", kAscii}},
       std::string("http://") + kInternational + ":" + port,
       &fx_.Server(),
       Way::kDirect},
      {"CGI, HTTP_PROXY",
       {{"REQUEST_METHOD", "POST"}, {"HTTP_PROXY", at}},
       PlainUrl(),
       nullptr,
       Way::kRefused},
      {"CGI, http_proxy",
       {{"REQUEST_METHOD", "GET"}, {"http_proxy", at}},
       PlainUrl(),
       &fx_.Server(),
       Way::kProxied},
      {"CGI, HTTPS_PROXY",
       {{"REQUEST_METHOD", "GET"}, {"HTTPS_PROXY", at}},
       SecureUrl(),
       &secure_,
       Way::kProxied},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string log = proxy.Log();
    const std::size_t before = c.reached ? c.reached->Requests().size() : 0;
    const std::size_t connections = fx_.Server().Connections() + secure_.Connections();
    const Ran r = Run(kEvent, EnvFor(c.server, c.env), {kName, kAscii});
    const std::string seen = proxy.Log().substr(log.size());
    if (c.way == Way::kRefused) {
      EXPECT_EQ(r.status, 1);
      EXPECT_EQ(r.err, "sending event: Post \"" + c.server +
                           "/api/v1/events\": refusing to use HTTP_PROXY under CGI "
                           "(REQUEST_METHOD is set): a web client's Proxy header can set it\n");
      EXPECT_EQ(fx_.Server().Connections() + secure_.Connections(), connections);
    } else {
      EXPECT_EQ(r.status, 0) << r.err;
    }
    EXPECT_EQ(seen.find("Connect (file descriptor") != std::string::npos, c.way == Way::kProxied)
        << seen;
    if (c.reached != nullptr && c.way != Way::kRefused) {
      ASSERT_EQ(c.reached->Requests().size(), before + 1);
      // tinyproxy marks what it forwards; a tunnel carries the request untouched.
      EXPECT_EQ(c.reached->Requests().back().HasHeader("Via"),
                c.way == Way::kProxied && c.reached != &secure_);
    }
  }
  EXPECT_EQ(NewQuestions(), 0);
}

}  // namespace
}  // namespace corvan::e2e
