/*
 * Runs whole command trees through Execute and compares what they print, return and store. Where
 * the fixture's tool tree is used in a loop, each command line gets a fresh one, since a run
 * leaves values in the bound variables, text in the captured writers and built-in commands in the
 * tree. The checks then read those writers, the name of the handler that ran and the variables.
 * Trees with special defaults, switches or silence settings are built by hand in the test that
 * needs them. Expected help screens are exact text, so a changed column or word fails here.
 */
#include "cli/cli.h"

#include <gtest/gtest.h>

#include "tests/fixtures/cli_fixture.h"

namespace corvan::cli {
namespace {

using testing::NewToolTree;
using testing::StringWriter;

// Values for the flags that the tool's root marks as required, for cases that are about something
// else.
const std::vector<std::string> kRequired = {"--from", "f", "--kind", "k", "--title", "t"};

// The required flags follow the given words. After a `--` they count as positional words too, and
// the error names the first of these, the word right behind the `--`.
std::vector<std::string> WithRequired(std::vector<std::string> args) {
  args.insert(args.end(), kRequired.begin(), kRequired.end());
  return args;
}

// The flags are sorted by name, built-in ones among them. None shows a default, as the bound
// variables start out empty, zero or false. `completion` is listed although the words given need
// not name it, because ShowHelp adds it when due.
constexpr char kToolHelp[] =
    R"(File a note

Usage:
  my-tool [flags]
  my-tool [command]

Available Commands:
  completion  Generate the autocompletion script for the specified shell
  help        Help about any command
  ping        Check that the server answers

Flags:
      --after int         seconds to wait
      --from string       who files it (required)
  -h, --help              help for my-tool
      --host string       server address
      --key string        access key
      --kind string       kind of note (required)
      --loud              ring the readers
      --mood string       how it reads
      --retries int       tries after the first
      --tag stringArray   tag (repeatable)
      --title string      note title (required)
      --to stringArray    reader (repeatable)
  -v, --version           version for my-tool

Use "my-tool [command] --help" for more information about a command.
)";

// `ping` has `--host` and `--key` flags of its own, apart from the root's. It has no version text,
// so AddBuiltinFlags gives it no `--version`.
constexpr char kPingHelp[] =
    R"(Check that the server answers.

Sends nothing else.

Usage:
  my-tool ping [flags]

Flags:
  -h, --help          help for ping
      --host string   server address
      --key string    access key
      --name string   who asks
)";

// The program name in the text is the one AddDueCompletion passes on from the root. The only use
// line is the `[command]` form, unlike the root's two.
constexpr char kCompletionHelp[] =
    R"(Generate the autocompletion script for my-tool for the specified shell.
See each sub-command's help for details on how to use the generated script.

Usage:
  my-tool completion [command]

Available Commands:
  bash        Generate the autocompletion script for bash
  fish        Generate the autocompletion script for fish
  powershell  Generate the autocompletion script for powershell
  zsh         Generate the autocompletion script for zsh

Flags:
  -h, --help   help for completion

Use "my-tool completion [command] --help" for more information about a command.
)";

// `[command]` comes from the command's own use text, and the help adds ` [flags]` behind it.
constexpr char kHelpHelp[] =
    R"(Help provides help for any command in the application.
Simply type my-tool help [path to command] for full details.

Usage:
  my-tool help [command] [flags]

Flags:
  -h, --help   help for help
)";

// ShowVersion adds the name, " version " and the last line feed; the line feed in the middle
// belongs to the version text itself.
constexpr char kVersion[] = "my-tool version 2.0.1\nbuilt: today\n";

