// The program's own command tree as users meet it: help screens, version, the parser's errors on
// its flags, completion of its commands and flags, and its completion scripts. The run handlers
// are the real ones; with no settings anywhere, the first thing either does is fail with
// kRunReached, before any network, so a run that reached a handler shows in its result.
#include <gtest/gtest.h>

#include "program/commands.h"
#include "program/version.h"
#include "tests/fixtures/cli_fixture.h"
#include "tests/fixtures/screens.h"

namespace corvan::cmd {
namespace {

using cli::testing::StringWriter;
using screens::kCompletionHelp;
using screens::kHeartbeatHelp;
using screens::kRootHelp;

constexpr std::string_view kRunReached = "--server/CORVAN_SERVER is required";

// The program's tree writing into strings, in an environment without settings.
class ScreensTest : public ::testing::Test {
 protected:
  ScreensTest() { reset(); }

  // A tree as new, as each run of the program has.
  void reset() {
    root_ = newCommand();
    out_ = StringWriter();
    err_ = StringWriter();
    root_->SetOut(&out_);
    root_->SetErr(&err_);
    root_->SetEnv(Environment({{"XDG_CONFIG_HOME", "/nonexistent/corvan-screens-test"}}));
  }
  Status Execute(const std::vector<std::string>& args) { return root_->Execute(args); }

  std::unique_ptr<cli::Command> root_;
  StringWriter out_, err_;
};

const std::vector<std::string> kRequired = {"--source", "s", "--severity", "info", "--title", "t"};

std::vector<std::string> withRequired(std::vector<std::string> args) {
  args.insert(args.end(), kRequired.begin(), kRequired.end());
  return args;
}

constexpr char kHelpHelp[] =
    R"(Help provides help for any command in the application.
Simply type corvan-send help [path to command] for full details.

Usage:
  corvan-send help [command] [flags]

Flags:
  -h, --help   help for help
)";

constexpr char kBashUsage[] =
    R"(Usage:
  corvan-send completion bash

Flags:
  -h, --help              help for bash
      --no-descriptions   disable completion descriptions
)";

TEST_F(ScreensTest, HandlersAreReachedAndStopBeforeTheNetwork) {
  const std::vector<std::vector<std::string>> runs = {withRequired({}), {"heartbeat"}};
  for (const auto& args : runs) {
    reset();
    Status st = Execute(args);
    ASSERT_FALSE(st.ok()) << ::testing::PrintToString(args);
    EXPECT_TRUE(st.error().text().starts_with(kRunReached)) << st.error().text();
  }
}

TEST_F(ScreensTest, HelpAndVersionAndWhereEachRequestLeads) {
  const std::string version = "corvan-send version " + version::String("corvan-send") + "\n";
  struct Case {
    std::vector<std::string> args;
    std::string want;
  };
  const Case cases[] = {
      {{"--help"}, kRootHelp},
      {{"-h"}, kRootHelp},
      {{"help"}, kRootHelp},
      {{"help", "nosuch"}, kRootHelp},
      // During the scan the help flag is taken to carry a value, so this is the root's help.
      {{"--help", "heartbeat"}, kRootHelp},
      {{"--help", "extra", "--speak"}, kRootHelp},
      {{"-h", "-v"}, kRootHelp},
      {{"heartbeat", "--help"}, kHeartbeatHelp},
      {{"heartbeat", "-h", "stray"}, kHeartbeatHelp},
      {{"help", "heartbeat"}, kHeartbeatHelp},
      {{"help", "heartbeat", "more"}, kHeartbeatHelp},
      {{"--server", "x", "heartbeat", "-h"}, kHeartbeatHelp},
      {{"completion"}, kCompletionHelp},
      {{"completion", "stray"}, kCompletionHelp},
      {{"completion", "--help"}, kCompletionHelp},
      {{"help", "completion"}, kCompletionHelp},
      {{"help", "help"}, kHelpHelp},
      {{"help", "--help"}, kHelpHelp},
      {{"-v", "extra"}, version},
      {{"--version"}, version},
      {{"--version=true", "--speak"}, version},
  };
  for (const auto& c : cases) {
    reset();
    // A run handler reached would have failed the run (kRunReached).
    Status st = Execute(c.args);
    ASSERT_TRUE(st.ok()) << c.args[0] << ": " << st.error().text();
    EXPECT_EQ(out_.data, c.want) << ::testing::PrintToString(c.args);
    EXPECT_EQ(err_.data, "");
  }
}

