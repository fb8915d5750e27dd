#include <gtest/gtest.h>

#include "net/http.h"
#include "tests/fixtures/net_fixture.h"
#include "tests/standin/standin.h"

namespace corvan::net {
namespace {

using standin::Answer;
using testing::ClientTest;
using testing::Post;

Answer RedirectTo(int status, std::string location) {
  Answer a;
  a.status = status;
  a.headers = {{"Location", std::move(location)}};
  return a;
}

Answer Ok() {
  Answer a;
  a.body = "done";
  return a;
}

class RedirectTest : public ClientTest {
 protected:
  void SetUp() override {
    ClientTest::SetUp();
    ASSERT_EQ(server_.Failure(), "");
  }

  std::string At(const std::string& host, const std::string& path) const {
    return "http://" + host + ":" + std::to_string(server_.Port()) + path;
  }

  standin::Server server_;
};

TEST_F(RedirectTest, SeeOtherBecomesGetAndTemporaryRepeatsIt) {
  server_.Script({RedirectTo(302, "/b?step=2"), RedirectTo(307, "c"), Ok()});
  auto answer = Send(Post(At("127.0.0.1", "/a/first")));
  ASSERT_TRUE(answer.Ok()) << answer.Failure().Text();
  EXPECT_EQ(answer.Value().status, 200);
  EXPECT_EQ(answer.Value().body, "done");

  const auto r = server_.Requests();
  ASSERT_EQ(r.size(), 3u);
  EXPECT_EQ(r[0].method, "POST");
  EXPECT_EQ(r[1].method, "GET");
  EXPECT_EQ(r[1].target, "/b?step=2");
  EXPECT_EQ(r[1].body, "");
  EXPECT_FALSE(r[1].HasHeader("Content-Length"));
  EXPECT_FALSE(r[1].HasHeader("Content-Type"));
  EXPECT_EQ(r[1].Header("Authorization"), "Bearer s3cr3t-token");
  EXPECT_EQ(r[2].method, "GET");
  EXPECT_EQ(r[2].target, "/c");
  EXPECT_EQ(r[2].body, "");
}

// Once a server took the POST whole and sent it on as a GET, it may hold what was sent: a later
// failure, or the answer at the end, says so. A 307 asks for the request again elsewhere.
TEST_F(RedirectTest, ARequestRedirectedAsAGetWasDelivered) {
  const std::string refused = "http://127.0.0.1:" + std::to_string(testing::ClosedPort()) + "/x";
  server_.Script({RedirectTo(303, refused)});
  auto failed = Send(Post(At("127.0.0.1", "/a")));
  ASSERT_FALSE(failed.Ok());
  EXPECT_EQ(failed.Failure().FindReach(), base::Reach::kWritten) << failed.Failure().Text();

  server_.Script({RedirectTo(303, "/b"), Ok()});
  auto answered = Send(Post(At("127.0.0.1", "/a")));
  ASSERT_TRUE(answered.Ok()) << answered.Failure().Text();
  EXPECT_TRUE(answered.Value().delivered);

  server_.Script({RedirectTo(307, refused)});
  auto repeated = Send(Post(At("127.0.0.1", "/a")));
  ASSERT_FALSE(repeated.Ok());
  EXPECT_EQ(repeated.Failure().FindReach(), base::Reach::kNotReached) << repeated.Failure().Text();
}

TEST_F(RedirectTest, MethodAndBodyByStatus) {
  struct Case {
    int status;
    const char* method;
    bool body;
  };
  for (const Case& c : {Case{301, "GET", false}, Case{302, "GET", false}, Case{303, "GET", false},
                        Case{307, "POST", true}, Case{308, "POST", true}}) {
    server_.Script({RedirectTo(c.status, "/next"), Ok()});
    const auto before = server_.Requests().size();
    auto answer = Send(Post(At("127.0.0.1", "/api/v1/events")));
    ASSERT_TRUE(answer.Ok()) << c.status << ": " << answer.Failure().Text();
    const auto r = server_.Requests();
    ASSERT_EQ(r.size(), before + 2) << c.status;
    const auto& followed = r.back();
    EXPECT_EQ(followed.method, c.method) << c.status;
    EXPECT_EQ(followed.body, c.body ? R"({"title":"disk full"})" : "") << c.status;
    EXPECT_EQ(followed.HasHeader("Content-Type"), c.body) << c.status;
  }
}

TEST_F(RedirectTest, TenthRedirectEndsTheCall) {
  server_.SetHandler([](const standin::Recorded&) { return RedirectTo(302, "/loop"); });
  auto answer = Send(Post(At("127.0.0.1", "/start")));
  ASSERT_FALSE(answer.Ok());
  EXPECT_EQ(answer.Failure().Text(),
            "Post \"" + At("127.0.0.1", "/loop") + "\": stopped after 10 redirects");
  EXPECT_EQ(server_.Requests().size(), 10u);
}

TEST_F(RedirectTest, NinthRedirectIsStillFollowed) {
  std::vector<Answer> script(9, RedirectTo(307, "/again"));
  script.push_back(Ok());
  server_.Script(script);
  auto answer = Send(Post(At("127.0.0.1", "/start")));
  ASSERT_TRUE(answer.Ok()) << answer.Failure().Text();
  EXPECT_EQ(server_.Requests().size(), 10u);
}

TEST_F(RedirectTest, RedirectWithoutLocationIsTheAnswer) {
  Answer a;
  a.status = 302;
  server_.Script({a});
  auto answer = Send(Post(At("127.0.0.1", "/")));
  ASSERT_TRUE(answer.Ok()) << answer.Failure().Text();
  EXPECT_EQ(answer.Value().status, 302);
  EXPECT_EQ(server_.Requests().size(), 1u);
}

TEST_F(RedirectTest, UnsupportedSchemeInLocationIsAnError) {
  server_.Script({RedirectTo(302, "ftp://127.0.0.1/file")});
  auto answer = Send(Post(At("127.0.0.1", "/")));
  ASSERT_FALSE(answer.Ok());
  EXPECT_EQ(answer.Failure().Text(),
            R"(Post "ftp://127.0.0.1/file": unsupported protocol scheme "ftp")");
}

// Credentials follow the first host only; 127.0.0.1 and localhost are two hosts.
TEST_F(RedirectTest, CredentialsStayWithTheFirstHost) {
  Request request = Post(At("127.0.0.1", "/a"));
  request.headers.push_back({"Cookie", "session=1"});
  request.headers.push_back({"X-Request-Id", "42"});
  server_.Script({RedirectTo(307, At("127.0.0.1", "/same")),
                  RedirectTo(307, At("localhost", "/other")),
                  RedirectTo(307, At("127.0.0.1", "/back")), Ok()});
  auto answer = Send(request);
  ASSERT_TRUE(answer.Ok()) << answer.Failure().Text();

  const auto r = server_.Requests();
  ASSERT_EQ(r.size(), 4u);
  EXPECT_EQ(r[1].Header("Authorization"), "Bearer s3cr3t-token");
  EXPECT_EQ(r[1].Header("Cookie"), "session=1");
  for (std::size_t i : {2u, 3u}) {
    // Once dropped, they are not sent again, not even back on the first host.
    EXPECT_FALSE(r[i].HasHeader("Authorization")) << r[i].target;
    EXPECT_FALSE(r[i].HasHeader("Cookie")) << r[i].target;
    EXPECT_EQ(r[i].Header("X-Request-Id"), "42") << r[i].target;
    EXPECT_EQ(r[i].Header("Content-Type"), "application/json") << r[i].target;
  }
  EXPECT_EQ(r[2].Header("Host"), "localhost:" + std::to_string(server_.Port()));
}

// Hosts go on the wire and are compared in their ASCII form; one final dot changes neither.
// Names under localhost are this machine, so an international one needs no name server here.
TEST_F(RedirectTest, HostsAreSentAndComparedInTheirAsciiForm) {
  const std::string port = std::to_string(server_.Port());
  server_.Script({RedirectTo(307, At("XN--BCHER-KVA.localhost.", "/b")),
                  RedirectTo(307, At("Bücher.localhost", "/c")),
                  RedirectTo(307, At("büchern.localhost", "/d")), Ok()});
  auto answer = Send(Post(At("bücher.localhost", "/a")));
  ASSERT_TRUE(answer.Ok()) << answer.Failure().Text();

  const auto r = server_.Requests();
  ASSERT_EQ(r.size(), 4u);
  const std::string want_hosts[] = {
      "xn--bcher-kva.localhost:" + port, "XN--BCHER-KVA.localhost.:" + port,
      "xn--bcher-kva.localhost:" + port, "xn--bchern-3ya.localhost:" + port};
  for (std::size_t i = 0; i < r.size(); ++i) {
    EXPECT_EQ(r[i].Header("Host"), want_hosts[i]) << r[i].target;
    EXPECT_EQ(r[i].HasHeader("Authorization"), i < 3) << r[i].target;
  }
}

// An IPv4 address in a short or numeric form is that address: connected to, sent and compared in
// its dotted form, so the token stays with it and goes nowhere else.
TEST_F(RedirectTest, AnAddressInAnyFormIsOneHost) {
  const std::string port = std::to_string(server_.Port());
  server_.Script(
      {RedirectTo(307, At("2130706433", "/b")), RedirectTo(307, At("localhost", "/c")), Ok()});
  auto answer = Send(Post(At("127.1", "/a")));
  ASSERT_TRUE(answer.Ok()) << answer.Failure().Text();

  const auto r = server_.Requests();
  ASSERT_EQ(r.size(), 3u);
  for (std::size_t i = 0; i < r.size(); ++i) {
    EXPECT_EQ(r[i].Header("Host"), (i < 2 ? "127.0.0.1:" : "localhost:") + port) << r[i].target;
    EXPECT_EQ(r[i].HasHeader("Authorization"), i < 2) << r[i].target;
  }
}

// The error names the URL and the host as written, with IDNA's reason; nothing goes to that host.
TEST_F(RedirectTest, RefusedNameEndsTheCallBeforeItIsSent) {
  const std::string refused = "http://☃.localhost:" + std::to_string(server_.Port()) + "/x";
  const std::string reason =
      R"(": invalid host name "☃.localhost": string contains a disallowed character)";
  auto first = Send(Post(refused));
  ASSERT_FALSE(first.Ok());
  EXPECT_EQ(first.Failure().Text(), "Post \"" + refused + reason);
  EXPECT_EQ(server_.Requests().size(), 0u);

  server_.Script({RedirectTo(307, refused)});
  auto redirected = Send(Post(At("localhost", "/")));
  ASSERT_FALSE(redirected.Ok());
  EXPECT_EQ(redirected.Failure().Text(), "Post \"" + refused + reason);
  EXPECT_EQ(server_.Requests().size(), 1u);
}

}  // namespace
}  // namespace corvan::net
