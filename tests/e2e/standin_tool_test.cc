// corvan-standin as a user meets it: its help, what it says when it starts, the requests it shows,
// and the duplicate and recovery answers, tried with the real corvan-send.

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "tests/e2e/harness.h"
#include "tests/standin/daemon.h"

namespace corvan::e2e {
namespace {

using namespace std::chrono_literals;

const std::string kStandin = CORVAN_STANDIN_BIN;

// corvan-standin running in the background on a free port of the test's choosing, its output
// kept; stopped with SIGTERM.
class Standin {
 public:
  Standin(const std::string& dir, const std::vector<std::string>& args)
      : daemon_({dir, "corvan-standin",
                 [args](uint16_t port) {
                   std::vector<std::string> line = {kStandin, "--port", std::to_string(port)};
                   line.insert(line.end(), args.begin(), args.end());
                   return line;
                 },
                 ""}) {}

  const std::string& Failure() const { return daemon_.Failure(); }
  // Waits for its output to hold text; false if it does not within a generous while.
  bool WaitFor(const std::string& text) const {
    return Eventually([&] { return Shown().find(text) != std::string::npos; });
  }
  // The rest of the first whole line that begins with prefix; "" if none comes.
  std::string Line(const std::string& prefix) const {
    std::string found;
    Eventually([&] {
      const std::string out = Shown();
      for (size_t at = 0, end; (end = out.find('\n', at)) != std::string::npos; at = end + 1) {
        if (out.compare(at, prefix.size(), prefix) == 0) {
          found = out.substr(at + prefix.size(), end - at - prefix.size());
          return true;
        }
      }
      return false;
    });
    return found;
  }
  std::string Shown() const { return daemon_.Log(); }

 private:
  static bool Eventually(const std::function<bool()>& done) {
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (!done()) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::sleep_for(20ms);
    }
    return true;
  }

  standin::Daemon daemon_;
};

TEST(StandinTool, HelpGoesToStandardOutput) {
  Ran help = RunProgram(kStandin, {"--help"}, {});
  EXPECT_EQ(help.status, 0);
  EXPECT_TRUE(help.out.starts_with("usage: corvan-standin [--port N]")) << help.out;
  EXPECT_NE(help.out.find("--show-requests"), std::string::npos) << help.out;
  EXPECT_NE(help.out.find("stricter than corvan-send on purpose"), std::string::npos) << help.out;
  EXPECT_EQ(help.err, "");

  Ran bad = RunProgram(kStandin, {"--nope"}, {});
  EXPECT_EQ(bad.status, 2);
  EXPECT_EQ(bad.out, "");
  EXPECT_EQ(bad.err, help.out);
}

// An event of a source, a title and a recipient, then these flags (which may replace the source or
// add a recipient).
std::vector<std::string> Event(std::vector<std::string> flags) {
  flags.insert(flags.begin(), {"--source", "s", "--title", "t", "--to", "ops"});
  return flags;
}

struct Send {
  std::vector<std::string> args;
  std::string out;
};

// Duplicates and recoveries as corvan-send prints them, and every request shown in full without
// its token.
TEST(StandinTool, AnswersLikeASmallServerAndShowsTheRequests) {
  standin::TempDir dir;
  Standin standin(dir.Path(), {"--show-requests", "--heartbeat-interval", "3"});
  ASSERT_EQ(standin.Failure(), "") << standin.Shown();
  std::string url = standin.Line("listening on ");
  ASSERT_NE(url, "") << standin.Shown();
  ASSERT_TRUE(standin.WaitFor("accepting any token")) << standin.Shown();

  Env env = {{"PATH", "/usr/bin:/bin"},
             {"HOME", dir.Path()},
             {"CORVAN_SERVER", url},
             {"CORVAN_TOKEN", "tok-never-shown"}};
  auto event = [](std::string key) {
    return std::vector<std::string>{"--source", "s",    "--severity", "info",        "--title",
                                    "disk",     "--to", "ops",        "--dedup-key", key};
  };
  const std::vector<std::string> beat = {"heartbeat", "--name", "backup"};
  const Send sends[] = {
      {event("disk-full"), "evt-1\n"}, {event("disk-full"), "evt-1 (suppressed as duplicate)\n"},
      {event("cpu"), "evt-2\n"},       {beat, "backup ok\n"},
      {beat, "backup ok\n"},
  };
  for (const Send& s : sends) {
    Ran r = RunSend(s.args, env);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, s.out) << ::testing::PrintToString(s.args);
  }
  // Longer than the interval: the beat between was missed.
  std::this_thread::sleep_for(3500ms);
  Ran late = RunSend(beat, env);
  EXPECT_EQ(late.out, "backup ok (recovered)\n") << late.err;

