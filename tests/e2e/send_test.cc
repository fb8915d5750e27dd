// The send command end to end: the real binary against the stand-in server.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>

#include "tests/e2e/harness.h"

namespace corvan::e2e {
namespace {

using standin::Answer;

// The extra arguments go after a copy of kEvent, so a case can add flags or, for a single-value
// flag, override what kEvent set. An added --to would extend the recipient list instead.
std::vector<std::string> MinimalWith(std::vector<std::string> more) {
  std::vector<std::string> args = kEvent;
  args.insert(args.end(), more.begin(), more.end());
  return args;
}

class Send : public ::testing::Test {
 protected:
  // GoogleTest builds a new Send object for each test, so scripted answers, recorded requests and
  // the home directory start fresh per test. Runs inside one test share them, which is why some
  // tests below check totals over several runs.
  Fixture fx_;
};

TEST_F(Send, MinimalEventIsPostedWithItsExactBytesAndHeaders) {
  Ran r = fx_.Run(kEvent);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "evt-1\n");
  EXPECT_EQ(r.err, "");
  auto reqs = fx_.Server().Requests();
  // This must be an ASSERT: reqs[0] below would be read out of range if nothing arrived.
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0].method, "POST");
  EXPECT_EQ(reqs[0].target, "/api/v1/events");
  // Comparing the whole text pins member order and spacing, and shows that optional members such
  // as tags, ack and speak are left out when not given, while an empty body is still sent.
  EXPECT_EQ(reqs[0].body,
            R"({"source":"cron","title":"done","body":"","severity":"info","to":["ops"]})");
  EXPECT_EQ(reqs[0].Header("Authorization"), std::string("Bearer ") + Fixture::kToken);
  EXPECT_EQ(reqs[0].Header("Content-Type"), "application/json");
  EXPECT_EQ(reqs[0].Header("Content-Length"), std::to_string(reqs[0].body.size()));
  // rfind with position 0 can only match at the start, so this is a prefix test that leaves the
  // version after the slash open.
  EXPECT_EQ(reqs[0].Header("User-Agent").rfind("corvan-send/", 0), 0u);
}

TEST_F(Send, FullEventCarriesEveryMemberInOrder) {
  // Lenient: the empty recipient is sent as given, though the server would refuse it.
  Fixture fx({.lenient = true});
  Ran r = fx.Run({"--source",
                  "backup",
                  "--severity",
                  "error",
                  "--title",
                  "a<b>&\"c\"",
                  "--body",
                  "line1\nline2",
                  "--to",
                  "ops",
                  "--to",
                  "a,b",
                  "--to",
                  "",
                  "--tag",
                  "zone=eu",
                  "--tag",
                  "app=web",
                  "--dedup-key",
                  "k1",
                  "--speak",
                  "--level",
                  "L1",
                  "--url",
                  "HTTPS://example.com/x?y=1#z",
                  "--ack-every",
                  "90m",
                  "--ack-max",
                  "010",
                  "--ack-escalate-to",
                  "leads",
                  "--ack-escalate-to",
                  "cto",
                  "--ack-escalate-after",
                  "0x2"});
  ASSERT_EQ(r.status, 0) << r.err;
  auto reqs = fx.Server().Requests();
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0].body,
            R"({"source":"backup","title":"a\u003cb\u003e\u0026\"c\"","body":"line1\nline2",)"
            R"("severity":"error","to":["ops","a,b",""],"tags":{"app":"web","zone":"eu"},)"
            R"("dedup_key":"k1","speak":true,"level":"L1","url":"HTTPS://example.com/x?y=1#z",)"
            R"("ack":{"interval":"90m","max_reminders":8,"escalate_to":["leads","cto"],)"
            R"("escalate_after":2}})");
}

struct BodyCase {
  std::string name;
  std::vector<std::string> args;
  std::string body;
};

