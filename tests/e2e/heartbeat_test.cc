// The heartbeat command end to end: the real binary against the stand-in server.
#include <gtest/gtest.h>

#include "tests/e2e/harness.h"

namespace corvan::e2e {
namespace {

using standin::Answer;

// GoogleTest builds a new object for each test, so every test gets its own home directory and
// server, and the request counts below start from nothing.
class Heartbeat : public ::testing::Test {
 protected:
  Fixture fx_;
};

TEST_F(Heartbeat, PostsNameAndZeroTimeAndPrintsTheServersName) {
  Ran r = fx_.Run({"heartbeat", "--name", "nightly-backup"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "nightly-backup ok\n");
  EXPECT_EQ(r.err, "");
  auto reqs = fx_.Server().Requests();
  // The ASSERT stops the test here if the count is wrong, which keeps reqs[0] from indexing an
  // empty list.
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0].method, "POST");
  EXPECT_EQ(reqs[0].target, "/api/v1/heartbeat");
  // The client sends the zero time rather than its own clock's reading, so the whole body can be
  // compared as a fixed string.
  EXPECT_EQ(reqs[0].body, R"({"name":"nightly-backup","at":"0001-01-01T00:00:00Z"})");
  EXPECT_EQ(reqs[0].Header("Authorization"), std::string("Bearer ") + Fixture::kToken);
  EXPECT_EQ(reqs[0].Header("Content-Type"), "application/json");
}

struct AnswerCase {
  std::string name;
  Answer answer;
  int status;
  std::string out;
  std::string err;
};

// The printed name comes from the reply, not from --name: job is sent in every case, yet a reply
// naming Job-7 prints "Job-7 ok". A reply without a name leaves the line starting with a space. On
// failure nothing goes to standard output, and the message takes the body's error field if there
// is one, otherwise the status line, as in "202: 202 Accepted".
TEST_F(Heartbeat, TheAnswerDecidesTheLine) {
  const AnswerCase cases[] = {
      {"recovered",
       {200, "", {}, R"({"name":"job","at":"2026-01-02T03:04:05Z","recovered":true})"},
       0,
       "job ok (recovered)\n",
       ""},
      {"the server's name is shown", {200, "", {}, R"({"name":"Job-7"})"}, 0, "Job-7 ok\n", ""},
      {"an empty name", {200, "", {}, R"({"recovered":false})"}, 0, " ok\n", ""},
      {"202 is a failure for a heartbeat",
       {202, "", {}, R"({"name":"job"})"},
       1,
       "",
       "server returned 202: 202 Accepted\n"},
      {"unknown reporter",
       {404, "", {}, R"({"error":"no such reporter"})"},
       1,
       "",
       "server returned 404: no such reporter\n"},
  };
  for (const auto& c : cases) {
    // One answer is scripted just before each run, because all cases share the fixture's server.
    fx_.Server().Script({c.answer});
    Ran r = fx_.Run({"heartbeat", "--name", "job"});
    EXPECT_EQ(r.status, c.status) << c.name;
    EXPECT_EQ(r.out, c.out) << c.name;
    EXPECT_EQ(r.err, c.err) << c.name;
  }
}

// BaseEnv holds no connection settings, so the server and token can come only from the flags ahead
// of the word. The two slashes added to the address must not show up in the request's target.
TEST_F(Heartbeat, FlagsBeforeTheWordGoToHeartbeat) {
  Ran r = fx_.Run(
      {"--server", fx_.Server().BaseUrl() + "//", "--token", "t", "heartbeat", "--name", "job"},
      fx_.BaseEnv());
  EXPECT_EQ(r.status, 0) << r.err;
  ASSERT_EQ(fx_.Server().Requests().size(), 1u);
  EXPECT_EQ(fx_.Server().Requests()[0].target, "/api/v1/heartbeat");
  EXPECT_EQ(fx_.Server().Requests()[0].Header("Authorization"), "Bearer t");
}

// Here --server is the value of --name, not a flag lacking its own value; the connection still
// comes from ConnEnv.
TEST_F(Heartbeat, NameTakesTheNextWordWhateverItLooksLike) {
  Ran r = fx_.Run({"heartbeat", "--name", "--server"});
  EXPECT_EQ(r.status, 0) << r.err;
  ASSERT_EQ(fx_.Server().Requests().size(), 1u);
  EXPECT_EQ(fx_.Server().Requests()[0].body, R"({"name":"--server","at":"0001-01-01T00:00:00Z"})");
}

// connection chooses between ConnEnv and BaseEnv. err is given without the newline that the check
// adds.
struct LocalCase {
  std::string name;
  std::vector<std::string> args;
  bool connection;
  std::string err;
};

// The cases also pin the order of the checks: server, then token, then name. A bare heartbeat
// lacks all three but complains about the server; given a server, it complains about the token,
// and the missing name is reported only once both are present. An empty --name= counts as missing.
TEST_F(Heartbeat, LocalFailuresSendNothing) {
  const std::string path = fx_.Home() + "/.config/corvan/client.env";
  const std::string tail = " is required; set it, or put CORVAN_SERVER and CORVAN_TOKEN in " + path;
  const LocalCase cases[] = {
      {"nothing given", {"heartbeat"}, false, "--server/CORVAN_SERVER" + tail},
      {"server only",
       {"heartbeat", "--server", "http://127.0.0.1:9"},
       false,
       "--token/CORVAN_TOKEN" + tail},
      {"no name",
       {"heartbeat"},
       true,
       "--name is required; it must match a watchdog.expect entry on the server"},
      {"empty name",
       {"heartbeat", "--name="},
       true,
       "--name is required; it must match a watchdog.expect entry on the server"},
      {"a positional word",
       {"heartbeat", "--name", "job", "extra"},
       true,
       "unknown command \"extra\" for \"corvan-send heartbeat\""},
      {"root-only flag after the word",
       {"heartbeat", "--speak", "--name", "job"},
       true,
       "unknown flag: --speak"},
      {"root-only flag before the word",
       {"--speak", "heartbeat", "--name", "job"},
       true,
       "unknown flag: --speak"},
      {"a value-taking flag at the end",
       {"heartbeat", "--name"},
       true,
       "flag needs an argument: --name"},
  };
  for (const auto& c : cases) {
    Ran r = fx_.Run(c.args, c.connection ? fx_.ConnEnv() : fx_.BaseEnv());
    EXPECT_EQ(r.status, 1) << c.name;
    EXPECT_EQ(r.out, "") << c.name;
    EXPECT_EQ(r.err, c.err + "\n") << c.name;
  }
  // Checked once after the loop, as the count covers all the runs. Counting connections rather
  // than requests also catches a client that connects and then sends nothing.
  EXPECT_EQ(fx_.Server().Connections(), 0u);
}

// An empty value doesn't stop the search: the empty --server= gives way to the environment, whose
// empty CORVAN_SERVER gives way to the file. The token is absent from both and comes straight from
// the file. The file's form matters as well: spaces around the equals sign, CRLF line ends and
// double quotes must all be stripped, while the space inside the quotes stays, giving "Bearer from
// file".
TEST_F(Heartbeat, EmptyEnvironmentValueFallsThroughToTheSettingsFile) {
  fx_.WriteSettings("CORVAN_SERVER = " + fx_.Server().BaseUrl() +
                    "\r\nCORVAN_TOKEN=\"from file\"\r\n");
  Env env = fx_.BaseEnv();
  env["CORVAN_SERVER"] = "";
  Ran r = fx_.Run({"heartbeat", "--server=", "--name", "job"}, env);
  EXPECT_EQ(r.status, 0) << r.err;
  ASSERT_EQ(fx_.Server().Requests().size(), 1u);
  EXPECT_EQ(fx_.Server().Requests()[0].Header("Authorization"), "Bearer from file");
}

}  // namespace
}  // namespace corvan::e2e