// Help and version are answered before anything else, and no run handler is called.
TEST(Help, ScreensAndVersionOfATree) {
  struct Case {
    std::vector<std::string> args;
    const char* want;
  };
  // `--from f -h stray` lacks required flags and has a stray word, yet help is answered first. `-h
  // -v` asks for both, and help wins. `help nosuch words` reaches no command and falls back to the
  // root. `completion stray` gets help rather than an error, because a command without a handler
  // never comes to the check of its words.
  const Case cases[] = {
      {{"--help"}, kToolHelp},
      {{"help"}, kToolHelp},
      {{"--from", "f", "-h", "stray"}, kToolHelp},
      {{"-h", "-v"}, kToolHelp},
      {{"help", "nosuch", "words"}, kToolHelp},
      // During the scan the help flag is taken to carry a value, so this is the root's help.
      {{"--help", "ping"}, kToolHelp},
      {{"ping", "-h"}, kPingHelp},
      {{"ping", "-h", "stray"}, kPingHelp},
      {{"help", "ping"}, kPingHelp},
      {{"help", "ping", "more"}, kPingHelp},
      {{"--host", "s", "ping", "-h"}, kPingHelp},
      {{"completion"}, kCompletionHelp},
      {{"completion", "stray"}, kCompletionHelp},
      {{"completion", "--help"}, kCompletionHelp},
      {{"help", "completion"}, kCompletionHelp},
      {{"help", "help"}, kHelpHelp},
      {{"help", "--help"}, kHelpHelp},
      {{"--version"}, kVersion},
      {{"-v", "extra", "--loud"}, kVersion},
      {{"--version=true", "--loud"}, kVersion},
  };
  for (const auto& c : cases) {
    // A new tree for each case, as output and flag values from the last one would otherwise
    // remain.
    auto t = NewToolTree();
    base::Status st = t->Execute(c.args);
    ASSERT_TRUE(st.Ok()) << c.args[0] << ": " << st.Failure().Text();
    EXPECT_EQ(t->out.data, c.want) << ::testing::PrintToString(c.args);
    EXPECT_EQ(t->err.data, "");
    EXPECT_EQ(t->ran, "") << "no run handler after help or version";
  }
}

// A shell's command has a long description of its own, and its use line shows no flags mark, as
// the script is all it takes; the other shells' commands keep the mark.
TEST(Help, ShellCommands) {
  auto t = NewToolTree();
  ASSERT_TRUE(t->Execute({"completion", "bash", "--help"}).Ok());
  EXPECT_TRUE(t->out.data.starts_with("Generate the autocompletion script for bash.\n"));
  // From here to the end the text is compared exactly; of the long description before it, only the
  // first line is.
  size_t usage = t->out.data.find("Usage:");
  ASSERT_NE(usage, std::string::npos);
  EXPECT_EQ(t->out.data.substr(usage),
            "Usage:\n"
            "  my-tool completion bash\n"
            "\n"
            "Flags:\n"
            "  -h, --help              help for bash\n"
            "      --no-descriptions   disable completion descriptions\n");
  // Two line feeds before "Usage:" mean that an empty line separates it from the description.
  EXPECT_EQ(t->out.data.substr(usage - 2, 2), "\n\n");

  // For these shells only the use line is checked, with the ` [flags]` mark that bash leaves off.
  for (std::string shell : {"zsh", "fish", "powershell"}) {
    t = NewToolTree();
    ASSERT_TRUE(t->Execute({"completion", shell, "-h"}).Ok());
    EXPECT_NE(t->out.data.find("Usage:\n  my-tool completion " + shell + " [flags]\n"),
              std::string::npos)
        << t->out.data;
  }
}