TEST_F(Send, FlagsBecomeTheEventAsWritten) {
  const std::string head = R"({"source":"cron","title":"done","body":"","severity":"info",)";
  const BodyCase cases[] = {
      {"empty source passes the parser",
       {"--source=", "--severity", "info", "--title", "t", "--to", "ops"},
       R"({"source":"","title":"t","body":"","severity":"info","to":["ops"]})"},
      {"tags: later key wins, value keeps '='",
       MinimalWith({"--tag", "k=1", "--tag", "a=b=c", "--tag", "k=2", "--tag", " x = y "}),
       head + R"("to":["ops"],"tags":{" x ":" y ","a":"b=c","k":"2"}})"},
      {"speak=false and an empty dedup key send nothing",
       MinimalWith({"--speak=false", "--dedup-key", "", "--level", "", "--url="}),
       head + R"("to":["ops"]})"},
      {"ack with only an interval; values -5m and 0 pass", MinimalWith({"--ack-every", "-5m"}),
       head + R"("to":["ops"],"ack":{"interval":"-5m"}})"},
      {"escalation targets without a round",
       MinimalWith({"--ack-every=0", "--ack-escalate-to", "x", "--ack-max", "-0"}),
       head + R"("to":["ops"],"ack":{"interval":"0","escalate_to":["x"]}})"},
      {"integer bases and underscores",
       MinimalWith({"--ack-every", "1h30m", "--ack-max", "1_000", "--ack-escalate-to", "x",
                    "--ack-escalate-after=0b11"}),
       head + R"("to":["ops"],"ack":{"interval":"1h30m","max_reminders":1000,)"
              R"("escalate_to":["x"],"escalate_after":3}})"},
      {"a single-value flag given twice keeps the last value",
       {"--title", "one", "--source", "s", "--severity", "debug", "--title", "two", "--to", "o"},
       R"({"source":"s","title":"two","body":"","severity":"debug","to":["o"]})"},
      {"a value that looks like a flag is still the value",
       {"--source", "--title", "--severity", "info", "--title", "t", "--to", "ops"},
       R"({"source":"--title","title":"t","body":"","severity":"info","to":["ops"]})"},
  };
  for (const auto& c : cases) {
    Fixture f({.lenient = true});  // what is sent as given, whatever the server would make of it
    Ran r = f.Run(c.args);
    ASSERT_EQ(r.status, 0) << c.name << ": " << r.err;
    auto reqs = f.Server().Requests();
    ASSERT_EQ(reqs.size(), 1u) << c.name;
    EXPECT_EQ(reqs[0].body, c.body) << c.name;
  }
}

TEST_F(Send, SuppressedAnswerIsNoted) {
  // A suppressed event is still a success: the exit status stays 0 and only the printed line
  // differs. The level in the answer is not printed.
  fx_.Server().Script({Answer{202, "", {}, R"({"id":"evt-9","suppressed":true,"level":"L2"})"}});
  Ran r = fx_.Run(kEvent);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "evt-9 (suppressed as duplicate)\n");
}

// Local checks fail before anything is sent, with one line on standard error.
struct LocalCase {
  std::string name;
  std::vector<std::string> args;
  std::string err;
  // Defaults to false so that most cases can leave it out and run with a server and token set,
  // which leaves the flag under test as the only thing wrong.
  bool no_connection = false;  // no server or token in the environment
};

