#include <memory>

#include <gtest/gtest.h>

#include "net/http.h"
#include "tests/fixtures/net_fixture.h"
#include "tests/standin/standin.h"

namespace corvan::net {
namespace {

using standin::TestPki;
using testing::ClientTest;
using testing::Clock;
using testing::Post;
using testing::Since;

// One authority and its certificates for the whole suite: making them is the slow part.
struct Pki {
  // Declared before pki, which is built from its path: members are initialised in this order and
  // destroyed in reverse, so the directory outlives what uses it.
  standin::TempDir dir;
  TestPki pki{dir.Path()};
  standin::TlsFiles good = pki.Issue("good", {{"localhost"}, {"127.0.0.1", "::1"}});
  // Names neither localhost nor any address, so the one certificate serves both the WrongName and
  // the WrongAddress case.
  standin::TlsFiles wrong_name = pki.Issue("wrong-name", {{"elsewhere.example"}, {}});
  // Issued to "localhost" in its Common Name, with no subjectAltName at all.
  standin::TlsFiles common_name_only = pki.Issue("localhost", {{}, {}});
  // The validity window lies wholly in the past, from 48 to 24 hours ago, while names and
  // authority are right: only the date is left to refuse.
  standin::TlsFiles expired = pki.Issue(
      "expired", {{"localhost"}, {"127.0.0.1"}, std::chrono::hours(-48), std::chrono::hours(-24)});
  standin::TlsFiles self_signed = pki.Issue(
      "self-signed",
      {{"localhost"}, {"127.0.0.1"}, std::chrono::hours(-1), std::chrono::hours(24), true});
};

class TlsTest : public ClientTest {
 protected:
  // GoogleTest calls this once per suite, and RefusedCertificateTest is a suite of its own that
  // inherits it, so each of the two builds and drops its own Pki.
  static void SetUpTestSuite() { pki_ = std::make_unique<Pki>(); }
  static void TearDownTestSuite() { pki_.reset(); }

  static std::unique_ptr<standin::Server> Serve(const standin::TlsFiles& files) {
    standin::Options options;
    options.cert_file = files.cert_file;
    options.key_file = files.key_file;
    options.lenient = true;  // the bodies here are the layer's own, not events
    auto server = std::make_unique<standin::Server>(options);
    // EXPECT rather than ASSERT, since ASSERT needs a function returning void; after a failed
    // start the caller still gets the server.
    EXPECT_EQ(server->Failure(), "");
    return server;
  }

  // The host is the caller's choice because it is what the certificate gets checked against; the
  // same server can be reached under several names.
  static std::string At(const standin::Server& server, const std::string& host) {
    return "https://" + host + ":" + std::to_string(server.Port()) + "/api/v1/events";
  }

  void TrustTestAuthority() { Set("SSL_CERT_FILE", pki_->pki.CaFile()); }

  static std::unique_ptr<Pki> pki_;
};

std::unique_ptr<Pki> TlsTest::pki_;

TEST_F(TlsTest, TrustedCertificateByNameAndAddress) {
  TrustTestAuthority();
  auto server = Serve(pki_->good);
  for (const char* host : {"127.0.0.1", "localhost"}) {
    auto answer = Send(Post(At(*server, host)));
    ASSERT_TRUE(answer.Ok()) << host << ": " << answer.Failure().Text();
    EXPECT_EQ(answer.Value().status, 202) << host;
  }
  const auto requests = server->Requests();
  // Stops the test here if a request is missing, as the indexing below would run past the end.
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].Header("Authorization"), "Bearer s3cr3t-token");
  EXPECT_EQ(requests[0].body, R"({"title":"disk full"})");
}

struct RefusedCase {
  const char* name;
  // A pointer to member, since the parameters are made before any Pki exists; the test body
  // applies it to the live one.
  standin::TlsFiles Pki::*files;
  bool trust;
  const char* host;
  // The end of the error text only; the test puts the common beginning before it.
  const char* want;
};

class RefusedCertificateTest : public TlsTest, public ::testing::WithParamInterface<RefusedCase> {};

TEST_P(RefusedCertificateTest, IsAnError) {
  const RefusedCase& c = GetParam();
  if (c.trust) TrustTestAuthority();
  // unique_ptr has no operator->*, hence the raw pointer.
  auto server = Serve(pki_.get()->*c.files);
  const std::string url = At(*server, c.host);
  auto answer = Send(Post(url));
  ASSERT_FALSE(answer.Ok());
  EXPECT_EQ(answer.Failure().Text(),
            "Post \"" + url + "\": tls: failed to verify certificate: " + c.want);
  // The refusal must come before the request is sent, so that neither token nor body reaches a
  // server that failed the check.
  EXPECT_TRUE(server->Requests().empty());
}