TEST(Help, DefaultsPaddingAliasesAndHiddenCommands) {
  // Declared before root, so that they outlive it: the flags keep pointers to them. The values
  // they hold when a flag is defined become its default; the empty string, the zero and the false
  // are there to show that such defaults are not printed.
  std::string s = "x\"y", list0;
  std::vector<std::string> list{"a", "b"};
  int64_t n = 5, zero = 0;
  bool on = true, off = false;
  Command root("tool <file>", "  A tool.  \n");
  root.StringFlag(&s, "str", "a string");
  root.StringFlag(&list0, "empty", "an empty string");
  root.StringArrayFlag(&list, "list", "a list");
  // The second line must be indented to the column of the first, with the default after the last
  // line.
  root.Int64Flag(&n, "num", "a number\nsecond line");
  root.Int64Flag(&zero, "zero", "a zero");
  root.BoolFlag(&on, "on", "on by default");
  root.BoolFlag(&off, "off", "off by default", 'o');
  root.run = [](Command&, const std::vector<std::string>&) -> base::Status { return {}; };
  auto sub = std::make_unique<Command>("a-rather-long-name", "long one");
  // The handler is never called here; a command needs one to be listed, as `idle` below shows.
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

  ASSERT_TRUE(root.Execute({"--help"}).Ok());
  // Names are padded to the longest, a-rather-long-name with 18 characters, plus one space:
  // `completion` has 10 and gets nine spaces. The quote inside the string default is escaped,
  // because StringFlag passes it through Quote.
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

  // The writer collects everything written to it, so the first screen has to go before the next
  // comparison.
  out.data.clear();
  // The alias finds the command, but the use line shows its real name. With no long description
  // set, the short one heads the screen.
  ASSERT_TRUE(root.Execute({"arln", "--help"}).Ok());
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
  // `--loud false` fails on "false" because a bare boolean flag does not take the next word.
  // `--loud ping` fails because flags before a subcommand are parsed by that subcommand, and
  // `ping` has no `--loud`. `-vx` reads `v` first and reports the rest as `-x`. `--help --bogus`
  // fails because help is answered only after all words have been parsed.
  const ErrorCase cases[] = {
      {{}, "required flag(s) \"from\", \"kind\", \"title\" not set"},
      {{"--title", "t"}, "required flag(s) \"from\", \"kind\" not set"},
      {{"extra"}, "unknown command \"extra\" for \"my-tool\""},
      {{"--loud", "false"}, "unknown command \"false\" for \"my-tool\""},
      {{"pnig"}, "unknown command \"pnig\" for \"my-tool\""},
      {{"Ping"}, "unknown command \"Ping\" for \"my-tool\""},
      {WithRequired({"--", "ping"}), "unknown command \"ping\" for \"my-tool\""},
      {WithRequired({"--", "--loud"}), "unknown command \"--loud\" for \"my-tool\""},
      {{"--retries", "abc"}, "invalid argument \"abc\" for \"--retries\" flag: invalid syntax"},
      {{"--loud=no"}, "invalid argument \"no\" for \"--loud\" flag: invalid syntax"},
      {{"--help=maybe"}, "invalid argument \"maybe\" for \"-h, --help\" flag: invalid syntax"},
      {{"-name"}, "unknown shorthand flag: 'n' in -name"},
      {{"-vx"}, "unknown shorthand flag: 'x' in -x"},
      {{"--bogus", "--help"}, "unknown flag: --bogus"},
      {{"--help", "--bogus"}, "unknown flag: --bogus"},
      {{"--Loud"}, "unknown flag: --Loud"},
      {{"---loud"}, "bad flag syntax: ---loud"},
      {{"--=1"}, "bad flag syntax: --=1"},
      {{"--="}, "bad flag syntax: --="},
      {{"--title"}, "flag needs an argument: --title"},
      // The scan stops at a value-taking flag in the last two words; the root then takes
      // "ping" as the flag's value.
      {{"--host", "ping"}, "required flag(s) \"from\", \"kind\", \"title\" not set"},
      {{"ping", "extra"}, "unknown command \"extra\" for \"my-tool ping\""},
      {{"ping", "--loud"}, "unknown flag: --loud"},
      {{"--loud", "ping"}, "unknown flag: --loud"},
      {{"--loud=true", "ping"}, "unknown flag: --loud"},
      {{"ping", "--version"}, "unknown flag: --version"},
      {{"ping", "-v"}, "unknown shorthand flag: 'v' in -v"},
      {{"ping", "--help", "--bogus"}, "unknown flag: --bogus"},
      {{"ping", "--name"}, "flag needs an argument: --name"},
      {{"completion", "bash", "extra"},
       "unknown command \"extra\" for \"my-tool completion bash\""},
      {{"completion", "bash", "--no-descriptions=x"},
       "invalid argument \"x\" for \"--no-descriptions\" flag: invalid syntax"},
      {{"help", "--bogus"}, "unknown flag: --bogus"},
      {{"__complete"}, "requires at least 1 arg(s), only received 0"},
  };
  for (const auto& c : cases) {
    auto t = NewToolTree();
    base::Status st = t->Execute(c.args);
    ASSERT_FALSE(st.Ok()) << ::testing::PrintToString(c.args);
    EXPECT_EQ(st.Failure().Text(), c.want) << ::testing::PrintToString(c.args);
    // The three checks that follow show that the status is the only trace of the failure: the tool
    // tree silences both error and usage, and leaves reporting to the caller.
    EXPECT_EQ(t->out.data, "") << ::testing::PrintToString(c.args);
    EXPECT_EQ(t->err.data, "") << ::testing::PrintToString(c.args);
    EXPECT_EQ(t->ran, "") << ::testing::PrintToString(c.args);
  }
}