TEST_F(Send, LocalFailuresSendNothing) {
  const std::string path = fx_.Home() + "/.config/corvan/client.env";
  const LocalCase cases[] = {
      {"no arguments", {}, "required flag(s) \"severity\", \"source\", \"title\" not set"},
      {"a stray word beats missing required flags",
       {"extra", "--title", "t"},
       "unknown command \"extra\" for \"corvan-send\""},
      {"only title missing",
       {"--source", "s", "--severity", "info", "--to", "o"},
       "required flag(s) \"title\" not set"},
      {"no server", kEvent,
       "--server/CORVAN_SERVER is required; set it, or put CORVAN_SERVER and CORVAN_TOKEN in " +
           path,
       true},
      {"no token", MinimalWith({"--server", "http://127.0.0.1:9"}),
       "--token/CORVAN_TOKEN is required; set it, or put CORVAN_SERVER and CORVAN_TOKEN in " + path,
       true},
      {"no recipient", {"--source", "s", "--severity", "info", "--title", "t"}, "--to is required"},
      {"no recipient and no server",
       {"--source", "s", "--severity", "info", "--title", "t"},
       "--server/CORVAN_SERVER is required; set it, or put CORVAN_SERVER and CORVAN_TOKEN in " +
           path,
       true},
      {"tag without '=' is reported before a bad level",
       MinimalWith({"--tag", "k", "--level", "l1"}), "invalid --tag \"k\", want key=value"},
      {"lower-case level", MinimalWith({"--level", "l1"}),
       "--level: invalid level \"l1\": want L0, L1, L2 or L3"},
      {"link without host", MinimalWith({"--url", "http:///x"}),
       "--url: invalid url \"http:///x\": want an absolute http:// or https:// URL"},
      {"link with a password and a signature",
       MinimalWith({"--url", "ftp://user:LINKPASS@host/x?sig=LINKSIG"}),
       "--url: invalid url \"ftp://user:xxxxx@host/x?sig=***\": want an absolute http:// or "
       "https:// URL"},
      {"link with a bare user name", MinimalWith({"--url", "http://user@"}),
       "--url: invalid url \"http://user@\": want an absolute http:// or https:// URL"},
      {"server with a slash in its password",
       MinimalWith({"--server", "https://alice:pa/ss-SECRET@127.0.0.1:1"}),
       "building request: parse \"https://alice:xxxxx@127.0.0.1:1/api/v1/events\": a \"/\" or "
       "\"#\" in the user information must be percent-encoded"},
      {"server with a hash in its password",
       MinimalWith({"--server", "https://alice:pa#ss-SECRET@127.0.0.1:1"}),
       "building request: parse \"https://alice:xxxxx@127.0.0.1:1/api/v1/events\": a \"/\" or "
       "\"#\" in the user information must be percent-encoded"},
      {"link too long", MinimalWith({"--url", "https://e.com/" + std::string(2035, 'a')}),
       "--url: url is 2049 bytes, over the 2048-byte limit"},
      {"ack-max without interval", MinimalWith({"--ack-max", "-1"}), "--ack-max needs --ack-every"},
      {"bad interval beats a negative maximum",
       MinimalWith({"--ack-every", "30mins", "--ack-max", "-1"}),
       "invalid --ack-every \"30mins\", want a duration such as 30m"},
      {"negative maximum", MinimalWith({"--ack-every", "30m", "--ack-max", "-1"}),
       "--ack-max cannot be negative"},
      {"round without targets", MinimalWith({"--ack-every", "30m", "--ack-escalate-after", "2"}),
       "--ack-escalate-after needs --ack-escalate-to"},
      {"speak takes no separate value", MinimalWith({"--speak", "false"}),
       "unknown command \"false\" for \"corvan-send\""},
  };
  for (const auto& c : cases) {
    Env env = c.no_connection ? fx_.BaseEnv() : fx_.ConnEnv();
    Ran r = fx_.Run(c.args, env);
    EXPECT_EQ(r.status, 1) << c.name;
    EXPECT_EQ(r.out, "") << c.name;
    EXPECT_EQ(r.err, c.err + "\n") << c.name;
  }
  EXPECT_EQ(fx_.Server().Requests().size(), 0u);
  EXPECT_EQ(fx_.Server().Connections(), 0u);
}