TEST_F(ScreensTest, ShellCommandShowsItsDescriptionAndUseLineWithoutFlagsMark) {
  ASSERT_TRUE(Execute({"completion", "bash", "--help"}).ok());
  EXPECT_TRUE(out_.data.starts_with("Generate the autocompletion script for bash.\n"));
  size_t usage = out_.data.find("Usage:");
  ASSERT_NE(usage, std::string::npos);
  EXPECT_EQ(out_.data.substr(usage), kBashUsage);
  EXPECT_EQ(out_.data.substr(usage - 2, 2), "\n\n");
}

TEST_F(ScreensTest, OtherShellCommandsKeepTheFlagsMark) {
  for (std::string shell : {"zsh", "fish", "powershell"}) {
    reset();
    ASSERT_TRUE(Execute({"completion", shell, "-h"}).ok());
    EXPECT_NE(out_.data.find("Usage:\n  corvan-send completion " + shell + " [flags]\n"),
              std::string::npos)
        << out_.data;
  }
}

// Every failure comes back as the one error, nothing printed, no run handler reached.
TEST_F(ScreensTest, ParserErrors) {
  struct Case {
    std::vector<std::string> args;
    const char* want;
  };
  const Case cases[] = {
      {{}, "required flag(s) \"severity\", \"source\", \"title\" not set"},
      {{"--title", "t"}, "required flag(s) \"severity\", \"source\" not set"},
      {{"extra"}, "unknown command \"extra\" for \"corvan-send\""},
      {{"--speak", "false"}, "unknown command \"false\" for \"corvan-send\""},
      {{"hearbeat"}, "unknown command \"hearbeat\" for \"corvan-send\""},
      {{"Heartbeat"}, "unknown command \"Heartbeat\" for \"corvan-send\""},
      {withRequired({"--", "heartbeat"}), "unknown command \"heartbeat\" for \"corvan-send\""},
      {withRequired({"--", "--speak"}), "unknown command \"--speak\" for \"corvan-send\""},
      {{"--ack-max", "abc"}, "invalid argument \"abc\" for \"--ack-max\" flag: invalid syntax"},
      {{"--speak=no"}, "invalid argument \"no\" for \"--speak\" flag: invalid syntax"},
      {{"--help=maybe"}, "invalid argument \"maybe\" for \"-h, --help\" flag: invalid syntax"},
      {{"-name"}, "unknown shorthand flag: 'n' in -name"},
      {{"-vx"}, "unknown shorthand flag: 'x' in -x"},
      {{"--bogus", "--help"}, "unknown flag: --bogus"},
      {{"--Speak"}, "unknown flag: --Speak"},
      {{"---speak"}, "bad flag syntax: ---speak"},
      {{"--=1"}, "bad flag syntax: --=1"},
      {{"--title"}, "flag needs an argument: --title"},
      // The scan stops at a value-taking flag in the last two words; the root then takes
      // "heartbeat" as the flag's value.
      {{"--server", "heartbeat"}, "required flag(s) \"severity\", \"source\", \"title\" not set"},
      {{"heartbeat", "extra"}, "unknown command \"extra\" for \"corvan-send heartbeat\""},
      {{"heartbeat", "--speak"}, "unknown flag: --speak"},
      {{"--speak", "heartbeat"}, "unknown flag: --speak"},
      {{"--speak=true", "heartbeat"}, "unknown flag: --speak"},
      {{"heartbeat", "--version"}, "unknown flag: --version"},
      {{"heartbeat", "-v"}, "unknown shorthand flag: 'v' in -v"},
      {{"heartbeat", "--help", "--bogus"}, "unknown flag: --bogus"},
      {{"heartbeat", "--name"}, "flag needs an argument: --name"},
      {{"completion", "bash", "extra"},
       "unknown command \"extra\" for \"corvan-send completion bash\""},
      {{"completion", "bash", "--no-descriptions=x"},
       "invalid argument \"x\" for \"--no-descriptions\" flag: invalid syntax"},
      {{"help", "--bogus"}, "unknown flag: --bogus"},
      {{"__complete"}, "requires at least 1 arg(s), only received 0"},
  };
  for (const auto& c : cases) {
    reset();
    Status st = Execute(c.args);
    ASSERT_FALSE(st.ok()) << ::testing::PrintToString(c.args);
    EXPECT_EQ(st.error().text(), c.want) << ::testing::PrintToString(c.args);
    EXPECT_EQ(out_.data, "") << ::testing::PrintToString(c.args);
    EXPECT_EQ(err_.data, "") << ::testing::PrintToString(c.args);
  }
}