TEST(Execute, RunsTheChosenCommandWithItsFlags) {
  auto t = NewToolTree();
  // Each value is chosen to be awkward: empty, shaped like a flag, holding a comma or spaces, or a
  // number with a prefix.
  ASSERT_TRUE(
      t->Execute({"--from=", "--kind", "--title", "--title", "-t", "--to", "a,b", "--to=", "--tag",
                  " k = v ", "--retries", "010", "--loud=false", "--after=0x_10", "--mood", "-"})
          .Ok());
  EXPECT_EQ(t->ran, "my-tool");
  EXPECT_TRUE(t->ran_args.empty());
  EXPECT_EQ(t->from, "");  // an empty value still satisfies the required mark
  // A flag that needs a value takes the next word whatever it looks like. `--kind` takes the first
  // `--title`, so the second one is the flag, and its value is `-t`.
  EXPECT_EQ(t->kind, "--title");
  EXPECT_EQ(t->title, "-t");
  // Values are not split at commas; each use of the flag adds one element, and `--to=` adds an
  // empty one.
  EXPECT_EQ(t->to, (std::vector<std::string>{"a,b", ""}));
  EXPECT_EQ(t->tag, (std::vector<std::string>{" k = v "}));
  // A leading 0 means octal, so 010 is 1 * 8 + 0 = 8.
  EXPECT_EQ(t->retries, 8);
  // The 0x prefix means hexadecimal, and an underscore may follow it: 0x_10 is 16.
  EXPECT_EQ(t->after, 16);
  EXPECT_FALSE(t->loud);
  EXPECT_EQ(t->mood, "-");  // a value the flag's choices do not list is the user's to give
}

TEST(Execute, FlagsBeforeTheSubcommandNameGoToIt) {
  struct Case {
    std::vector<std::string> args;
    const char* host;
    const char* name;
  };
  // In `--name ping ping` the scan skips the first `ping` as the value of `--name` and takes the
  // second as the command. In the last case `--host` comes after `--name` and is its value, so the
  // host stays empty.
  const Case cases[] = {
      {{"--host", "s", "--key", "t", "ping", "--name", "n"}, "s", "n"},
      {{"--name", "ping", "ping"}, "", "ping"},
      {{"--host=s", "ping"}, "s", ""},
      {{"ping", "--name", "--host"}, "", "--host"},
  };
  for (const auto& c : cases) {
    auto t = NewToolTree();
    base::Status st = t->Execute(c.args);
    ASSERT_TRUE(st.Ok()) << ::testing::PrintToString(c.args) << ": " << st.Failure().Text();
    EXPECT_EQ(t->ran, "my-tool ping");
    EXPECT_EQ(t->ping_host, c.host);
    EXPECT_EQ(t->ping_name, c.name);
    // Root and `ping` both define `--host`, each bound to a variable of its own, and the value
    // must reach only the one of the chosen command.
    EXPECT_EQ(t->host, "") << "the root's own flag is untouched";
  }
}

// The values of secret flags are handed to hide_secret by their place among the words given,
// however the flag is written, after a subcommand name has been taken out, and only where the
// parser took the word for the flag's value.
TEST(Execute, SecretValuesArePlacedForHiding) {
  struct Case {
    std::vector<std::string> args;
    std::vector<std::string> hidden;  // the words after the places were overwritten
  };
  // `--key=a=b` is split at the first `=`, so three bytes are hidden. In `--title --key --key v`
  // the first `--key` is the title's value, and only `v` is secret. `--key=` has an empty value
  // and nothing changes, and after `--` the word `--key` is no flag at all.
  const Case cases[] = {
      {{"--key", "abc", "--title", "t"}, {"--key", "***", "--title", "t"}},
      {{"--key=a=b"}, {"--key=***"}},
      {{"--key", "a", "--key=bb"}, {"--key", "*", "--key=**"}},
      {{"--host", "s", "ping", "--key", "tok"}, {"--host", "s", "ping", "--key", "***"}},
      {{"--key", "tok", "ping"}, {"--key", "***", "ping"}},
      {{"--title", "--key", "--key", "v"}, {"--title", "--key", "--key", "*"}},
      {{"--key="}, {"--key="}},
      {{"--", "--key", "v"}, {"--", "--key", "v"}},
  };
  for (const auto& c : cases) {
    auto t = NewToolTree();
    std::vector<std::string> words = c.args;
    // Replaces the value by as many stars as it has bytes, so a wrong offset or length shows in
    // the result. A word index outside the list makes at() throw.
    t->root->hide_secret = [&words](size_t word, size_t offset, size_t length) {
      words.at(word).replace(offset, length, length, '*');
    };
    (void)t->Execute(c.args);
    // The status is not looked at: a lone `--key=a=b` lacks the required flags and fails, but
    // ExecuteCommand hands over the places before it checks for them.
    EXPECT_EQ(words, c.hidden) << ::testing::PrintToString(c.args);
  }
}