TEST_F(Send, SettingsArePrecededByEnvironmentAndFlags) {
  Fixture other;  // a second server, to tell which base URL was used
  // The file names the second server, so a request arriving there shows the base URL came from the
  // file. The export prefix and the single quotes are syntax and must not reach the token.
  fx_.WriteSettings("CORVAN_SERVER=" + other.Server().BaseUrl() +
                    "\nexport CORVAN_TOKEN='file token'\n");
  Env env = fx_.BaseEnv();
  env["CORVAN_SERVER"] = "";  // empty counts as unset
  Ran from_file = fx_.Run(kEvent, env);
  ASSERT_EQ(from_file.status, 0) << from_file.err;
  ASSERT_EQ(other.Server().Requests().size(), 1u);
  EXPECT_EQ(other.Server().Requests()[0].Header("Authorization"), "Bearer file token");

  // The file stays in place and env carries over to the third run, so each step adds a stronger
  // source on top of the weaker ones.
  env["CORVAN_TOKEN"] = "env token";
  // All trailing slashes have to go before the endpoint path is joined, or the target checked
  // below would begin with extra ones.
  Ran from_env = fx_.Run(MinimalWith({"--server", fx_.Server().BaseUrl() + "///"}), env);
  ASSERT_EQ(from_env.status, 0) << from_env.err;
  ASSERT_EQ(fx_.Server().Requests().size(), 1u);
  EXPECT_EQ(fx_.Server().Requests()[0].target, "/api/v1/events");
  EXPECT_EQ(fx_.Server().Requests()[0].Header("Authorization"), "Bearer env token");

  // Without --server this run falls back to the file's server again, so its request is the second
  // one there and is read with back().
  Ran from_flag = fx_.Run(MinimalWith({"--token", "flag token"}), env);
  ASSERT_EQ(from_flag.status, 0) << from_flag.err;
  EXPECT_EQ(other.Server().Requests().back().Header("Authorization"), "Bearer flag token");
}

TEST_F(Send, BaseURLPathIsKept) {
  Env env = fx_.ConnEnv();
  // Only the trailing slash is dropped; /notify stays in front of the endpoint path.
  env["CORVAN_SERVER"] = fx_.Server().BaseUrl() + "/notify/";
  Ran r = fx_.Run(kEvent, env);
  // The stand-in answers 404 for anything but its two endpoints.
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "server returned 404: not found\n");
  ASSERT_EQ(fx_.Server().Requests().size(), 1u);
  EXPECT_EQ(fx_.Server().Requests()[0].target, "/notify/api/v1/events");
}

TEST_F(Send, UnreadableSettingsStopTheRunEvenWithBothFlags) {
  using namespace std::chrono_literals;
  const std::string path = fx_.WriteSettings("");
  const auto args = MinimalWith({"--server", fx_.Server().BaseUrl(), "--token", "t"});
  // Each way of making the settings path something other than a small regular file, and the error.
  const struct {
    std::string name;
    std::function<void()> make;
    std::string err;
  } cases[] = {
      {"directory", [&] { ASSERT_EQ(mkdir(path.c_str(), 0755), 0); },
       "read " + path + ": is a directory"},
      {"link to an endless device", [&] { ASSERT_EQ(symlink("/dev/urandom", path.c_str()), 0); },
       "open " + path + ": not a regular file"},
      {"2 MiB of short lines",
       [&] {
         std::string lines;
         while (lines.size() < (2u << 20)) lines += "# a comment line\n";
         fx_.WriteSettings(lines);
       },
       "read " + path + ": file larger than 1 MiB"},
      // Whoever may change the file could send the token to a server of theirs.
      {"writable by others",
       [&] {
         fx_.WriteSettings("CORVAN_SERVER=http://127.0.0.1:9\n");
         ASSERT_EQ(chmod(path.c_str(), 0646), 0);
       },
       path + " is writable by others; run chmod o-w " + path},
      {"another user's",
       [&] {
         fx_.WriteSettings("");
         ASSERT_EQ(chmod(path.c_str(), 0600), 0);
         ASSERT_EQ(chown(path.c_str(), geteuid() + 4242, static_cast<gid_t>(-1)), 0);
       },
       path + " belongs to uid " + std::to_string(geteuid() + 4242) + ", neither you nor root"},
  };
  for (const auto& c : cases) {
    std::filesystem::remove(path);
    c.make();
    Ran r = fx_.Run(args, fx_.BaseEnv(), 10s);
    EXPECT_FALSE(r.timed_out) << c.name;
    EXPECT_EQ(r.status, 1) << c.name;
    EXPECT_EQ(r.err, "reading settings: " + c.err + "\n") << c.name;
    EXPECT_LT(r.took, 3s) << c.name;
  }

  Ran no_home = fx_.Run(args, {{"PATH", "/usr/bin:/bin"}});
  EXPECT_EQ(no_home.status, 1);
  EXPECT_EQ(no_home.err, "reading settings: $HOME is not defined\n");
  EXPECT_EQ(fx_.Server().Connections(), 0u);
}

