// What the binary makes of a handshake beyond the certificate chain: the OCSP response a server
// staples (from the stand-in, with responses of chosen times and signers, and from nginx), and a
// server that demands a client certificate, refusing at a moment of its own choosing.
#include <gtest/gtest.h>

#include <memory>

#include "tests/e2e/harness.h"
#include "tests/standin/daemon.h"
#include "tests/standin/nginx.h"

namespace corvan::e2e {
namespace {

using namespace std::chrono_literals;
using standin::TestPki;
using CertStatus = TestPki::CertStatus;
using Refusal = standin::CertificateDemand::Refusal;

constexpr const char* kRevoked =
    "tls: failed to verify certificate: certificate is revoked, according to the server's stapled "
    "OCSP response\n";
// Only the front of the message: the reason follows from the case, so "missing\n" gives a line
// that ends in "and the server's is missing".
constexpr const char* kMustStaple =
    "tls: failed to verify certificate: certificate demands a good, current stapled OCSP response "
    "(must-staple), and the server's is ";
// Also a front part, to which each case adds how the refusal showed itself to the client.
constexpr const char* kAsked =
    "the server asked for a client certificate, which corvan-send does not send: ";

// gtest builds a fresh object for every TEST_F, so each test has its own directory, authorities
// and certificates, and no test sees another's files.
class Handshake : public ::testing::Test {
 protected:
  Env EnvFor(const std::string& server) const {
    Env env = fx_.BaseEnv();
    env["CORVAN_SERVER"] = server;
    env["CORVAN_TOKEN"] = Fixture::kToken;
    env["SSL_CERT_FILE"] = pki_.CaFile();
    return env;
  }

  // Port 0 lets the system pick a free port, so callers must take the address from BaseUrl(). An
  // empty staple means the server staples nothing.
  static std::unique_ptr<standin::Server> Stapling(const standin::TlsFiles& files,
                                                   std::string staple) {
    standin::Options options{"127.0.0.1", 0, files.cert_file, files.key_file};
    options.ocsp_staple = std::move(staple);
    return std::make_unique<standin::Server>(options);
  }