// A bare boolean flag's "true" stands nowhere among the words: there is nothing to overwrite, and
// overwriting four bytes of "-q" would run past the word.
TEST(Execute, BareSecretBooleanHasNoPlace) {
  Command root("tool", "A tool");
  bool quiet = false;
  root.BoolFlag(&quiet, "quiet", "say less", 'q');
  root.MarkSecret("quiet");
  root.run = [](Command&, const std::vector<std::string>&) -> base::Status { return {}; };
  std::vector<size_t> placed;
  // Only the word index matters here, so offset and length are ignored.
  root.hide_secret = [&placed](size_t word, size_t, size_t) { placed.push_back(word); };
  ASSERT_TRUE(root.Execute({"-q", "--quiet", "--quiet=true"}).Ok());
  EXPECT_TRUE(quiet);
  // Word 2 is `--quiet=true`, the one that spells out its value.
  EXPECT_EQ(placed, std::vector<size_t>{2});
}

TEST(Execute, RunHandlerErrorComesBackUnprinted) {
  auto t = NewToolTree();
  // Replaces the fixture's handler, so the error arises after parsing and all checks have passed.
  t->ping->run = [](Command&, const std::vector<std::string>&) -> base::Status {
    return base::Error("boom");
  };
  base::Status st = t->Execute({"ping"});
  ASSERT_FALSE(st.Ok());
  EXPECT_EQ(st.Failure().Text(), "boom");
  // An error from a handler follows the same path as one from the parser, so the silence of the
  // tree covers it too.
  EXPECT_EQ(t->err.data, "");
}

TEST(Execute, WithoutSilenceTheErrorAndUsageArePrinted) {
  Command root("tool", "A tool");
  bool flag = false;
  root.BoolFlag(&flag, "flag", "a flag");
  // Makes the word "x" an error; without it the handler would simply receive the word and succeed.
  root.no_args = true;
  root.run = [](Command&, const std::vector<std::string>&) -> base::Status { return {}; };
  StringWriter out, err;
  root.SetOut(&out);
  root.SetErr(&err);
  base::Status st = root.Execute({"x"});
  ASSERT_FALSE(st.Ok());
  // The tree has no subcommands, so neither `help` nor `completion` is listed. The empty line at
  // the end is the line feed that Execute adds after the usage text.
  EXPECT_EQ(err.data,
            "Error: unknown command \"x\" for \"tool\"\n"
            "Usage:\n"
            "  tool [flags]\n"
            "\n"
            "Flags:\n"
            "      --flag   a flag\n"
            "  -h, --help   help for tool\n"
            "\n");
  // Error and usage both go to the error writer; standard output stays free for results.
  EXPECT_EQ(out.data, "");

  err.data.clear();
  // The two switches work separately: with only the usage silenced, the error line is still
  // printed.
  root.silence_usage = true;
  ASSERT_FALSE(root.Execute({"--nope"}).Ok());
  EXPECT_EQ(err.data, "Error: unknown flag: --nope\n");
}

// No word names `completion` here, yet the usage after the error lists it as the help does.
TEST(Execute, UsageAfterAnErrorListsTheBuiltinCommands) {
  Command root("tool", "A tool");
  root.no_args = true;
  root.run = [](Command&, const std::vector<std::string>&) -> base::Status { return {}; };
  // One subcommand is enough for Execute to add `help` and to mark `completion` as due.
  auto ping = std::make_unique<Command>("ping", "answers");
  ping->run = root.run;
  root.AddCommand(std::move(ping));
  StringWriter out, err;
  root.SetOut(&out);
  root.SetErr(&err);
  ASSERT_FALSE(root.Execute({"x"}).Ok());
  EXPECT_EQ(err.data,
            "Error: unknown command \"x\" for \"tool\"\n"
            "Usage:\n"
            "  tool [flags]\n"
            "  tool [command]\n"
            "\n"
            "Available Commands:\n"
            "  completion  Generate the autocompletion script for the specified shell\n"
            "  help        Help about any command\n"
            "  ping        answers\n"
            "\n"
            "Flags:\n"
            "  -h, --help   help for tool\n"
            "\n"
            "Use \"tool [command] --help\" for more information about a command.\n"
            "\n");
  EXPECT_EQ(out.data, "");
}