struct AnswerCase {
  std::string name;
  Answer answer;
  std::string err;
};

TEST_F(Send, ServerAnswersOtherThan202AreFailures) {
  // The message uses the error member when the body is JSON with a non-empty one; otherwise it
  // repeats the status with its reason phrase. The code member, E42 here, is not shown. Other 2xx
  // answers fail as well, even with an id in the body.
  const AnswerCase cases[] = {
      {"error text",
       {404, "", {}, R"({"error":"no such channel","code":"E42"})"},
       "server returned 404: no such channel"},
      {"html page",
       {502, "", {}, "<html>bad gateway</html>"},
       "server returned 502: 502 Bad Gateway"},
      {"empty error",
       {500, "", {}, R"({"error":""})"},
       "server returned 500: 500 Internal Server Error"},
      {"200 is not accepted", {200, "", {}, R"({"id":"x"})"}, "server returned 200: 200 OK"},
      {"201 is not accepted", {201, "", {}, ""}, "server returned 201: 201 Created"},
  };
  for (const auto& c : cases) {
    // One answer is scripted for each run, so the server has to be scripted again on every pass.
    fx_.Server().Script({c.answer});
    Ran r = fx_.Run(kEvent);
    EXPECT_EQ(r.status, 1) << c.name;
    EXPECT_EQ(r.out, "") << c.name;
    EXPECT_EQ(r.err, c.err + "\n") << c.name;
  }
}

TEST_F(Send, AcceptedAnswerIsDecodedFromItsFirstValue) {
  // The answers are used in this order, one per run, so the runs below must keep the same
  // sequence. The raw answer announces 99 bytes but carries 11, so the client has to accept the id
  // without waiting for a complete body.
  fx_.Server().Script({Answer{202, "", {}, R"( {"id":"a1","extra":[1,2]} trailing text)"},
                       Answer{0,
                              "",
                              {},
                              "",
                              {},
                              standin::Fault::kRaw,
                              "HTTP/1.1 202 Accepted\r\nContent-Length: 99\r\n\r\n{\"id\":\"a2\"}"},
                       Answer{202, "", {}, "null"}, Answer{202, "", {}, ""}});
  EXPECT_EQ(fx_.Run(kEvent).out, "a1\n");
  EXPECT_EQ(fx_.Run(kEvent).out, "a2\n");  // the body is cut short after its first value
  // A null is a valid first value that sets no id, so the run succeeds and prints an empty line.
  // An empty body holds no value at all and is a decoding error.
  Ran null_body = fx_.Run(kEvent);
  EXPECT_EQ(null_body.status, 0);
  EXPECT_EQ(null_body.out, "\n");
  Ran empty = fx_.Run(kEvent);
  EXPECT_EQ(empty.status, 1);
  EXPECT_EQ(empty.err.rfind("decoding response: ", 0), 0u) << empty.err;
}

TEST_F(Send, TokenWithALineBreakIsNeverSent) {
  Env env = fx_.ConnEnv();
  // A line break inside a header value would end the header early, so the request has to fail
  // before it is written.
  env["CORVAN_TOKEN"] = "abc\ndef";
  Ran r = fx_.Run(kEvent, env);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err.rfind("sending event: ", 0), 0u) << r.err;
  // The error must not repeat the token, not even the part before the break.
  EXPECT_EQ(r.err.find("abc"), std::string::npos) << r.err;
  EXPECT_EQ(fx_.Server().Connections(), 0u);
}

}  // namespace
}  // namespace corvan::e2e
