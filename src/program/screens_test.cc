// What the program's own declarations make of the command line: its help screens, its version,
// which flags it requires and where each belongs, and the candidates completion offers for its
// commands, flags and values. How the command-line layer treats any tree is tested in src/cli on a
// tree of its own. The run handlers are the real ones; with no settings anywhere, the first thing
// either does is fail with kRunReached, before any network, so a run that reached a handler shows
// in its result.
#include <gtest/gtest.h>

#include "program/commands.h"
#include "program/version.h"
#include "tests/fixtures/cli_fixture.h"
#include "tests/fixtures/screens.h"

namespace corvan::program {
namespace {

using cli::testing::StringWriter;
using screens::kHeartbeatHelp;
using screens::kRootHelp;

constexpr std::string_view kRunReached = "--server/CORVAN_SERVER is required";

// The program's tree writing into strings, in an environment without settings.
class ScreensTest : public ::testing::Test {
 protected:
  ScreensTest() { Reset(); }

  // A tree as new, as each run of the program has.
  void Reset() {
    root_ = newCommand();
    out_ = StringWriter();
    err_ = StringWriter();
    root_->SetOut(&out_);
    root_->SetErr(&err_);
    root_->SetEnv(base::Environment({{"XDG_CONFIG_HOME", "/nonexistent/corvan-screens-test"}}));
  }
  base::Status Execute(const std::vector<std::string>& args) { return root_->Execute(args); }

  std::unique_ptr<cli::Command> root_;
  StringWriter out_, err_;
};

TEST_F(ScreensTest, HandlersAreReachedAndStopBeforeTheNetwork) {
  const std::vector<std::vector<std::string>> runs = {
      {"--source", "s", "--severity", "info", "--title", "t"}, {"heartbeat"}};
  for (const auto& args : runs) {
    Reset();
    base::Status st = Execute(args);
    ASSERT_FALSE(st.Ok()) << ::testing::PrintToString(args);
    EXPECT_TRUE(st.Failure().Text().starts_with(kRunReached)) << st.Failure().Text();
  }
}

TEST_F(ScreensTest, HelpAndVersion) {
  const std::string version = "corvan-send version " + version::String("corvan-send") + "\n";
  struct Case {
    std::vector<std::string> args;
    std::string want;
  };
  const Case cases[] = {
      {{"--help"}, kRootHelp},
      {{"heartbeat", "--help"}, kHeartbeatHelp},
      {{"--version"}, version},
  };
  for (const auto& c : cases) {
    Reset();
    // A run handler reached would have failed the run (kRunReached).
    base::Status st = Execute(c.args);
    ASSERT_TRUE(st.Ok()) << c.args[0] << ": " << st.Failure().Text();
    EXPECT_EQ(out_.data, c.want) << ::testing::PrintToString(c.args);
    EXPECT_EQ(err_.data, "");
  }
}

// The flags each command requires and the names it answers to; nothing printed, no run handler
// reached.
TEST_F(ScreensTest, ParserErrors) {
  struct Case {
    std::vector<std::string> args;
    const char* want;
  };
  const Case cases[] = {
      // --to is not among them: the run handler checks it (a repeatable flag's mark would be
      // met by an empty list).
      {{}, "required flag(s) \"severity\", \"source\", \"title\" not set"},
      {{"extra"}, "unknown command \"extra\" for \"corvan-send\""},
      {{"heartbeat", "extra"}, "unknown command \"extra\" for \"corvan-send heartbeat\""},
      {{"heartbeat", "--speak"}, "unknown flag: --speak"},
  };
  for (const auto& c : cases) {
    Reset();
    base::Status st = Execute(c.args);
    ASSERT_FALSE(st.Ok()) << ::testing::PrintToString(c.args);
    EXPECT_EQ(st.Failure().Text(), c.want) << ::testing::PrintToString(c.args);
    EXPECT_EQ(out_.data, "") << ::testing::PrintToString(c.args);
    EXPECT_EQ(err_.data, "") << ::testing::PrintToString(c.args);
  }
}

// What the request command offers for the program's commands, flags and values; the last word is
// being completed.
TEST_F(ScreensTest, CompletionCandidates) {
  struct Case {
    std::vector<std::string> words;
    const char* out;
  };
  const Case cases[] = {
      {{""},
       "completion\tGenerate the autocompletion script for the specified shell\n"
       "heartbeat\tReport that a recurring job completed a run\n"
       "help\tHelp about any command\n"
       ":4\n"},
      {{"heartbeat", "-"},
       "--help\thelp for heartbeat\n"
       "-h\thelp for heartbeat\n"
       "--name\tthe reporter's name, matching a watchdog.expect entry (required)\n"
       "--server\tCorvan server base URL (or CORVAN_SERVER)\n"
       "--token\tingest API token (or CORVAN_TOKEN)\n"
       ":4\n"},
      // --to may repeat, so it is offered again.
      {{"--to", "a", "--speak", "--t"},
       "--tag\ttag as key=value (repeatable)\n"
       "--title\tevent title (required)\n"
       "--to\tchannel or group name to deliver to (repeatable, required)\n"
       "--token\tingest API token (or CORVAN_TOKEN)\n"
       ":4\n"},
      {{"--title", "--speak", "--so"}, "--source\tevent source (required)\n:4\n"},
      {{"-v"}, "-v\tversion for corvan-send\n:4\n"},
      // The values the program lists for its flags.
      {{"--level", ""}, "L0\tring\nL1\tnotify\nL2\tsilent\nL3\trecord only\n:4\n"},
      {{"--severity=e"}, "--severity=error\n:4\n"},
  };
  for (const auto& c : cases) {
    Reset();
    std::vector<std::string> args = {"__complete"};
    args.insert(args.end(), c.words.begin(), c.words.end());
    base::Status st = Execute(args);
    ASSERT_TRUE(st.Ok()) << ::testing::PrintToString(c.words) << ": " << st.Failure().Text();
    EXPECT_EQ(out_.data, c.out) << ::testing::PrintToString(c.words);
    EXPECT_EQ(err_.data, "Completion ended with directive: ShellCompDirectiveNoFileComp\n")
        << ::testing::PrintToString(c.words);
  }
}

}  // namespace
}  // namespace corvan::program