TEST(Execute, SubcommandWritesWhereItsParentWrites) {
  auto t = NewToolTree();
  StringWriter own;
  // A writer set on the subcommand itself takes precedence over the parent's.
  t->ping->SetOut(&own);
  ASSERT_TRUE(t->Execute({"ping", "-h"}).Ok());
  EXPECT_EQ(own.data, kPingHelp);
  EXPECT_EQ(t->out.data, "");
  // The root keeps its own writer; setting one on a child does not reach upwards.
  EXPECT_EQ(&t->root->Out(), &t->out);
  EXPECT_EQ(t->ping->CommandPath(), "my-tool ping");
  EXPECT_EQ(t->ping->Parent(), t->root.get());
}

// A failed write of help or version is the run's error, left to the caller to report once.
TEST(Execute, FailedHelpOrVersionWriteIsReturnedNotPrinted) {
  for (const char* flag : {"--version", "--help"}) {
    auto t = NewToolTree();
    // Makes writes to the captured output fail. ShowVersion and ShowHelp return that status as it
    // is, so it becomes the result of Execute.
    t->out.fail = true;
    base::Status st = t->Execute({flag});
    ASSERT_FALSE(st.Ok()) << flag;
    EXPECT_EQ(st.Failure().Text(), "write /dev/stdout: broken pipe") << flag;
    EXPECT_EQ(t->err.data, "") << flag;
  }
}

TEST(Execute, CompletionScriptsAndTheirWriteErrors) {
  struct Case {
    const char* shell;
    const char* marker;
  };
  // Each marker is the part of the script that registers the completion with its shell. The
  // function names have my_tool, with an underscore for the hyphen, while the command being
  // completed keeps its real name in quotes.
  const Case cases[] = {
      {"bash", "complete -F __my_tool_complete 'my-tool'\n"},
      {"zsh", "compdef _my_tool 'my-tool'\n"},
      {"fish", "complete -c 'my-tool' -e\n"},
      {"powershell", "Register-ArgumentCompleter -Native -CommandName 'my-tool'"},
  };
  for (const auto& c : cases) {
    auto t = NewToolTree();
    ASSERT_TRUE(t->Execute({"completion", c.shell}).Ok()) << c.shell;
    EXPECT_NE(t->out.data.find(c.marker), std::string::npos) << c.shell;
    // The spaces around the name matter: without them the search would also match the longer
    // `__completeNoDesc`.
    EXPECT_NE(t->out.data.find(" __complete "), std::string::npos) << c.shell;
    EXPECT_EQ(t->out.data.find("__completeNoDesc"), std::string::npos) << c.shell;

    t = NewToolTree();
    ASSERT_TRUE(t->Execute({"completion", c.shell, "--no-descriptions"}).Ok()) << c.shell;
    // With `--no-descriptions` the script must call the other request command instead.
    EXPECT_NE(t->out.data.find(" __completeNoDesc "), std::string::npos) << c.shell;

    t = NewToolTree();
    // The script is output like any other, so a failed write must come back as the error of the
    // run.
    t->out.fail = true;
    base::Status st = t->Execute({"completion", c.shell});
    ASSERT_FALSE(st.Ok()) << c.shell;
    EXPECT_EQ(st.Failure().Text(), "write /dev/stdout: broken pipe");
  }
}

TEST(Execute, BuiltinsFollowTheTree) {
  // A lone command gets neither `help` nor `completion`, and no version flag without a version.
  Command lone("lone", "Alone");
  // Only the output writer is replaced below, so without these two the failing run would print to
  // the real standard error.
  lone.silence_errors = true;
  lone.silence_usage = true;
  StringWriter out;
  lone.SetOut(&out);
  ASSERT_TRUE(lone.Execute({"-h"}).Ok());
  // With neither a handler nor subcommands there is no use line to show, and the help is the
  // description alone.
  EXPECT_EQ(out.data, "Alone\n\n");
  base::Status st = lone.Execute({"--version"});
  ASSERT_FALSE(st.Ok());
  EXPECT_EQ(st.Failure().Text(), "unknown flag: --version");

  // Executing a second time adds nothing twice.
  auto t = NewToolTree();
  // One tree serves all the remaining runs, so built-ins added by the first are still there for
  // the next.
  ASSERT_TRUE(t->Execute({"--help"}).Ok());
  t->out.data.clear();
  ASSERT_TRUE(t->Execute({"--help"}).Ok());
  EXPECT_EQ(t->out.data, kToolHelp);
  // Executing from a subcommand runs the whole tree.
  t->out.data.clear();
  // The words still start with `ping`, because Execute hands them to the root, which chooses the
  // command afresh.
  ASSERT_TRUE(t->ping->Execute({"ping", "-h"}).Ok());
  EXPECT_EQ(t->out.data, kPingHelp);
}

}  // namespace
}  // namespace corvan::cli
