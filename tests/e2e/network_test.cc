// The binary on real networks and against servers nobody here wrote: nginx from the distribution
// in front of the stand-in over HTTP and HTTPS with gzip on, and a name whose first address never
// answers. Nothing leaves the machine: the names come from an /etc/hosts of the test's own.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <iterator>

#include "tests/e2e/harness.h"
#include "tests/standin/daemon.h"
#include "tests/standin/dns.h"
#include "tests/standin/nginx.h"
#include "tests/standin/silent.h"

namespace corvan::e2e {
namespace {

using namespace std::chrono_literals;

class RealServers : public ::testing::Test {
 protected:
  RealServers() : pki_(dir_.Path() + "/pki") {
    cert_ = pki_.Issue("nginx", {{"localhost"}, {"127.0.0.1"}});
  }

  // The environment for the binary to talk to server, trusting the test's authority.
  Env EnvFor(const std::string& server) const {
    Env env = fx_.ConnEnv();
    env["CORVAN_SERVER"] = server;
    env["SSL_CERT_FILE"] = pki_.CaFile();
    return env;
  }

  Fixture fx_;
  standin::TempDir dir_;
  standin::TestPki pki_;
  standin::TlsFiles cert_;
};

// nginx compresses the heartbeat's answer (200) and error pages, not an accepted event's (202).
TEST_F(RealServers, EventsAndHeartbeatsGoThroughNginxWithGzipOn) {
  const std::string pass =
      "location / { proxy_pass http://127.0.0.1:" + std::to_string(fx_.Server().Port()) + "; }";
  for (const bool tls : {false, true}) {
    const std::string what = tls ? "https" : "http";
    standin::TempDir dir;
    standin::Nginx nginx(dir.Path(), pass, tls ? &cert_ : nullptr);
    ASSERT_EQ(nginx.Failure(), "") << what << ": " << nginx.Log();
    const Env env = EnvFor(nginx.BaseUrl());
    Ran sent = fx_.Run(kEvent, env);
    EXPECT_EQ(sent.status, 0) << what << ": " << sent.err;
    EXPECT_EQ(sent.out.rfind("evt-", 0), 0u) << what << ": " << sent.out;
    Ran beat = fx_.Run({"heartbeat", "--name", "nightly-backup"}, env);
    EXPECT_EQ(beat.status, 0) << what << ": " << beat.err;
    EXPECT_EQ(beat.out, "nightly-backup ok\n") << what;
  }
  const auto requests = fx_.Server().Requests();
  ASSERT_EQ(requests.size(), 4u);
  for (const auto& r : requests) {
    EXPECT_EQ(r.Header("Authorization"), std::string("Bearer ") + Fixture::kToken);
    EXPECT_EQ(r.Header("Accept-Encoding"), "gzip");
  }
}

// nginx answers the post with 307 (an HTML page, the connection kept open, Location made absolute
// by nginx itself) and passes the repeated post on to the stand-in.
TEST_F(RealServers, EventFollowsNginxsRedirectWithItsBodyAndToken) {
  standin::TempDir dir;
  standin::Nginx nginx(dir.Path(),
                       "location = /api/v1/events { return 307 /final; }\n"
                       "location = /final { proxy_pass http://127.0.0.1:" +
                           std::to_string(fx_.Server().Port()) + "/api/v1/events; }");
  ASSERT_EQ(nginx.Failure(), "") << nginx.Log();
  Ran r = fx_.Run(kEvent, EnvFor(nginx.BaseUrl()));
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "evt-1\n");
  const auto requests = fx_.Server().Requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "POST");
  EXPECT_EQ(requests[0].Header("Authorization"), std::string("Bearer ") + Fixture::kToken);
  EXPECT_NE(requests[0].body.find(R"("title":"done")"), std::string::npos) << requests[0].body;
  const std::string access = nginx.AccessLog(2);
  EXPECT_NE(access.find("\"POST /api/v1/events HTTP/1.1\" 307"), std::string::npos) << access;
  EXPECT_NE(access.find("\"POST /final HTTP/1.1\" 202"), std::string::npos) << access;
}

// nginx sends the post to another port of its own host: the stand-in there gets the event, never
// the token.
TEST_F(RealServers, NginxsRedirectToAnotherPortLeavesTheTokenBehind) {
  standin::TempDir dir;
  standin::Nginx nginx(dir.Path(), "location = /api/v1/events { return 307 http://127.0.0.1:" +
                                       std::to_string(fx_.Server().Port()) + "/api/v1/events; }");
  ASSERT_EQ(nginx.Failure(), "") << nginx.Log();
  Ran r = fx_.Run(kEvent, EnvFor(nginx.BaseUrl()));
  EXPECT_EQ(r.status, 0) << r.err;
  const auto requests = fx_.Server().Requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "POST");
  EXPECT_FALSE(requests[0].HasHeader("Authorization"));
  EXPECT_NE(requests[0].body.find(R"("title":"done")"), std::string::npos) << requests[0].body;
}

TEST_F(RealServers, LargeCompressedErrorPageShowsTheStatus) {
  standin::TempDir dir;
  std::filesystem::create_directories(dir.Path() + "/www");
  standin::WriteFile(dir.Path() + "/www/404.html",
                     "<html><body>" + std::string(2 << 20, 'x') + "</body></html>\n");
  standin::Nginx nginx(dir.Path(), "root " + dir.Path() +
                                       "/www;\nerror_page 404 /404.html;\n"
                                       "location / { return 404; }\nlocation = /404.html { }");
  ASSERT_EQ(nginx.Failure(), "") << nginx.Log();
  Ran r = fx_.Run(kEvent, EnvFor(nginx.BaseUrl()));
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "server returned 404: 404 Not Found\n");
}

