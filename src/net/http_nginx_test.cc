// The client against nginx from the distribution, a server nobody here wrote: answering by itself
// and in front of the stand-in, over HTTP and HTTPS, with gzip on.
#include <gtest/gtest.h>

#include <memory>

#include "net/http.h"
#include "tests/fixtures/net_fixture.h"
#include "tests/standin/nginx.h"
#include "tests/standin/standin.h"

namespace corvan::net {
namespace {

using testing::Post;

class NginxTest : public testing::ClientTest {
 protected:
  static void SetUpTestSuite() {
    dir_ = std::make_unique<standin::TempDir>();
    pki_ = std::make_unique<standin::TestPki>(dir_->Path() + "/pki");
    cert_ = pki_->Issue("nginx", {{"localhost"}, {"127.0.0.1"}});
  }
  static void TearDownTestSuite() {
    pki_.reset();
    dir_.reset();
  }

  static std::unique_ptr<standin::TempDir> dir_;
  static std::unique_ptr<standin::TestPki> pki_;
  static standin::TlsFiles cert_;
};

std::unique_ptr<standin::TempDir> NginxTest::dir_;
std::unique_ptr<standin::TestPki> NginxTest::pki_;
standin::TlsFiles NginxTest::cert_;

// nginx compresses answers of status 200, 403 and 404 only.
TEST_F(NginxTest, CompressedAnswersArriveDecodedOverHttpAndHttps) {
  Set("SSL_CERT_FILE", pki_->CaFile());
  const std::string json = R"({"id":"evt-nginx","note":")" + std::string(200, 'x') + R"("})";
  standin::Server upstream;
  ASSERT_EQ(upstream.Failure(), "");
  upstream.SetHandler([&](const standin::Recorded&) {
    standin::Answer a;
    a.status = 200;
    a.headers = {{"Content-Type", "application/json"}};
    a.body = json;
    return a;
  });
  struct Case {
    const char* name;
    std::string directives;
  };
  const Case cases[] = {
      {"by itself", "location / { default_type application/json; return 200 '" + json + "'; }"},
      {"in front of the stand-in",
       "location / { proxy_pass http://127.0.0.1:" + std::to_string(upstream.Port()) + "; }"},
  };
  for (const Case& c : cases) {
    for (const bool tls : {false, true}) {
      const std::string what = std::string(c.name) + (tls ? " over https" : " over http");
      standin::TempDir dir;
      standin::Nginx nginx(dir.Path(), c.directives, tls ? &cert_ : nullptr);
      ASSERT_EQ(nginx.Failure(), "") << what << ": " << nginx.Log();
      auto answer = Send(Post(nginx.BaseUrl() + "/api/v1/events"), testing::Patient());
      ASSERT_TRUE(answer.Ok()) << what << ": " << answer.Failure().Text();
      EXPECT_EQ(answer.Value().status, 200) << what;
      EXPECT_EQ(answer.Value().HeaderValue("Content-Encoding"), "gzip") << what;
      EXPECT_EQ(answer.Value().body, json) << what;
      EXPECT_FALSE(answer.Value().body_error) << what << ": " << answer.Value().body_error->Text();
    }
  }
  const auto passed = upstream.Requests();
  ASSERT_EQ(passed.size(), 2u);
  EXPECT_EQ(passed[0].Header("Authorization"), "Bearer s3cr3t-token");
  EXPECT_EQ(passed[0].body, R"({"title":"disk full"})");
}

}  // namespace
}  // namespace corvan::net