// The scripts call the program by its name, and their functions by a name the shells accept.
TEST_F(ScreensTest, CompletionScriptsNameTheProgram) {
  struct Case {
    const char* shell;
    const char* marker;
  };
  const Case cases[] = {
      {"bash", "complete -F __corvan_send_complete 'corvan-send'\n"},
      {"zsh", "compdef _corvan_send 'corvan-send'\n"},
      {"fish", "complete -c 'corvan-send' -e\n"},
      {"powershell", "Register-ArgumentCompleter -Native -CommandName 'corvan-send'"},
  };
  for (const auto& c : cases) {
    reset();
    ASSERT_TRUE(Execute({"completion", c.shell}).ok()) << c.shell;
    EXPECT_NE(out_.data.find(c.marker), std::string::npos) << c.shell;
  }
}

// What the request command offers for the words typed so far; the last word is being completed.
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
      {{"he"},
       "heartbeat\tReport that a recurring job completed a run\n"
       "help\tHelp about any command\n"
       ":4\n"},
      {{"--speak", "--to", "x", "c"},
       "completion\tGenerate the autocompletion script for the specified shell\n:4\n"},
      {{"heartbeat", ""}, ":4\n"},
      {{"heartbeat", "-"},
       "--help\thelp for heartbeat\n"
       "-h\thelp for heartbeat\n"
       "--name\tthe reporter's name, matching a watchdog.expect entry (required)\n"
       "--server\tCorvan server base URL (or CORVAN_SERVER)\n"
       "--token\tingest API token (or CORVAN_TOKEN)\n"
       ":4\n"},
      // Flags already given are not offered again, except those that may repeat.
      {{"heartbeat", "--server", "s", "--"},
       "--help\thelp for heartbeat\n"
       "--name\tthe reporter's name, matching a watchdog.expect entry (required)\n"
       "--token\tingest API token (or CORVAN_TOKEN)\n"
       ":4\n"},
      {{"--to", "a", "--speak", "--t"},
       "--tag\ttag as key=value (repeatable)\n"
       "--title\tevent title (required)\n"
       "--to\tchannel or group name to deliver to (repeatable, required)\n"
       "--token\tingest API token (or CORVAN_TOKEN)\n"
       ":4\n"},
      {{"-v"}, "-v\tversion for corvan-send\n:4\n"},
      // The word is the value of a flag that lists none: nothing, and no file names either.
      {{"heartbeat", "--name", ""}, ":4\n"},
      {{"--tag=k"}, ":4\n"},
      {{"--nosuch=k"}, ":4\n"},
      {{"--title", "--speak", "--so"}, "--source\tevent source (required)\n:4\n"},
      {{"completion", "bash", "--no"}, "--no-descriptions\tdisable completion descriptions\n:4\n"},
      {{"completion", ""},
       "bash\tGenerate the autocompletion script for bash\n"
       "fish\tGenerate the autocompletion script for fish\n"
       "powershell\tGenerate the autocompletion script for powershell\n"
       "zsh\tGenerate the autocompletion script for zsh\n"
       ":4\n"},
      {{"completion", "zsh", ""}, ":4\n"},
      // `help` offers the commands it can explain, not itself.
      {{"help", ""},
       "completion\tGenerate the autocompletion script for the specified shell\n"
       "heartbeat\tReport that a recurring job completed a run\n"
       ":4\n"},
      {{"help", "completion", "f"}, "fish\tGenerate the autocompletion script for fish\n:4\n"},
      {{"help", "nosuch", ""}, ":4\n"},
      // The values the program lists for its flags.
      {{"--level", ""}, "L0\tring\nL1\tnotify\nL2\tsilent\nL3\trecord only\n:4\n"},
      {{"--severity=e"}, "--severity=error\n:4\n"},
      // A positional word already there, or "--": no subcommand can follow.
      {{"extra", ""}, ":4\n"},
      {{"--", ""}, ":4\n"},
      {{"--", "-"}, ":4\n"},
  };
  for (const auto& c : cases) {
    reset();
    std::vector<std::string> args = {"__complete"};
    args.insert(args.end(), c.words.begin(), c.words.end());
    Status st = Execute(args);
    ASSERT_TRUE(st.ok()) << ::testing::PrintToString(c.words) << ": " << st.error().text();
    EXPECT_EQ(out_.data, c.out) << ::testing::PrintToString(c.words);
    EXPECT_EQ(err_.data, "Completion ended with directive: ShellCompDirectiveNoFileComp\n")
        << ::testing::PrintToString(c.words);
  }
}

}  // namespace
}  // namespace corvan::cmd