TEST_F(RealServers, CertificateAndProtocolMistakesAreRefusedInPlainWords) {
  // Issued to "localhost" in its Common Name, with no subjectAltName at all.
  const standin::TlsFiles common_name_only = pki_.Issue("localhost", {{}, {}});
  struct Case {
    const char* name;
    const standin::TlsFiles* tls;
    std::string scheme;  // what the binary is told to speak
    std::string host;
    std::string want;  // after `sending event: Post "URL": `
  };
  const Case cases[] = {
      {"https to a plain HTTP server", nullptr, "https", "127.0.0.1",
       "server gave HTTP response to HTTPS client"},
      {"name only in the Common Name", &common_name_only, "https", "localhost",
       "tls: failed to verify certificate: certificate names its host only in the legacy Common "
       "Name field; it needs a subjectAltName"},
  };
  for (const Case& c : cases) {
    standin::TempDir dir;
    standin::Nginx nginx(dir.Path(), "location / { return 202 '{}'; }", c.tls);
    ASSERT_EQ(nginx.Failure(), "") << c.name << ": " << nginx.Log();
    const std::string base = c.scheme + "://" + c.host + ":" + std::to_string(nginx.Port());
    const std::string url = base + "/api/v1/events";
    Ran r = fx_.Run(kEvent, EnvFor(base));
    EXPECT_EQ(r.status, 1) << c.name;
    EXPECT_EQ(r.err, "sending event: Post \"" + url + "\": " + c.want + "\n") << c.name;
  }
}

// Names as the world writes them: fully qualified, and international. nginx sees the Host header
// as written but for an international name's ASCII form, and SNI without the final dot. Only
// /etc/hosts knows the names (the ASCII form); the name server, named with a search domain, is
// never asked.
TEST_F(RealServers, FullyQualifiedAndInternationalNamesReachNginx) {
  constexpr const char* kAscii = "xn--bcher-kva.corvan.test";
  const standin::TlsFiles cert = pki_.Issue("names", {{"corvan.test", kAscii}, {}});
  standin::TempDir dir;
  standin::Nginx nginx(
      dir.Path(),
      "location / { proxy_pass http://127.0.0.1:" + std::to_string(fx_.Server().Port()) + "; }",
      &cert);
  ASSERT_EQ(nginx.Failure(), "") << nginx.Log();
  const auto dns = standin::NameServerOnLoopback({});
  ASSERT_NE(dns, nullptr);
  const std::string port = std::to_string(nginx.Port());
  struct Case {
    std::string host;  // in the server URL
    std::string want_host;
    std::string want_sni;
  };
  const Case cases[] = {
      {"corvan.test.", "corvan.test.", "corvan.test"},
      {"bücher.corvan.test", kAscii, kAscii},
      {"Bücher.corvan.test.", std::string(kAscii) + ".", kAscii},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.host);
    Ran r = fx_.RunWithNames(kEvent, EnvFor("https://" + c.host + ":" + port),
                             standin::LoopbackHosts({"corvan.test", kAscii}), dns->Address(),
                             "corvan.test");
    EXPECT_EQ(r.status, 0) << r.err;
  }
  const std::string log = nginx.AccessLog(std::size(cases));
  for (const Case& c : cases) {
    const std::string want = "host=\"" + c.want_host + ":" + port + "\" sni=\"" + c.want_sni + "\"";
    EXPECT_NE(log.find(want), std::string::npos) << want << "\n" << log;
  }
  EXPECT_EQ(dns->Questions(), std::vector<std::string>{});
}

TEST(Zones, ZonedIPv6AddressIsReachedAndKeptOutOfTheHostHeader) {
  standin::Options server;
  server.host = "::1";
  Fixture fx(server);
  ASSERT_EQ(fx.Server().Failure(), "");
  const std::string port = std::to_string(fx.Server().Port());
  Env env = fx.ConnEnv();
  env["CORVAN_SERVER"] = "http://[::1%25lo]:" + port;
  Ran r = fx.Run(kEvent, env);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "evt-1\n");
  EXPECT_EQ(fx.Server().Requests().at(0).Header("Host"), "[::1]:" + port);
}

TEST(AddressFallback, NameWhoseFirstAddressNeverAnswersReachesTheNext) {
  Fixture fx;
  const uint16_t port = fx.Server().Port();
  const standin::SilentListener black_hole(true, "::1", port);
  ASSERT_TRUE(black_hole.Ok()) << "no black hole on [::1]:" << port;
  Env env = fx.ConnEnv();
  env["CORVAN_SERVER"] = "http://corvan.test:" + std::to_string(port);
  // The resolver puts ::1 before 127.0.0.1 (RFC 6724): the black hole is tried first.
  Ran r = fx.RunWithNames(kEvent, env, "::1 corvan.test\n127.0.0.1 corvan.test\n", "127.0.0.1");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "evt-1\n");
  // Not before the first attempt had its while; far sooner than the 10 s connection bound.
  EXPECT_GE(r.took, 250ms);
  EXPECT_LT(r.took, 3s);
}

}  // namespace
}  // namespace corvan::e2e