  ASSERT_TRUE(standin.WaitFor("POST /api/v1/heartbeat 200\n"));
  for (const char* shown : {"POST /api/v1/events 202\n", "    Authorization: Bearer ***\n",
                            "    Content-Type: application/json\n", R"("dedup_key":"disk-full")"}) {
    EXPECT_NE(standin.Shown().find(shown), std::string::npos) << shown << " in:\n"
                                                              << standin.Shown();
  }
  EXPECT_EQ(standin.Shown().find("tok-never-shown"), std::string::npos) << standin.Shown();
}

// It refuses what the server would, with the field named in the line corvan-send prints, which
// itself sends what it is given; --lenient takes it all.
TEST(StandinTool, RefusesWhatTheServerWouldUnlessLenient) {
  const struct {
    std::vector<std::string> args;
    std::string refusal;
  } cases[] = {
      {Event({"--severity", "warn"}),
       R"(invalid severity "warn": want debug, info, warning, error or critical)"},
      {Event({"--severity", "info", "--to", ""}), "to must not hold an empty name"},
      {Event({"--severity", "info", "--source", ""}), "source must not be empty"},
  };
  for (const bool lenient : {false, true}) {
    SCOPED_TRACE(lenient ? "lenient" : "judging");
    standin::TempDir dir;
    Standin standin(dir.Path(),
                    lenient ? std::vector<std::string>{"--lenient"} : std::vector<std::string>{});
    ASSERT_EQ(standin.Failure(), "") << standin.Shown();
    const std::string url = standin.Line("listening on ");
    ASSERT_NE(url, "") << standin.Shown();
    const Env env = {{"PATH", "/usr/bin:/bin"},
                     {"HOME", dir.Path()},
                     {"CORVAN_SERVER", url},
                     {"CORVAN_TOKEN", "any"}};
    int accepted = 0;
    for (const auto& c : cases) {
      Ran r = RunSend(c.args, env);
      if (lenient) {
        EXPECT_EQ(r.out, "evt-" + std::to_string(++accepted) + "\n") << r.err;
      } else {
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, "server returned 422: " + c.refusal + "\n");
      }
    }
    ASSERT_TRUE(
        standin.WaitFor(lenient ? "POST /api/v1/events 202\n" : "POST /api/v1/events 422\n"))
        << standin.Shown();
  }
}

// What a client sends reaches the terminal escaped as corvan-send escapes a server's text: no
// control or reordering character takes effect, and the body's line feeds still end lines.
TEST(StandinTool, ShowsRequestsEscaped) {
  standin::TempDir dir;
  Standin standin(dir.Path(), {"--show-requests"});
  ASSERT_EQ(standin.Failure(), "") << standin.Shown();
  const std::string url = standin.Line("listening on ");
  ASSERT_NE(url, "") << standin.Shown();
  Ran sent = RunProgram("/usr/bin/curl",
                        {"-s", "--noproxy", "*", "-H", "X-Note: left\xe2\x80\xaeright\xe2\x80\x8b",
                         "--data-binary", "line1\n\x1b[2Jline2\xc2\x9b", url + "/x"},
                        {});
  ASSERT_EQ(sent.status, 0) << sent.err;
  ASSERT_TRUE(standin.WaitFor("POST /x 404\n")) << standin.Shown();
  for (const char* shown :
       {"    X-Note: left\\u202eright\\u200b\n", "    line1\n", "    \\x1b[2Jline2\\u009b\n"}) {
    EXPECT_NE(standin.Shown().find(shown), std::string::npos) << shown << " in:\n"
                                                              << standin.Shown();
  }
}

