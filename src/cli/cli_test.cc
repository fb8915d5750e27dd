#include "cli/cli.h"

#include <gtest/gtest.h>

#include "tests/fixtures/cli_fixture.h"
#include "tests/fixtures/screens.h"

namespace corvan::cli {
namespace {

using screens::kCompletionHelp;
using screens::kHeartbeatHelp;
using screens::kRootHelp;
using testing::NewProgramTree;
using testing::ProgramTree;
using testing::StringWriter;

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

constexpr char kVersion[] =
    "corvan-send version corvan-send 1.20.0\ncommit: 42059ea\nbuilt: 2026-09-26T07:15:52Z\n"
    "g++: 12.2.0\nplatform: linux/amd64\n";

struct OutputCase {
  std::vector<std::string> args;
  const char* want;
};

TEST(Help, ScreensAndWhereEachRequestLeads) {
  const OutputCase cases[] = {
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
      {{"-v", "extra"}, kVersion},
      {{"--version"}, kVersion},
      {{"--version=true", "--speak"}, kVersion},
  };
  for (const auto& c : cases) {
    auto t = NewProgramTree();
    Status st = t->Execute(c.args);
    ASSERT_TRUE(st.ok()) << c.args[0] << ": " << st.error().text();
    EXPECT_EQ(t->out.data, c.want) << ::testing::PrintToString(c.args);
    EXPECT_EQ(t->err.data, "");
    EXPECT_EQ(t->ran, "") << "no run handler after help or version";
  }
}

TEST(Help, ShellCommandShowsItsDescriptionAndUseLineWithoutFlagsMark) {
  auto t = NewProgramTree();
  ASSERT_TRUE(t->Execute({"completion", "bash", "--help"}).ok());
  EXPECT_TRUE(t->out.data.starts_with("Generate the autocompletion script for bash.\n"));
  size_t usage = t->out.data.find("Usage:");
  ASSERT_NE(usage, std::string::npos);
  EXPECT_EQ(t->out.data.substr(usage), kBashUsage);
  EXPECT_EQ(t->out.data.substr(usage - 2, 2), "\n\n");
}

TEST(Help, OtherShellCommandsKeepTheFlagsMark) {
  for (std::string shell : {"zsh", "fish", "powershell"}) {
    auto t = NewProgramTree();
    ASSERT_TRUE(t->Execute({"completion", shell, "-h"}).ok());
    EXPECT_NE(t->out.data.find("Usage:\n  corvan-send completion " + shell + " [flags]\n"),
              std::string::npos)
        << t->out.data;
  }
}

TEST(Help, DefaultsPaddingAliasesAndHiddenCommands) {
  std::string s = "x\"y", list0;
  std::vector<std::string> list{"a", "b"};
  int64_t n = 5, zero = 0;
  bool on = true, off = false;
  Command root("tool <file>", "  A tool.  \n");
  root.StringFlag(&s, "str", "a string");
  root.StringFlag(&list0, "empty", "an empty string");
  root.StringArrayFlag(&list, "list", "a list");
  root.Int64Flag(&n, "num", "a number\nsecond line");
  root.Int64Flag(&zero, "zero", "a zero");
  root.BoolFlag(&on, "on", "on by default");
  root.BoolFlag(&off, "off", "off by default", 'o');
  root.run = [](Command&, const std::vector<std::string>&) -> Status { return {}; };
  auto sub = std::make_unique<Command>("a-rather-long-name", "long one");
  sub->run = root.run;
  sub->aliases = {"arln", "long"};
  root.AddCommand(std::move(sub));
  auto hidden = std::make_unique<Command>("secret", "not listed");
  hidden->hidden = true;
  hidden->run = root.run;
  root.AddCommand(std::move(hidden));
  // Neither runnable nor a parent: not listed either.
  root.AddCommand(std::make_unique<Command>("idle", "does nothing"));
  StringWriter out;
  root.SetOut(&out);

  ASSERT_TRUE(root.Execute({"--help"}).ok());
  EXPECT_EQ(out.data,
            "  A tool.\n"
            "\n"
            "Usage:\n"
            "  tool <file> [flags]\n"
            "  tool [command]\n"
            "\n"
            "Available Commands:\n"
            "  a-rather-long-name long one\n"
            "  completion         Generate the autocompletion script for the specified shell\n"
            "  help               Help about any command\n"
            "\n"
            "Flags:\n"
            "      --empty string       an empty string\n"
            "  -h, --help               help for tool\n"
            "      --list stringArray   a list (default [a,b])\n"
            "      --num int            a number\n"
            "                           second line (default 5)\n"
            "  -o, --off                off by default\n"
            "      --on                 on by default (default true)\n"
            "      --str string         a string (default \"x\\\"y\")\n"
            "      --zero int           a zero\n"
            "\n"
            "Use \"tool [command] --help\" for more information about a command.\n");

  out.data.clear();
  ASSERT_TRUE(root.Execute({"arln", "--help"}).ok());
  EXPECT_EQ(out.data,
            "long one\n"
            "\n"
            "Usage:\n"
            "  tool a-rather-long-name [flags]\n"
            "\n"
            "Aliases:\n"
            "  a-rather-long-name, arln, long\n"
            "\n"
            "Flags:\n"
            "  -h, --help   help for a-rather-long-name\n");
}

struct ErrorCase {
  std::vector<std::string> args;
  const char* want;
};

// Every failure comes back as the one error, nothing printed, no run handler called.
TEST(Execute, Errors) {
  const ErrorCase cases[] = {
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
    auto t = NewProgramTree();
    Status st = t->Execute(c.args);
    ASSERT_FALSE(st.ok()) << ::testing::PrintToString(c.args);
    EXPECT_EQ(st.error().text(), c.want) << ::testing::PrintToString(c.args);
    EXPECT_EQ(t->out.data, "") << ::testing::PrintToString(c.args);
    EXPECT_EQ(t->err.data, "") << ::testing::PrintToString(c.args);
    EXPECT_EQ(t->ran, "") << ::testing::PrintToString(c.args);
  }
}

TEST(Execute, RunsTheChosenCommandWithItsFlags) {
  auto t = NewProgramTree();
  ASSERT_TRUE(t->Execute({"--source=", "--severity", "--title", "--title", "-t", "--to", "a,b",
                          "--to=", "--tag", " k = v ", "--ack-max", "010", "--speak=false",
                          "--ack-escalate-after=0x_10", "--dedup-key", "-"})
                  .ok());
  EXPECT_EQ(t->ran, "corvan-send");
  EXPECT_TRUE(t->ranArgs.empty());
  EXPECT_EQ(t->source, "");  // an empty value still satisfies the required mark
  EXPECT_EQ(t->severity, "--title");
  EXPECT_EQ(t->title, "-t");
  EXPECT_EQ(t->to, (std::vector<std::string>{"a,b", ""}));
  EXPECT_EQ(t->tag, (std::vector<std::string>{" k = v "}));
  EXPECT_EQ(t->ackMax, 8);
  EXPECT_EQ(t->ackEscalateAfter, 16);
  EXPECT_FALSE(t->speak);
  EXPECT_EQ(t->dedupKey, "-");
}

TEST(Execute, FlagsBeforeTheSubcommandNameGoToIt) {
  struct Case {
    std::vector<std::string> args;
    const char* server;
    const char* name;
  };
  const Case cases[] = {
      {{"--server", "s", "--token", "t", "heartbeat", "--name", "n"}, "s", "n"},
      {{"--name", "heartbeat", "heartbeat"}, "", "heartbeat"},
      {{"--server=s", "heartbeat"}, "s", ""},
      {{"heartbeat", "--name", "--server"}, "", "--server"},
  };
  for (const auto& c : cases) {
    auto t = NewProgramTree();
    Status st = t->Execute(c.args);
    ASSERT_TRUE(st.ok()) << ::testing::PrintToString(c.args) << ": " << st.error().text();
    EXPECT_EQ(t->ran, "corvan-send heartbeat");
    EXPECT_EQ(t->hbServer, c.server);
    EXPECT_EQ(t->hbName, c.name);
    EXPECT_EQ(t->server, "") << "the root's own flag is untouched";
  }
}

// The values of secret flags are handed to hideSecret by their place among the words given,
// however the flag is written, after a subcommand name has been taken out, and only where the
// parser took the word for the flag's value.
TEST(Execute, SecretValuesArePlacedForHiding) {
  struct Case {
    std::vector<std::string> args;
    std::vector<std::string> hidden;  // the words after the places were overwritten
  };
  const Case cases[] = {
      {{"--token", "abc", "--title", "t"}, {"--token", "***", "--title", "t"}},
      {{"--token=a=b"}, {"--token=***"}},
      {{"--token", "a", "--token=bb"}, {"--token", "*", "--token=**"}},
      {{"--server", "s", "heartbeat", "--token", "tok"},
       {"--server", "s", "heartbeat", "--token", "***"}},
      {{"--token", "tok", "heartbeat"}, {"--token", "***", "heartbeat"}},
      {{"--title", "--token", "--token", "v"}, {"--title", "--token", "--token", "*"}},
      {{"--token="}, {"--token="}},
      {{"--", "--token", "v"}, {"--", "--token", "v"}},
  };
  for (const auto& c : cases) {
    auto t = NewProgramTree();
    t->root->MarkSecret("token");
    t->heartbeat->MarkSecret("token");
    std::vector<std::string> words = c.args;
    t->root->hideSecret = [&words](size_t word, size_t offset, size_t length) {
      words.at(word).replace(offset, length, length, '*');
    };
    (void)t->Execute(c.args);
    EXPECT_EQ(words, c.hidden) << ::testing::PrintToString(c.args);
  }
}

TEST(Execute, RunHandlerErrorComesBackUnprinted) {
  auto t = NewProgramTree();
  t->heartbeat->run = [](Command&, const std::vector<std::string>&) -> Status {
    return Error("boom");
  };
  Status st = t->Execute({"heartbeat"});
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(st.error().text(), "boom");
  EXPECT_EQ(t->err.data, "");
}

TEST(Execute, WithoutSilenceTheErrorAndUsageArePrinted) {
  Command root("tool", "A tool");
  bool flag = false;
  root.BoolFlag(&flag, "flag", "a flag");
  root.noArgs = true;
  root.run = [](Command&, const std::vector<std::string>&) -> Status { return {}; };
  StringWriter out, err;
  root.SetOut(&out);
  root.SetErr(&err);
  Status st = root.Execute({"x"});
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(err.data,
            "Error: unknown command \"x\" for \"tool\"\n"
            "Usage:\n"
            "  tool [flags]\n"
            "\n"
            "Flags:\n"
            "      --flag   a flag\n"
            "  -h, --help   help for tool\n"
            "\n");
  EXPECT_EQ(out.data, "");

  err.data.clear();
  root.silenceUsage = true;
  ASSERT_FALSE(root.Execute({"--nope"}).ok());
  EXPECT_EQ(err.data, "Error: unknown flag: --nope\n");
}

TEST(Execute, SubcommandWritesWhereItsParentWrites) {
  auto t = NewProgramTree();
  StringWriter own;
  t->heartbeat->SetOut(&own);
  ASSERT_TRUE(t->Execute({"heartbeat", "-h"}).ok());
  EXPECT_EQ(own.data, kHeartbeatHelp);
  EXPECT_EQ(t->out.data, "");
  EXPECT_EQ(&t->root->Out(), &t->out);
  EXPECT_EQ(t->heartbeat->CommandPath(), "corvan-send heartbeat");
  EXPECT_EQ(t->heartbeat->Parent(), t->root.get());
  EXPECT_FALSE(t->heartbeat->Ctx().deadline.has_value());
}

TEST(Execute, FailedVersionWriteIsReportedAndReturned) {
  auto t = NewProgramTree();
  t->out.fail = true;
  Status st = t->Execute({"--version"});
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(st.error().text(), "write /dev/stdout: broken pipe");
  EXPECT_EQ(t->err.data, "write /dev/stdout: broken pipe\n");
}

TEST(Execute, FailedHelpWriteIsNoFailure) {
  auto t = NewProgramTree();
  t->out.fail = true;
  EXPECT_TRUE(t->Execute({"--help"}).ok());
  EXPECT_EQ(t->err.data, "write /dev/stdout: broken pipe\n");
}

TEST(Execute, CompletionScriptsAndTheirWriteErrors) {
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
    auto t = NewProgramTree();
    ASSERT_TRUE(t->Execute({"completion", c.shell}).ok()) << c.shell;
    EXPECT_NE(t->out.data.find(c.marker), std::string::npos) << c.shell;
    EXPECT_NE(t->out.data.find(" __complete "), std::string::npos) << c.shell;
    EXPECT_EQ(t->out.data.find("__completeNoDesc"), std::string::npos) << c.shell;

    t = NewProgramTree();
    ASSERT_TRUE(t->Execute({"completion", c.shell, "--no-descriptions"}).ok()) << c.shell;
    EXPECT_NE(t->out.data.find(" __completeNoDesc "), std::string::npos) << c.shell;

    t = NewProgramTree();
    t->out.fail = true;
    Status st = t->Execute({"completion", c.shell});
    ASSERT_FALSE(st.ok()) << c.shell;
    EXPECT_EQ(st.error().text(), "write /dev/stdout: broken pipe");
  }
}

TEST(Execute, BuiltinsFollowTheTree) {
  // A lone command gets neither `help` nor `completion`, and no version flag without a version.
  Command lone("lone", "Alone");
  lone.silenceErrors = true;
  lone.silenceUsage = true;
  StringWriter out;
  lone.SetOut(&out);
  ASSERT_TRUE(lone.Execute({"-h"}).ok());
  EXPECT_EQ(out.data, "Alone\n\n");
  Status st = lone.Execute({"--version"});
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(st.error().text(), "unknown flag: --version");

  // Executing a second time adds nothing twice.
  auto t = NewProgramTree();
  ASSERT_TRUE(t->Execute({"--help"}).ok());
  t->out.data.clear();
  ASSERT_TRUE(t->Execute({"--help"}).ok());
  EXPECT_EQ(t->out.data, kRootHelp);
  // Executing from a subcommand runs the whole tree.
  t->out.data.clear();
  ASSERT_TRUE(t->heartbeat->Execute({"heartbeat", "-h"}).ok());
  EXPECT_EQ(t->out.data, kHeartbeatHelp);
}

}  // namespace
}  // namespace corvan::cli
