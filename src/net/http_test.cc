#include "net/http.h"

#include <gtest/gtest.h>

#include "tests/fixtures/net_fixture.h"
#include "tests/standin/standin.h"

namespace corvan::http {
namespace {

using standin::Answer;
using standin::Fault;
using testing::ClientTest;
using testing::Clock;
using testing::Fast;
using testing::milliseconds;
using testing::Post;
using testing::Send;
using testing::Since;

class DoTest : public ClientTest {
 protected:
  void SetUp() override {
    ClientTest::SetUp();
    ASSERT_EQ(server_.error(), "");
  }

  std::string Url(const std::string& path) const { return server_.baseUrl() + path; }

  standin::Server server_;
};

TEST_F(DoTest, PostsTheRequestAsWritten) {
  auto answer = Send(Post(Url("/api/v1/events")));
  ASSERT_TRUE(answer.ok()) << answer.error().text();
  EXPECT_EQ(answer.value().status, 202);
  EXPECT_EQ(answer.value().statusText, "202 Accepted");
  EXPECT_EQ(answer.value().body, R"({"id":"evt-1"})");

  const auto requests = server_.Requests();
  ASSERT_EQ(requests.size(), 1u);
  const auto& r = requests[0];
  EXPECT_EQ(r.method, "POST");
  EXPECT_EQ(r.target, "/api/v1/events");
  const standin::Headers want = {{"Host", "127.0.0.1:" + std::to_string(server_.port())},
                                 {"User-Agent", "corvan-send/test"},
                                 {"Content-Type", "application/json"},
                                 {"Authorization", "Bearer s3cr3t-token"},
                                 {"Content-Length", "21"}};
  EXPECT_EQ(r.headers, want);
  EXPECT_EQ(r.body, R"({"title":"disk full"})");
}

TEST_F(DoTest, EmptyBodyStillDeclaresItsLength) {
  ASSERT_TRUE(Send(Post(Url("/api/v1/events"), "")).ok());
  EXPECT_EQ(server_.Requests().at(0).header("Content-Length"), "0");
}

TEST_F(DoTest, GivesTheAnswerAsSent) {
  Answer a;
  a.status = 404;
  a.headers = {{"X-Trace", "abc"}};
  a.body = R"({"error":"no such channel"})";
  server_.Script({a});
  auto answer = Send(Post(Url("/api/v1/events")));
  ASSERT_TRUE(answer.ok()) << answer.error().text();
  EXPECT_EQ(answer.value().status, 404);
  EXPECT_EQ(answer.value().body, a.body);
  ASSERT_FALSE(answer.value().headers.empty());
  EXPECT_EQ(answer.value().headers[0].name, "X-Trace");
  EXPECT_EQ(answer.value().headers[0].value, "abc");
}

TEST_F(DoTest, StatusTextUsesTheReasonSentElseTheStandardOne) {
  struct Case {
    std::string statusLine;
    std::string want;
  };
  for (const Case& c : {Case{"HTTP/1.1 404 Nothing Here", "404 Nothing Here"},
                        Case{"HTTP/1.1 502 ", "502 Bad Gateway"}, Case{"HTTP/1.1 200 ", "200 OK"},
                        Case{"HTTP/1.1 799 ", "799"}}) {
    Answer a;
    a.fault = Fault::Raw;
    a.raw = c.statusLine + "\r\nContent-Length: 0\r\n\r\n";
    server_.Script({a});
    auto answer = Send(Post(Url("/")));
    ASSERT_TRUE(answer.ok()) << c.statusLine << ": " << answer.error().text();
    EXPECT_EQ(answer.value().statusText, c.want);
  }
}

// Each way a server can fail us ends the call with an error, within the limits.
struct FaultCase {
  const char* name;
  Answer answer;
  std::size_t maxBody;
  const char* want;  // the error text after `Post "URL": `
};

class FaultTest : public DoTest, public ::testing::WithParamInterface<FaultCase> {};

TEST_P(FaultTest, EndsWithAnErrorInTime) {
  server_.Script({GetParam().answer});
  Options options = Fast();
  options.maxBody = GetParam().maxBody;
  const auto start = Clock::now();
  const std::string url = Url("/api/v1/events");
  auto answer = Send(Post(url), options);
  EXPECT_LT(Since(start), testing::kPromptly);
  ASSERT_FALSE(answer.ok());
  EXPECT_EQ(answer.error().text(), "Post \"" + url + "\": " + GetParam().want);
}

Answer WithFault(Fault fault, std::string body = "0123456789",
                 milliseconds delay = milliseconds(0)) {
  Answer a;
  a.fault = fault;
  a.body = std::move(body);
  a.delay = delay;
  return a;
}

Answer Raw(std::string raw) {
  Answer a;
  a.fault = Fault::Raw;
  a.raw = std::move(raw);
  return a;
}

INSTANTIATE_TEST_SUITE_P(
    Faults, FaultTest,
    ::testing::Values(FaultCase{"NeverAnswers", WithFault(Fault::NeverAnswer), 1 << 20,
                                "timeout awaiting response headers"},
                      FaultCase{"StallsAfterHeaders", WithFault(Fault::StallAfterHeaders), 1 << 20,
                                "timeout reading response body"},
                      FaultCase{"TricklesForever",
                                WithFault(Fault::Trickle, std::string(100, 'x'), milliseconds(50)),
                                1 << 20, "timeout awaiting response headers"},
                      FaultCase{"AnswersTooLate", WithFault(Fault::None, "{}", milliseconds(2000)),
                                1 << 20, "timeout awaiting response headers"},
                      FaultCase{"ClosesBeforeAnswering", WithFault(Fault::CloseBeforeAnswer),
                                1 << 20, "server closed the connection without an answer"},
                      FaultCase{"EndlessBody", WithFault(Fault::EndlessBody), 64 << 10,
                                "answer body exceeds the 65536-byte limit"},
                      FaultCase{"DeclaredBodyOverTheCap",
                                WithFault(Fault::None, std::string(11, 'x')), 10,
                                "answer body exceeds the 10-byte limit"},
                      FaultCase{"ChunkedBodyOverTheCap",
                                Raw("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n"
                                    "6\r\nabcdef\r\n6\r\nghijkl\r\n0\r\n\r\n"),
                                10, "answer body exceeds the 10-byte limit"},
                      FaultCase{"BadStatusLine", Raw("HTPT/1.1 200 OK\r\n\r\n"), 1 << 20,
                                "malformed HTTP response: bad version"},
                      FaultCase{"BadStatusCode", Raw("HTTP/1.1 2x0 OK\r\n\r\n"), 1 << 20,
                                "malformed HTTP response: bad status"},
                      FaultCase{"BadHeaderName", Raw("HTTP/1.1 200 OK\r\nBad Name: x\r\n\r\n"),
                                1 << 20, "malformed HTTP response: bad field"},
                      FaultCase{"BadContentLength",
                                Raw("HTTP/1.1 200 OK\r\nContent-Length: ten\r\n\r\n"), 1 << 20,
                                "malformed HTTP response: bad Content-Length"},
                      FaultCase{"CutInTheHeader", Raw("HTTP/1.1 200 OK\r\nContent-"), 1 << 20,
                                "answer cut short: the server closed the connection"}),
    [](const auto& c) { return std::string(c.param.name); });

TEST_F(DoTest, BodyUpToTheCapIsRead) {
  Answer a;
  a.body = std::string(10, 'x');
  server_.Script({a});
  Options options = Fast();
  options.maxBody = 10;
  auto answer = Send(Post(Url("/")), options);
  ASSERT_TRUE(answer.ok()) << answer.error().text();
  EXPECT_EQ(answer.value().body, a.body);
}

TEST_F(DoTest, BodyCutShortIsHandedOnAsItArrived) {
  server_.Script(
      {Raw("HTTP/1.1 500 Internal Server Error\r\nContent-Length: 100\r\n\r\n"
           "{\"error\":\"boom\"}")});
  auto answer = Send(Post(Url("/")));
  ASSERT_TRUE(answer.ok()) << answer.error().text();
  EXPECT_EQ(answer.value().status, 500);
  EXPECT_EQ(answer.value().body, "{\"error\":\"boom\"}");
}

TEST_F(DoTest, BodyUntilCloseIsRead) {
  server_.Script({Raw("HTTP/1.1 200 OK\r\n\r\nall of it")});
  auto answer = Send(Post(Url("/")));
  ASSERT_TRUE(answer.ok()) << answer.error().text();
  EXPECT_EQ(answer.value().body, "all of it");
}

TEST_F(DoTest, InterimAnswerIsSkipped) {
  server_.Script(
      {Raw("HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 201 Created\r\nContent-Length: 2\r\n"
           "\r\nok")});
  auto answer = Send(Post(Url("/")));
  ASSERT_TRUE(answer.ok()) << answer.error().text();
  EXPECT_EQ(answer.value().statusText, "201 Created");
  EXPECT_EQ(answer.value().body, "ok");
}

TEST_F(DoTest, ContextDeadlineEndsTheCall) {
  server_.Script({WithFault(Fault::NeverAnswer)});
  Context ctx;
  ctx.deadline = Clock::now() + milliseconds(200);
  const auto start = Clock::now();
  auto answer = Do(ctx, Post(Url("/")), Fast());
  EXPECT_LT(Since(start), testing::kPromptly);
  ASSERT_FALSE(answer.ok());
  EXPECT_EQ(answer.error().text(), "Post \"" + Url("/") + "\": context deadline exceeded");
}

TEST_F(DoTest, ExpiredContextSendsNothing) {
  Context ctx;
  ctx.deadline = Clock::now() - milliseconds(1);
  auto answer = Do(ctx, Post(Url("/")), Fast());
  ASSERT_FALSE(answer.ok());
  EXPECT_NE(answer.error().text().find("context deadline exceeded"), std::string::npos);
  EXPECT_EQ(server_.Connections(), 0u);
}

TEST_F(DoTest, ControlCharacterInAHeaderIsRefusedBeforeConnecting) {
  for (const Header& bad :
       {Header{"Authorization", "Bearer s3cr3t\nX-Evil: 1"},
        Header{"Authorization", "Bearer s3cr3t\r"}, Header{"X-Bad Name", "s3cr3t"}}) {
    Request request = Post(Url("/api/v1/events"));
    request.headers.push_back(bad);
    auto answer = Send(request);
    ASSERT_FALSE(answer.ok());
    EXPECT_NE(answer.error().text().find("invalid header field"), std::string::npos);
    EXPECT_EQ(answer.error().text().find("s3cr3t"), std::string::npos) << answer.error().text();
  }
  EXPECT_EQ(server_.Connections(), 0u);
}

TEST(DialTest, RefusedConnectionNamesTheAddress) {
  const auto port = std::to_string(testing::ClosedPort());
  const std::string url = "http://127.0.0.1:" + port + "/api/v1/events";
  auto answer = Do(Context::Background(), {"POST", url, {}, ""}, {});
  ASSERT_FALSE(answer.ok());
  EXPECT_EQ(answer.error().text(),
            "Post \"" + url + "\": dial tcp 127.0.0.1:" + port + ": connect: connection refused");
}

TEST(DialTest, ConnectionThatNeverCompletesTimesOut) {
  const testing::SilentListener full(true);
  Options options = testing::Fast();
  options.overallTimeout = milliseconds(5000);
  const auto port = std::to_string(full.port());
  const auto start = Clock::now();
  auto answer =
      Do(Context::Background(), {"GET", "http://127.0.0.1:" + port + "/", {}, ""}, options);
  EXPECT_LT(Since(start), testing::kPromptly);
  ASSERT_FALSE(answer.ok());
  EXPECT_NE(
      answer.error().text().find("dial tcp 127.0.0.1:" + port + ": connect: timed out after 300ms"),
      std::string::npos)
      << answer.error().text();
}

TEST(DialTest, UnknownHostFailsTheLookup) {
  const auto start = Clock::now();
  auto answer =
      Do(Context::Background(), {"GET", "http://nosuch.invalid/", {}, ""}, testing::Fast());
  EXPECT_LT(Since(start), testing::kPromptly);
  ASSERT_FALSE(answer.ok());
  // Offline resolvers either say no at once or never answer; both end as a lookup failure.
  EXPECT_NE(answer.error().text().find(R"(Get "http://nosuch.invalid/": dial tcp: lookup )"
                                       "nosuch.invalid: "),
            std::string::npos)
      << answer.error().text();
}

TEST(DialTest, LocalhostIsResolved) {
  standin::Server server;
  ASSERT_EQ(server.error(), "");
  auto answer = Do(Context::Background(),
                   {"GET", "http://localhost:" + std::to_string(server.port()) + "/x", {}, ""},
                   testing::Fast());
  ASSERT_TRUE(answer.ok()) << answer.error().text();
  EXPECT_EQ(answer.value().status, 404);
  EXPECT_EQ(server.Requests().at(0).header("Host"), "localhost:" + std::to_string(server.port()));
}

TEST(TargetTest, OnlyHttpAndHttpsWithAHost) {
  struct Case {
    const char* url;
    const char* want;
  };
  for (const Case& c : {
           Case{"ftp://127.0.0.1/x",
                R"(Post "ftp://127.0.0.1/x": unsupported protocol scheme "ftp")"},
           Case{"/api/v1/events", R"(Post "/api/v1/events": unsupported protocol scheme "")"},
           Case{"http:///x", R"(Post "http:///x": no Host in request URL)"},
       }) {
    auto answer = Do(Context::Background(), {"POST", c.url, {}, ""}, {});
    ASSERT_FALSE(answer.ok()) << c.url;
    EXPECT_EQ(answer.error().text(), c.want);
  }
}

TEST(TargetTest, ErrorsHideTheURLsPassword) {
  const auto port = std::to_string(testing::ClosedPort());
  auto answer =
      Do(Context::Background(), {"GET", "http://user:hunter2@127.0.0.1:" + port + "/", {}, ""}, {});
  ASSERT_FALSE(answer.ok());
  EXPECT_EQ(answer.error().text().find("hunter2"), std::string::npos) << answer.error().text();
  EXPECT_NE(answer.error().text().find("user:xxxxx@"), std::string::npos);
}

}  // namespace
}  // namespace corvan::http