// --https DIR makes DIR its own (mode 0700) when it is missing, refuses one that another user
// owns or may write to, and writes no file through a link planted there.
TEST(StandinTool, HttpsDirectoryIsItsOwn) {
  standin::TempDir dir;
  const std::string fresh = dir.Path() + "/fresh";
  const std::string planted = dir.Path() + "/planted";
  const std::string victim = dir.Path() + "/victim";
  ASSERT_EQ(mkdir(planted.c_str(), 0700), 0);
  ASSERT_TRUE(standin::WriteFile(victim, "someone else's file\n"));
  for (const char* name : {"/server.key", "/ca.pem", "/server.crt"}) {
    ASSERT_EQ(symlink(victim.c_str(), (planted + name).c_str()), 0);
  }
  for (const std::string& pki : {fresh, planted}) {
    SCOPED_TRACE(pki);
    Standin standin(dir.Path(), {"--https", pki});
    ASSERT_EQ(standin.Failure(), "") << standin.Shown();
    EXPECT_EQ(standin.Line("SSL_CERT_FILE="), pki + "/ca.pem");
    struct stat st {};
    ASSERT_EQ(lstat(pki.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    ASSERT_EQ(lstat((pki + "/server.key").c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    ASSERT_EQ(lstat((pki + "/ca.pem").c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
  }
  EXPECT_EQ(standin::ReadFile(victim), "someone else's file\n");

  const std::string shared = dir.Path() + "/shared";
  const std::string others = dir.Path() + "/others";
  const std::string link = dir.Path() + "/link";
  ASSERT_EQ(mkdir(shared.c_str(), 0700), 0);
  ASSERT_EQ(chmod(shared.c_str(), 01777), 0);
  ASSERT_EQ(mkdir(others.c_str(), 0700), 0);
  ASSERT_EQ(chown(others.c_str(), 65534, 65534), 0) << std::strerror(errno);
  ASSERT_EQ(symlink(fresh.c_str(), link.c_str()), 0);
  const struct {
    std::string dir;
    std::string why;
  } refused[] = {
      {shared, shared + " may be written by other users"},
      {others, others + " belongs to another user"},
      {link, link + " is not a directory"},
  };
  for (const auto& r : refused) {
    Ran ran = RunProgram(kStandin, {"--https", r.dir}, {});
    EXPECT_EQ(ran.status, 1) << r.dir;
    EXPECT_EQ(ran.err, "corvan-standin: " + r.why + "\n");
  }
}

// With --https it tells what a client needs to trust it; with --token it refuses other tokens.
TEST(StandinTool, HttpsWithATokenTellsHowToTrustIt) {
  standin::TempDir dir;
  Standin standin(dir.Path(), {"--https", dir.Path() + "/pki", "--token", "right"});
  ASSERT_EQ(standin.Failure(), "") << standin.Shown();
  std::string url = standin.Line("listening on ");
  std::string ca_file = standin.Line("SSL_CERT_FILE=");
  EXPECT_EQ(ca_file, dir.Path() + "/pki/ca.pem") << standin.Shown();
  EXPECT_TRUE(url.starts_with("https://")) << url;
  EXPECT_EQ(standin.Shown().find("accepting any token"), std::string::npos) << standin.Shown();
  // Its private key is its own: no other user may read it.
  struct stat key {};
  ASSERT_EQ(stat((dir.Path() + "/pki/server.key").c_str(), &key), 0) << std::strerror(errno);
  EXPECT_EQ(key.st_mode & 0777, 0600u);

  Env env = {{"PATH", "/usr/bin:/bin"},
             {"HOME", dir.Path()},
             {"CORVAN_SERVER", url},
             {"SSL_CERT_FILE", ca_file}};
  env["CORVAN_TOKEN"] = "right";
  Ran ok = RunSend({"heartbeat", "--name", "n"}, env);
  EXPECT_EQ(ok.out, "n ok\n") << ok.err;
  env["CORVAN_TOKEN"] = "wrong";
  Ran refused = RunSend({"heartbeat", "--name", "n"}, env);
  EXPECT_EQ(refused.status, 1);
  EXPECT_EQ(refused.err, "server returned 401: invalid token\n");
}

// With --nginx a real nginx in front of it, with the same certificate, passes each endpoint on to
// its own handler, token and refusals included; it needs --https.
TEST(StandinTool, NginxInFrontWithTheSameCertificate) {
  standin::TempDir dir;
  Standin standin(dir.Path(), {"--https", dir.Path() + "/pki", "--nginx", "--token", "right"});
  ASSERT_EQ(standin.Failure(), "") << standin.Shown();
  std::string nginx_url = standin.Line("nginx listening on ");
  ASSERT_TRUE(nginx_url.starts_with("https://127.0.0.1:")) << standin.Shown();
  EXPECT_NE(nginx_url, standin.Line("listening on "));

  Env env = {{"PATH", "/usr/bin:/bin"},
             {"HOME", dir.Path()},
             {"CORVAN_SERVER", nginx_url},
             {"CORVAN_TOKEN", "right"},
             {"SSL_CERT_FILE", standin.Line("SSL_CERT_FILE=")}};
  const struct {
    std::vector<std::string> args;
    std::string out;
    std::string err;
  } sends[] = {
      {Event({"--severity", "info"}), "evt-1\n", ""},
      {{"heartbeat", "--name", "backup"}, "backup ok\n", ""},
      {Event({"--severity", "warn"}), "",
       "server returned 422: invalid severity \"warn\": want debug, info, warning, error or "
       "critical\n"},
  };
  for (const auto& s : sends) {
    Ran r = RunSend(s.args, env);
    EXPECT_EQ(r.out, s.out) << ::testing::PrintToString(s.args);
    EXPECT_EQ(r.err, s.err) << ::testing::PrintToString(s.args);
  }
  env["CORVAN_TOKEN"] = "wrong";
  EXPECT_EQ(RunSend({"heartbeat", "--name", "backup"}, env).err,
            "server returned 401: invalid token\n");

  Ran alone = RunProgram(kStandin, {"--nginx"}, {});
  EXPECT_EQ(alone.status, 2);
  EXPECT_TRUE(alone.err.starts_with("usage: corvan-standin")) << alone.err;
}

}  // namespace
}  // namespace corvan::e2e
