/*
 * Runs the client against a local test server that replays scripted answers and records the
 * requests it receives; decodeError is also tested directly. Answers are scripted before the call,
 * and the recorded requests are read after it. Error prefixes tell which stage failed, building or
 * sending.
 */
#include "api/client.h"

#include <gtest/gtest.h>

#include "tests/standin/standin.h"

namespace corvan::api::apiclient {
namespace {

using standin::Answer;

// Every trailing "/" of the base URL goes; its path stays.
TEST(New, JoinsTheBaseURLAndTheEndpoint) {
  standin::Server server;
  struct Case {
    std::string suffix;
    const char* target;
  };
  for (const Case& c :
       {Case{"///", "/api/v1/heartbeat"}, Case{"/notify/", "/notify/api/v1/heartbeat"}}) {
    (void)New(server.BaseUrl() + c.suffix, "t", {}).Heartbeat("job");
    const auto requests = server.Requests();
    // Guards back() below. The last request is the one wanted, since one server collects those of
    // both cases.
    ASSERT_FALSE(requests.empty()) << c.suffix;
    EXPECT_EQ(requests.back().target, c.target) << c.suffix;
  }
}

struct ErrorCase {
  int status;
  std::string status_text;
  std::string body;
  std::string message;
};

// The server's text is used only if the body decodes and the text isn't empty. A number, an array
// and an empty string therefore all fall back to the status text, while a name in capitals
// followed by junk still counts.
TEST(DecodeError, TakesTheServersTextElseTheStatusText) {
  const ErrorCase cases[] = {
      {404, "404 Not Found", R"({"error":"no such channel","code":"E1"})", "no such channel"},
      {404, "404 Not Found", "", "404 Not Found"},
      {502, "502 Bad Gateway", "<html></html>", "502 Bad Gateway"},
      {500, "500 Internal Server Error", R"({"error":""})", "500 Internal Server Error"},
      {400, "400 Bad Request", R"({"error":7})", "400 Bad Request"},
      {400, "400 Bad Request", R"(["error"])", "400 Bad Request"},
      {409, "409 Conflict", R"({"ERROR":"upper case member"} junk)", "upper case member"},
  };
  for (const auto& c : cases) {
    base::StatusError e = decodeError(net::Response{c.status, c.status_text, {}, c.body});
    EXPECT_EQ(e.StatusCode, c.status);
    EXPECT_EQ(e.Message, c.message) << c.body;
  }
}

TEST(Client, RefusedRequestIsARecognisableStatusError) {
  standin::Server server;
  server.Script({Answer{403, "", {}, R"({"error":"token revoked"})"}});
  auto r = New(server.BaseUrl(), "t", {}).SendEvent({});
  ASSERT_FALSE(r.Ok());
  // Must stop the test here, or the next line would dereference null.
  ASSERT_NE(r.Failure().FindStatus(), nullptr);
  EXPECT_EQ(r.Failure().FindStatus()->StatusCode, 403);
  EXPECT_EQ(r.Failure().Text(), "server returned 403: token revoked");
}

TEST(Client, FollowsARedirectChainRepeatingThePostOn307) {
  standin::Server server;
  // The first Location is relative and the second absolute, so both forms are resolved.
  server.Script({Answer{307, "", {{"Location", "/moved"}}, ""},
                 Answer{308, "", {{"Location", server.BaseUrl() + "/final"}}, ""},
                 Answer{202, "", {}, R"({"id":"r1"})"}});
  api::EventRequest event;
  event.To = std::vector<std::string>{"ops"};
  auto r = New(server.BaseUrl(), "tok", {}).SendEvent(event);
  ASSERT_TRUE(r.Ok()) << r.Failure().Text();
  EXPECT_EQ(r.Value().ID, "r1");
  auto reqs = server.Requests();
  ASSERT_EQ(reqs.size(), 3u);
  EXPECT_EQ(reqs[2].target, "/final");
  EXPECT_EQ(reqs[2].method, "POST");
  // A 307 or 308 must repeat the method and body; the credential is expected to go along on this
  // same server.
  EXPECT_EQ(reqs[2].body, reqs[0].body);
  EXPECT_EQ(reqs[2].Header("Authorization"), "Bearer tok");
}

// "%zz" is not a valid percent escape, so URL parsing fails before anything is sent.
TEST(Client, BuildingFailsOnABaseURLTheParserRejects) {
  auto r = New("http://h/%zz", "t", {}).Heartbeat("n");
  ASSERT_FALSE(r.Ok());
  EXPECT_EQ(r.Failure().Text().rfind("building request: ", 0), 0u) << r.Failure().Text();
}

// These bases get past the URL parser, so the error comes from the sending stage and carries its
// prefix.
TEST(Client, SendingFailsOnASchemeOrHostTheClientCannotUse) {
  for (const char* base : {"ftp://h", "http://", "example.com"}) {
    auto r = New(base, "t", {}).Heartbeat("n");
    ASSERT_FALSE(r.Ok()) << base;
    EXPECT_EQ(r.Failure().Text().rfind("sending heartbeat: ", 0), 0u) << r.Failure().Text();
  }
}

class Https : public ::testing::Test {
 protected:
  void SetUp() override { files_ = pki_.Issue("server", {{"localhost"}, {"127.0.0.1"}}); }

  standin::TempDir dir_;
  // Must be declared after dir_, whose path it takes: members are initialised in order of
  // declaration.
  standin::TestPki pki_{dir_.Path()};
  standin::TlsFiles files_;
};

TEST_F(Https, TrustsTheTestAuthorityOnlyWhenToldTo) {
  standin::Server server({"127.0.0.1", 0, files_.cert_file, files_.key_file});
  net::Options trusting;
  trusting.trust.file = pki_.CaFile();
  auto ok = New(server.BaseUrl(), "t", trusting).Heartbeat("job");
  ASSERT_TRUE(ok.Ok()) << ok.Failure().Text();
  EXPECT_EQ(ok.Value().Name, "job");

  // Default options don't include the test authority, so the same server is now refused.
  auto refused = New(server.BaseUrl(), "t", {}).Heartbeat("job");
  ASSERT_FALSE(refused.Ok());
  EXPECT_EQ(refused.Failure().Text().rfind("sending heartbeat: ", 0), 0u)
      << refused.Failure().Text();
  // Only the first call's request arrived: the refused one ended before its request, token
  // included, was received.
  EXPECT_EQ(server.Requests().size(), 1u);
}

}  // namespace
}  // namespace corvan::api::apiclient
