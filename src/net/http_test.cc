#include "net/http.h"

#include <gtest/gtest.h>

#include "tests/fixtures/answer_forms.h"
#include "tests/fixtures/net_fixture.h"
#include "tests/standin/standin.h"

namespace corvan::net {
namespace {

using standin::Answer;
using standin::Fault;
using testing::AnswerForm;
using testing::ClientTest;
using testing::Clock;
using testing::Fast;
using testing::milliseconds;
using testing::Outcome;
using testing::Post;
using testing::Since;

class DoTest : public ClientTest {
 protected:
  void SetUp() override {
    ClientTest::SetUp();
    ASSERT_EQ(server_.Failure(), "");
  }

  std::string Url(const std::string& path) const { return server_.BaseUrl() + path; }

  // Lenient: the bodies here are the layer's own, not events the server would take.
  standin::Server server_{{.lenient = true}};
};

TEST_F(DoTest, PostsTheRequestAsWritten) {
  auto answer = Send(Post(Url("/api/v1/events")));
  ASSERT_TRUE(answer.Ok()) << answer.Failure().Text();
  EXPECT_EQ(answer.Value().status, 202);
  EXPECT_EQ(answer.Value().status_text, "202 Accepted");
  EXPECT_EQ(answer.Value().body, R"({"id":"evt-1"})");

  const auto requests = server_.Requests();
  ASSERT_EQ(requests.size(), 1u);
  const auto& r = requests[0];
  EXPECT_EQ(r.method, "POST");
  EXPECT_EQ(r.target, "/api/v1/events");
  const standin::Headers want = {{"Host", "127.0.0.1:" + std::to_string(server_.Port())},
                                 {"User-Agent", "corvan-send/test"},
                                 {"Content-Type", "application/json"},
                                 {"Authorization", "Bearer s3cr3t-token"},
                                 {"Content-Length", "21"},
                                 {"Accept-Encoding", "gzip"}};
  EXPECT_EQ(r.headers, want);
  EXPECT_EQ(r.body, R"({"title":"disk full"})");
}

TEST_F(DoTest, EmptyBodyStillDeclaresItsLength) {
  ASSERT_TRUE(Send(Post(Url("/api/v1/events"), "")).Ok());
  EXPECT_EQ(server_.Requests().at(0).Header("Content-Length"), "0");
}

TEST_F(DoTest, GivesTheAnswerAsSent) {
  Answer a;
  a.status = 404;
  a.headers = {{"X-Trace", "abc"}};
  a.body = R"({"error":"no such channel"})";
  server_.Script({a});
  auto answer = Send(Post(Url("/api/v1/events")));
  ASSERT_TRUE(answer.Ok()) << answer.Failure().Text();
  EXPECT_EQ(answer.Value().status, 404);
  EXPECT_EQ(answer.Value().body, a.body);
  ASSERT_FALSE(answer.Value().headers.empty());
  EXPECT_EQ(answer.Value().headers[0].name, "X-Trace");
  EXPECT_EQ(answer.Value().headers[0].value, "abc");
}

TEST_F(DoTest, StatusTextUsesTheReasonSentElseTheStandardOne) {
  struct Case {
    std::string status_line;
    std::string want;
  };
  for (const Case& c : {Case{"HTTP/1.1 404 Nothing Here", "404 Nothing Here"},
                        Case{"HTTP/1.1 502 ", "502 Bad Gateway"}, Case{"HTTP/1.1 200 ", "200 OK"},
                        Case{"HTTP/1.1 799 ", "799"}}) {
    Answer a;
    a.fault = Fault::kRaw;
    a.raw = c.status_line + "\r\nContent-Length: 0\r\n\r\n";
    server_.Script({a});
    auto answer = Send(Post(Url("/")));
    ASSERT_TRUE(answer.Ok()) << c.status_line << ": " << answer.Failure().Text();
    EXPECT_EQ(answer.Value().status_text, c.want);
  }
}

// Each way a server can fail us ends the call within the limits: with an error while no answer has
// come, and with the answer and its body's error once the status line and headers are in.
struct FaultCase {
  const char* name;
  Answer answer;
  std::size_t max_body;
  Outcome outcome;
  const char* want;  // the error text after `Post "URL": `, or the body's error
};

class FaultTest : public DoTest, public ::testing::WithParamInterface<FaultCase> {};

TEST_P(FaultTest, EndsWithAnErrorInTime) {
  const FaultCase& c = GetParam();
  server_.Script({c.answer});
  Options options = Fast();
  options.overall_timeout = testing::kShortBound;
  options.max_body = c.max_body;
  const auto start = Clock::now();
  const std::string url = Url("/api/v1/events");
  auto answer = Send(Post(url), options);
  EXPECT_LT(Since(start), testing::kPromptly);
  if (c.outcome == Outcome::kRefused) {
    ASSERT_FALSE(answer.Ok());
    EXPECT_EQ(answer.Failure().Text(), "Post \"" + url + "\": " + c.want);
    return;
  }
  ASSERT_TRUE(answer.Ok()) << answer.Failure().Text();
  ASSERT_TRUE(answer.Value().body_error);
  EXPECT_EQ(answer.Value().body_error->Text(), c.want);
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
  a.fault = Fault::kRaw;
  a.raw = std::move(raw);
  return a;
}

constexpr std::size_t kMiB = 1 << 20;

INSTANTIATE_TEST_SUITE_P(
    Faults, FaultTest,
    ::testing::Values(FaultCase{"NeverAnswers", WithFault(Fault::kNeverAnswer), kMiB,
                                Outcome::kRefused, "timeout awaiting response headers"},
                      FaultCase{"StallsAfterHeaders", WithFault(Fault::kStallAfterHeaders), kMiB,
                                Outcome::kBodyError, "timeout reading response body"},
                      FaultCase{"TricklesForever",
                                WithFault(Fault::kTrickle, std::string(100, 'x'), milliseconds(50)),
                                kMiB, Outcome::kRefused, "timeout awaiting response headers"},
                      FaultCase{"AnswersTooLate", WithFault(Fault::kNone, "{}", milliseconds(2000)),
                                kMiB, Outcome::kRefused, "timeout awaiting response headers"},
                      FaultCase{"ClosesBeforeAnswering", WithFault(Fault::kCloseBeforeAnswer), kMiB,
                                Outcome::kRefused,
                                "server closed the connection without an answer"},
                      FaultCase{"ClosesInTheBody", WithFault(Fault::kCloseMidBody), kMiB,
                                Outcome::kBodyError,
                                "answer cut short: the server closed the connection"},
                      FaultCase{"EndlessBody", WithFault(Fault::kEndlessBody), 64 << 10,
                                Outcome::kBodyError, "answer body exceeds the 65536-byte limit"}),
    [](const auto& c) { return std::string(c.param.name); });

// The answer forms of the shared table, read from a socket.
class AnswerFormTest : public DoTest, public ::testing::WithParamInterface<AnswerForm> {};

TEST_P(AnswerFormTest, IsReadOrRefused) {
  const AnswerForm& c = GetParam();
  server_.Script({Raw(c.raw)});
  const std::string url = Url("/");
  Options options = Fast();
  options.max_body = testing::kFormsMaxBody;
  auto answer = Send(Post(url), options);
  if (c.outcome == Outcome::kRefused) {
    ASSERT_FALSE(answer.Ok());
    EXPECT_EQ(answer.Failure().Text(), "Post \"" + url + "\": " + c.want);
  } else if (c.outcome == Outcome::kBodyError) {
    ASSERT_TRUE(answer.Ok()) << answer.Failure().Text();
    ASSERT_TRUE(answer.Value().body_error);
    EXPECT_EQ(answer.Value().body_error->Text(), c.want);
  } else {
    ASSERT_TRUE(answer.Ok()) << answer.Failure().Text();
    EXPECT_EQ(answer.Value().status_text, c.want);
    EXPECT_EQ(answer.Value().body, "ok");
    EXPECT_FALSE(answer.Value().body_error) << answer.Value().body_error->Text();
  }
}

INSTANTIATE_TEST_SUITE_P(Forms, AnswerFormTest, ::testing::ValuesIn(testing::AnswerForms()),
                         [](const auto& c) { return std::string(c.param.name); });

// Answers are asked for with gzip and decoded, the cap holding for the decoded body too.
struct EncodingCase {
  const char* name;
  std::string encoding;  // the Content-Encoding header, or none when empty
  std::string wire;
  std::string body;        // what the caller gets
  const char* body_error;  // or "" for none
};

TEST_F(DoTest, GzipAnswersAreDecoded) {
  const std::string json = R"({"id":"evt-7"})";
  const std::string packed = testing::Gzip(json);
  const EncodingCase cases[] = {
      {"plain", "", json, json, ""},
      {"gzip", "gzip", packed, json, ""},
      {"old name, any case", "X-GZip", packed, json, ""},
      {"blanks around", " gzip \t", packed, json, ""},
      {"two gzip members", "gzip", packed + testing::Gzip("!"), json + "!", ""},
      {"identity", "identity", json, json, ""},
      {"empty gzip body", "gzip", "", "", ""},
      {"not asked for", "br", "\x1b\x0d", "",
       R"(unsupported Content-Encoding "br": only gzip was asked for)"},
      {"two codings", "gzip, gzip", packed, "",
       R"(unsupported Content-Encoding "gzip, gzip": only gzip was asked for)"},
      {"corrupt", "gzip", json, "", "decompressing the answer: incorrect header check"},
      {"cut short", "gzip", packed.substr(0, packed.size() - 6), json,
       "decompressing the answer: unexpected end of data"},
  };
  for (const EncodingCase& c : cases) {
    std::string raw =
        "HTTP/1.1 202 Accepted\r\nContent-Length: " + std::to_string(c.wire.size()) + "\r\n";
    if (!c.encoding.empty()) raw += "Content-Encoding: " + c.encoding + "\r\n";
    server_.Script({Raw(raw + "\r\n" + c.wire)});
    auto answer = Send(Post(Url("/")));
    ASSERT_TRUE(answer.Ok()) << c.name << ": " << answer.Failure().Text();
    EXPECT_EQ(answer.Value().body, c.body) << c.name;
    EXPECT_EQ(answer.Value().body_error ? answer.Value().body_error->Text() : "", c.body_error)
        << c.name;
  }
}

TEST_F(DoTest, CompressionBombStopsAtTheCap) {
  const std::string bomb = testing::Gzip(std::string(64 * kMiB, '\0'));
  ASSERT_LT(bomb.size(), 128u << 10);
  server_.Script({Raw("HTTP/1.1 200 OK\r\nContent-Encoding: gzip\r\nContent-Length: " +
                      std::to_string(bomb.size()) + "\r\n\r\n" + bomb)});
  const auto start = Clock::now();
  auto answer = Send(Post(Url("/")));
  EXPECT_LT(Since(start), testing::kPromptly);
  ASSERT_TRUE(answer.Ok()) << answer.Failure().Text();
  ASSERT_TRUE(answer.Value().body_error);
  EXPECT_EQ(answer.Value().body_error->Text(),
            "answer body exceeds the 1048576-byte limit once decompressed");
  EXPECT_EQ(answer.Value().body.size(), kMiB);
}

TEST_F(DoTest, BodyUpToTheCapIsRead) {
  Answer a;
  a.body = std::string(10, 'x');
  server_.Script({a});
  Options options = Fast();
  options.max_body = 10;
  auto answer = Send(Post(Url("/")), options);
  ASSERT_TRUE(answer.Ok()) << answer.Failure().Text();
  EXPECT_EQ(answer.Value().body, a.body);
}

TEST_F(DoTest, BodyCutShortIsHandedOnAsItArrived) {
  server_.Script(
      {Raw("HTTP/1.1 500 Internal Server Error\r\nContent-Length: 100\r\n\r\n"
           "{\"error\":\"boom\"}")});
  auto answer = Send(Post(Url("/")));
  ASSERT_TRUE(answer.Ok()) << answer.Failure().Text();
  EXPECT_EQ(answer.Value().status, 500);
  EXPECT_EQ(answer.Value().body, "{\"error\":\"boom\"}");
  ASSERT_TRUE(answer.Value().body_error);
  EXPECT_EQ(answer.Value().body_error->Text(),
            "answer cut short: the server closed the connection");
}

TEST_F(DoTest, InterimAnswerIsSkipped) {
  server_.Script(
      {Raw("HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 201 Created\r\nContent-Length: 2\r\n"
           "\r\nok")});
  auto answer = Send(Post(Url("/")));
  ASSERT_TRUE(answer.Ok()) << answer.Failure().Text();
  EXPECT_EQ(answer.Value().status_text, "201 Created");
  EXPECT_EQ(answer.Value().body, "ok");
}

TEST_F(DoTest, ControlCharacterInAHeaderIsRefusedBeforeConnecting) {
  for (const Header& bad :
       {Header{"Authorization", "Bearer s3cr3t\nX-Evil: 1"},
        Header{"Authorization", "Bearer s3cr3t\r"}, Header{"X-Bad Name", "s3cr3t"}}) {
    Request request = Post(Url("/api/v1/events"));
    request.headers.push_back(bad);
    auto answer = Send(request);
    ASSERT_FALSE(answer.Ok());
    EXPECT_NE(answer.Failure().Text().find("invalid header field"), std::string::npos);
    EXPECT_EQ(answer.Failure().Text().find("s3cr3t"), std::string::npos) << answer.Failure().Text();
  }
  EXPECT_EQ(server_.Connections(), 0u);
}

TEST(DialTest, RefusedConnectionNamesTheAddress) {
  const auto port = std::to_string(testing::ClosedPort());
  const std::string url = "http://127.0.0.1:" + port + "/api/v1/events";
  auto answer = Do({"POST", url, {}, ""}, {});
  ASSERT_FALSE(answer.Ok());
  EXPECT_EQ(answer.Failure().Text(),
            "Post \"" + url + "\": dial tcp 127.0.0.1:" + port + ": connect: connection refused");
}

TEST(DialTest, ConnectionThatNeverCompletesTimesOut) {
  const testing::SilentListener full(true);
  Options options = testing::Fast();
  options.overall_timeout = milliseconds(5000);
  const auto port = std::to_string(full.Port());
  const auto start = Clock::now();
  auto answer = Do({"GET", "http://127.0.0.1:" + port + "/", {}, ""}, options);
  EXPECT_LT(Since(start), testing::kPromptly);
  ASSERT_FALSE(answer.Ok());
  EXPECT_NE(answer.Failure().Text().find("dial tcp 127.0.0.1:" + port +
                                         ": connect: timed out after 300ms"),
            std::string::npos)
      << answer.Failure().Text();
}

TEST(DialTest, ZoneOfAnIPv6AddressStaysOffTheWire) {
  standin::Options options;
  options.host = "::1";
  standin::Server server(options);
  ASSERT_EQ(server.Failure(), "");
  const std::string port = std::to_string(server.Port());
  auto answer = Do({"GET", "http://[::1%25lo]:" + port + "/x", {}, ""}, testing::Fast());
  ASSERT_TRUE(answer.Ok()) << answer.Failure().Text();
  EXPECT_EQ(server.Requests().at(0).Header("Host"), "[::1]:" + port);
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
    auto answer = Do({"POST", c.url, {}, ""}, {});
    ASSERT_FALSE(answer.Ok()) << c.url;
    EXPECT_EQ(answer.Failure().Text(), c.want);
  }
}

TEST(TargetTest, ErrorsHideTheURLsPassword) {
  const auto port = std::to_string(testing::ClosedPort());
  auto answer = Do({"GET", "http://user:hunter2@127.0.0.1:" + port + "/", {}, ""}, {});
  ASSERT_FALSE(answer.Ok());
  EXPECT_EQ(answer.Failure().Text().find("hunter2"), std::string::npos) << answer.Failure().Text();
  EXPECT_NE(answer.Failure().Text().find("user:xxxxx@"), std::string::npos);
}

}  // namespace
}  // namespace corvan::net