// Each row keeps everything valid but one thing. UnknownAuthority uses the good certificate and
// merely leaves the authority untrusted.
INSTANTIATE_TEST_SUITE_P(
    Certificates, RefusedCertificateTest,
    ::testing::Values(
        RefusedCase{"UnknownAuthority", &Pki::good, false, "127.0.0.1",
                    "certificate signed by unknown authority"},
        RefusedCase{"SelfSigned", &Pki::self_signed, true, "127.0.0.1",
                    "certificate is self-signed, not signed by a trusted authority"},
        RefusedCase{"WrongName", &Pki::wrong_name, true, "localhost",
                    "certificate is not valid for localhost"},
        RefusedCase{"WrongAddress", &Pki::wrong_name, true, "127.0.0.1",
                    "certificate is not valid for 127.0.0.1"},
        RefusedCase{"Expired", &Pki::expired, true, "127.0.0.1", "certificate has expired"},
        RefusedCase{"NameOnlyInTheCommonName", &Pki::common_name_only, true, "localhost",
                    "certificate names its host only in the legacy Common Name "
                    "field; it needs a subjectAltName"}),
    [](const auto& c) { return std::string(c.param.name); });

TEST_F(TlsTest, PlainHttpServerIsAnErrorInPlainWords) {
  TrustTestAuthority();
  // Default options carry no certificate, so this server speaks plain HTTP to a client that opens
  // with a TLS handshake.
  standin::Server plain;
  const std::string url = At(plain, "127.0.0.1");
  const auto start = Clock::now();
  auto answer = Send(Post(url));
  EXPECT_LT(Since(start), testing::kPromptly);
  ASSERT_FALSE(answer.Ok());
  EXPECT_EQ(answer.Failure().Text(),
            "Post \"" + url + "\": server gave HTTP response to HTTPS client");
}

TEST_F(TlsTest, ZoneOfAnIPv6AddressIsNoPartOfTheCertificateCheck) {
  TrustTestAuthority();
  standin::Options options;
  options.host = "::1";
  options.cert_file = pki_->good.cert_file;
  options.key_file = pki_->good.key_file;
  options.lenient = true;
  standin::Server server(options);
  ASSERT_EQ(server.Failure(), "");
  const std::string port = std::to_string(server.Port());
  // "%25" is the URL escape for "%", so the host is "::1%lo". The certificate lists plain "::1",
  // and the Host header must drop the zone too.
  auto answer = Send(Post("https://[::1%25lo]:" + port + "/api/v1/events"));
  ASSERT_TRUE(answer.Ok()) << answer.Failure().Text();
  EXPECT_EQ(answer.Value().status, 202);
  EXPECT_EQ(server.Requests().at(0).Header("Host"), "[::1]:" + port);
}

TEST_F(TlsTest, SilentServerEndsTheHandshake) {
  // No certificate ever arrives here, so trust needs no setting up; only the time limit can end
  // the wait.
  const testing::SilentListener silent;
  const std::string url = "https://127.0.0.1:" + std::to_string(silent.Port()) + "/";
  const auto start = Clock::now();
  auto answer = Send(Post(url));
  EXPECT_LT(Since(start), testing::kPromptly);
  ASSERT_FALSE(answer.Ok());
  EXPECT_EQ(answer.Failure().Text(), "Post \"" + url + "\": tls handshake: timed out after 300ms");
}

// The event itself would travel in the clear: nothing goes to the plain http target.
TEST_F(TlsTest, RedirectDownToPlainHttpIsRefused) {
  TrustTestAuthority();
  auto secure = Serve(pki_->good);
  standin::Server plain;
  const std::string down = plain.BaseUrl() + "/landing?sig=abc";
  secure->Script({[&] {
    standin::Answer a;
    // 307 keeps method and body, so following it would post the event again to the new address.
    a.status = 307;
    a.headers = {{"Location", down}};
    return a;
  }()});
  auto answer = Send(Post(At(*secure, "127.0.0.1")));
  ASSERT_FALSE(answer.Ok());
  // The query value "abc" must show up as "***" in the message.
  EXPECT_EQ(answer.Failure().Text(),
            "Post \"" + At(*secure, "127.0.0.1") + "\": redirect to \"" + plain.BaseUrl() +
                "/landing?sig=***\" refused: it leaves https for plain http");
  // Counts connections, not requests: even opening one would be too much.
  EXPECT_EQ(plain.Connections(), 0u);
  EXPECT_EQ(secure->Requests().at(0).Header("Authorization"), "Bearer s3cr3t-token");
}

}  // namespace
}  // namespace corvan::net