  Fixture fx_;
  // The order of these members matters, since they are built from top to bottom: the authorities
  // write below dir_, subordinate_ takes a pointer to pki_, and pki_ issues the certificates.
  // Destruction runs the other way, so the directory outlives everything that lies in it.
  standin::TempDir dir_;
  TestPki pki_{dir_.Path() + "/pki"};
  TestPki other_{dir_.Path() + "/other", "other authority"};
  TestPki subordinate_{dir_.Path() + "/subordinate", "subordinate authority", &pki_};
  standin::TlsFiles leaf_ = pki_.Issue("server", {{"localhost"}, {"127.0.0.1"}});
  // The last value is what makes this certificate demand a staple. leaf_ leaves it at its default,
  // and so gets through with a staple that is out of date or unknown where this one is refused.
  standin::TlsFiles must_staple_ =
      pki_.Issue("must-staple", {{"localhost"}, {"127.0.0.1"}, -1h, 24h, false, true});
};

TEST_F(Handshake, StapledRevocationRefusedBeforeTheRequestOtherStaplesIgnored) {
  // Has the same issuer and names as leaf_, so a staple about it carries a good signature and
  // differs only in the certificate it speaks of.
  const standin::TlsFiles neighbour = pki_.Issue("neighbour", {{"localhost"}, {"127.0.0.1"}});
  // Both times are offsets from now, negative for the past: revoked(-1h, -4min) was issued an hour
  // ago and ran out four minutes ago. The signer stays at its default, the issuer itself.
  const auto revoked = [](std::chrono::seconds this_update, std::chrono::seconds next_update) {
    return TestPki::Ocsp{CertStatus::kRevoked, this_update, next_update};
  };
  // What refused holds depends on the leaf: the full kRevoked for leaf_, but only the closing
  // words for must_staple_, to which the loop puts kMustStaple in front.
  struct Case {
    const char* name;
    const standin::TlsFiles* leaf;
    std::string staple;   // empty: none
    const char* refused;  // the error's end, or null when the event goes through
  } cases[] = {
      {"good", &leaf_, pki_.OcspResponse(leaf_.cert_file, {}), nullptr},
      {"revoked", &leaf_, pki_.OcspResponse(leaf_.cert_file, revoked(-1h, 1h)), kRevoked},
      // Within the five minutes' leeway on either side.
      {"revoked, next update just past", &leaf_,
       pki_.OcspResponse(leaf_.cert_file, revoked(-1h, -4min)), kRevoked},
      {"revoked, issued just ahead of our clock", &leaf_,
       pki_.OcspResponse(leaf_.cert_file, revoked(4min, 1h)), kRevoked},
      // Its issuer's word that it is revoked stays true, however old.
      {"revoked, out of date", &leaf_, pki_.OcspResponse(leaf_.cert_file, revoked(-2h, -6min)),
       kRevoked},
      {"revoked, not yet valid", &leaf_, pki_.OcspResponse(leaf_.cert_file, revoked(6min, 2h)),
       kRevoked},
      {"revoked, out of date and signed by another authority", &leaf_,
       pki_.OcspResponse(leaf_.cert_file, {CertStatus::kRevoked, -2h, -1h, &other_}), nullptr},
      {"revoked, signed by the issuer's delegated responder", &leaf_,
       pki_.OcspResponse(leaf_.cert_file, {CertStatus::kRevoked, -1h, 1h, nullptr, true}),
       kRevoked},
      {"revoked, signed by another authority", &leaf_,
       pki_.OcspResponse(leaf_.cert_file, {CertStatus::kRevoked, -1h, 1h, &other_}), nullptr},
      // Trusted through the issuer, but not for OCSP: only the issuer's own word or its
      // delegate's counts.
      {"revoked, signed by an authority the issuer certified", &leaf_,
       pki_.OcspResponse(leaf_.cert_file, {CertStatus::kRevoked, -1h, 1h, &subordinate_}), nullptr},
      {"revoked, about another certificate", &leaf_,
       pki_.OcspResponse(neighbour.cert_file, revoked(-1h, 1h)), nullptr},
      {"unknown", &leaf_, pki_.OcspResponse(leaf_.cert_file, {CertStatus::kUnknown}), nullptr},
      {"not a response", &leaf_, "not DER", nullptr},
      {"must-staple, good", &must_staple_, pki_.OcspResponse(must_staple_.cert_file, {}), nullptr},
      {"must-staple, none", &must_staple_, "", "missing\n"},
      {"must-staple, out of date", &must_staple_,
       pki_.OcspResponse(must_staple_.cert_file, {CertStatus::kGood, -2h, -1h}), "out of date\n"},
      // Without a next update, current for a day after its this update.
      {"must-staple, good without a next update, an hour old", &must_staple_,
       pki_.OcspResponse(must_staple_.cert_file, {CertStatus::kGood, -1h, std::nullopt}), nullptr},
      {"must-staple, good without a next update, two days old", &must_staple_,
       pki_.OcspResponse(must_staple_.cert_file, {CertStatus::kGood, -48h, std::nullopt}),
       "out of date\n"},
      {"good without a next update, two days old", &leaf_,
       pki_.OcspResponse(leaf_.cert_file, {CertStatus::kGood, -48h, std::nullopt}), nullptr},
      {"must-staple, signed by another authority", &must_staple_,
       pki_.OcspResponse(must_staple_.cert_file, {CertStatus::kGood, -1h, 1h, &other_}),
       "unverifiable\n"},
      {"must-staple, unknown", &must_staple_,
       pki_.OcspResponse(must_staple_.cert_file, {CertStatus::kUnknown}), "of unknown status\n"},
  };
  for (const Case& c : cases) {
    // A new server for each case, so the counts of connections and requests below start at zero
    // and belong to this case alone.
    const auto server = Stapling(*c.leaf, c.staple);
    // A server that did not start would make the run fail too, for a reason that has nothing to do
    // with staples.
    ASSERT_EQ(server->Failure(), "") << c.name;
    const Ran sent = fx_.Run(kEvent, EnvFor(server->BaseUrl()));
    // An ignored staple must leave no trace on the outcome: the run succeeds and the event arrives
    // once.
    if (c.refused == nullptr) {
      EXPECT_EQ(sent.status, 0) << c.name << ": " << sent.err;
      EXPECT_EQ(server->Requests().size(), 1u) << c.name;
      continue;
    }
    // For "must-staple, out of date" this gives kMustStaple followed by "out of date\n"; for
    // "revoked" it is kRevoked unchanged.
    const std::string want =
        c.leaf == &must_staple_ ? std::string(kMustStaple) + c.refused : std::string(c.refused);
    EXPECT_EQ(sent.status, 1) << c.name;
    EXPECT_TRUE(sent.err.ends_with(want)) << c.name << ": " << sent.err;
    // Refused before the request, and the token with it, was written.
    EXPECT_EQ(server->Connections(), 1u) << c.name;
    // Together with the single connection this shows that the client did reach the server, gave up
    // during the handshake and did not try again.
    EXPECT_TRUE(server->Requests().empty()) << c.name;
  }
}

TEST_F(Handshake, TraceShowsTheStaple) {
  const auto server = Stapling(leaf_, pki_.OcspResponse(leaf_.cert_file, {}));
  Env env = EnvFor(server->BaseUrl());
  env["CORVAN_SEND_TRACE"] = "1";
  const Ran sent = fx_.Run(kEvent, env);
  EXPECT_EQ(sent.status, 0) << sent.err;
  // The trace shares standard error with the error messages, so the text is searched for anywhere
  // in it, and success is judged by the status.
  EXPECT_NE(sent.err.find("tls server stapled OCSP response: good"), std::string::npos) << sent.err;
}

// The proxy's certificate is checked against its staple as the server's is, before the CONNECT.
TEST_F(Handshake, ProxyWithAStapledRevocationIsRefused) {
  const auto proxy =
      Stapling(leaf_, pki_.OcspResponse(leaf_.cert_file, {CertStatus::kRevoked, -1h, 1h}));
  Env env = EnvFor("https://corvan.test:8443");
  env["HTTPS_PROXY"] = proxy->BaseUrl();
  // corvan.test is no loopback name, so the proxy is used; no name is looked up beyond the hosts.
  const Ran sent =
      fx_.RunWithNames(kEvent, env, standin::LoopbackHosts({"corvan.test"}), "127.0.0.1");
  EXPECT_EQ(sent.status, 1);
  EXPECT_TRUE(sent.err.ends_with(
      "proxyconnect tcp: tls: failed to verify certificate: certificate is revoked, according to "
      "the proxy's stapled OCSP response\n"))
      << sent.err;
  // A CONNECT would be a request like any other, so an empty list shows that the proxy was not
  // even told the target.
  EXPECT_TRUE(proxy->Requests().empty());
}

// nginx staples the response it is given in a file.
TEST_F(Handshake, NginxStaple) {
  struct Case {
    const char* name;
    CertStatus status;
    bool refused;
  } cases[] = {{"good", CertStatus::kGood, false}, {"revoked", CertStatus::kRevoked, true}};
  for (const Case& c : cases) {
    standin::TempDir dir;
    const std::string staple = dir.Path() + "/staple.der";
    // Written before nginx is started, because its configuration names this file.
    standin::WriteFile(staple, pki_.OcspResponse(leaf_.cert_file, {c.status}));
    // The raw string opens with the semicolon that ends ssl_trusted_certificate, then adds a
    // location that answers with a fixed id. That id in the output shows that the good case got
    // its answer from nginx.
    standin::Nginx nginx(dir.Path() + "/nginx",
                         "ssl_stapling on;\nssl_stapling_file " + staple +
                             ";\nssl_trusted_certificate " + pki_.CaFile() +
                             R"(;
location / { default_type application/json; return 202 '{"id":"evt-nginx"}'; })",
                         &leaf_);
    ASSERT_EQ(nginx.Failure(), "") << c.name << ": " << nginx.Log();
    const Ran sent = fx_.Run(kEvent, EnvFor(nginx.BaseUrl()));
    if (c.refused) {
      EXPECT_EQ(sent.status, 1) << c.name;
      EXPECT_TRUE(sent.err.ends_with(kRevoked)) << c.name << ": " << sent.err;
    } else {
      EXPECT_EQ(sent.status, 0) << c.name << ": " << sent.err;
      EXPECT_EQ(sent.out, "evt-nginx\n") << c.name;
    }
  }
}

// The refusal may reach the client as an alert, a reset or a plain close, before or after the
// request is written. Each cause differs, but the line must still lead with the demand for a
// certificate.
TEST_F(Handshake, ServerDemandingAClientCertificateIsNamed) {
  struct Case {
    const char* name;
    Refusal refusal;
    const char* cause;
  } cases[] = {
      {"alert after the request", Refusal::kAlertAfterRequest,
       "awaiting response headers: tlsv13 alert certificate required\n"},
      {"reset after the request", Refusal::kResetAfterRequest,
       "awaiting response headers: connection reset by peer\n"},
      {"close after the request", Refusal::kCloseAfterRequest,
       "server closed the connection without an answer\n"},
      {"alert then reset, in the handshake", Refusal::kAlertThenReset,
       "tls: handshake failed: sslv3 alert handshake failure\n"},
  };
  for (const Case& c : cases) {
    const standin::CertificateDemand server(leaf_, c.refusal);
    const Ran sent = fx_.Run(kEvent, EnvFor(server.BaseUrl()));
    EXPECT_EQ(sent.status, 1) << c.name;
    EXPECT_TRUE(sent.err.ends_with(std::string(kAsked) + c.cause)) << c.name << ": " << sent.err;
    // Far below the time allowed for a whole exchange, so a client that sat waiting for an answer
    // after the refusal would fail here.
    EXPECT_LT(sent.took, 5s) << c.name;
    // One refusal means one attempt: the client does not connect again after being turned away.
    EXPECT_EQ(server.Refused(), 1) << c.name;
  }
}

// Whatever follows the first byte of an answer is about the answer, not the certificate.
TEST_F(Handshake, ServerAskingForAnOptionalCertificateIsAnswered) {
  standin::Options options{"127.0.0.1", 0, leaf_.cert_file, leaf_.key_file};
  // The server asks but goes on without a certificate, so the request by itself is no ground for
  // an error.
  options.ask_client_certificate = true;
  standin::Server server(options);
  ASSERT_EQ(server.Failure(), "");
  const Ran sent = fx_.Run(kEvent, EnvFor(server.BaseUrl()));
  EXPECT_EQ(sent.status, 0) << sent.err;
  EXPECT_EQ(server.Requests().size(), 1u);

  standin::Answer cut;
  cut.fault = standin::Fault::kRaw;
  // Breaks off inside a header's name. The client was asked for a certificate on this connection
  // too, yet the answer had begun, so the error must speak of the cut answer alone.
  cut.raw = "HTTP/1.1 202 Accepted\r\nContent-";
  server.Script({cut});
  const Ran cut_short = fx_.Run(kEvent, EnvFor(server.BaseUrl()));
  EXPECT_EQ(cut_short.status, 1);
  EXPECT_TRUE(cut_short.err.ends_with(": answer cut short: the server closed the connection\n"))
      << cut_short.err;
  EXPECT_EQ(cut_short.err.find("client certificate"), std::string::npos) << cut_short.err;
}

}  // namespace
}  // namespace corvan::e2e
