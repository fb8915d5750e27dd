/*
 * Runs whole command lines through a command tree and compares what the completion request writes:
 * candidates and the directive number on the output stream, directive names and failure reports on
 * the error stream. The table tests hand each case to ExpectCompletions with a new tree, so
 * neither collected output nor flag marks carry over. The other tests call Execute themselves,
 * because they set an environment, build their own tree, or expect a different error stream or a
 * failed run.
 */
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "cli/cli.h"
#include "tests/fixtures/cli_fixture.h"

namespace corvan::cli {
namespace {

using testing::NewToolTree;
using testing::StringWriter;

// What DescriptionsVariable makes of the root's name "my-tool": the dash becomes an underscore and
// the letters become capitals.
constexpr char kDescriptionsVar[] = "MY_TOOL_COMPLETION_DESCRIPTIONS";
constexpr char kDebugFileVar[] = "BASH_COMP_DEBUG_FILE";

struct Case {
  std::vector<std::string> words;  // after the request command; the last one is being completed
  // The whole output stream, so the order of the candidates and the closing directive line are
  // checked too.
  const char* out;
  const char* directive;
};

// Runs the request command over the case's words and compares both streams.
void ExpectCompletions(testing::ToolTree& t, const Case& c) {
  std::vector<std::string> args = {"__complete"};
  args.insert(args.end(), c.words.begin(), c.words.end());
  base::Status st = t.Execute(args);
  // A failed assertion leaves this helper but not the calling loop, so the remaining cases still
  // run. The words are printed because the cases have no names.
  ASSERT_TRUE(st.Ok()) << ::testing::PrintToString(c.words) << ": " << st.Failure().Text();
  EXPECT_EQ(t.out.data, c.out) << ::testing::PrintToString(c.words);
  EXPECT_EQ(t.err.data, std::string("Completion ended with directive: ") + c.directive + "\n")
      << ::testing::PrintToString(c.words);
  // Completing a line that names a command such as ping must not run that command.
  EXPECT_EQ(t.ran, "");
}

TEST(CompleteRequest, Candidates) {
  // The last word is completed and the ones before it are parsed. In the case with "--title",
  // "--loud", "--fr", the title takes "--loud" as its value, so nothing is pending and "--fr" is
  // completed as a flag.
  const Case cases[] = {
      {{""},
       "completion\tGenerate the autocompletion script for the specified shell\n"
       "help\tHelp about any command\n"
       "ping\tCheck that the server answers\n"
       ":4\n",
       "ShellCompDirectiveNoFileComp"},
      {{"p"}, "ping\tCheck that the server answers\n:4\n", "ShellCompDirectiveNoFileComp"},
      {{"--loud", "--to", "x", "c"},
       "completion\tGenerate the autocompletion script for the specified shell\n:4\n",
       "ShellCompDirectiveNoFileComp"},
      {{"ping", ""}, ":4\n", "ShellCompDirectiveNoFileComp"},
      {{"ping", "-"},
       "--help\thelp for ping\n"
       "-h\thelp for ping\n"
       "--host\tserver address\n"
       "--key\taccess key\n"
       "--name\twho asks\n"
       ":4\n",
       "ShellCompDirectiveNoFileComp"},
      // Flags already given are not offered again, except those that may repeat.
      {{"ping", "--host", "s", "--"},
       "--help\thelp for ping\n"
       "--key\taccess key\n"
       "--name\twho asks\n"
       ":4\n",
       "ShellCompDirectiveNoFileComp"},
      {{"--to", "a", "--title", "x", "--t"},
       "--tag\ttag (repeatable)\n"
       "--to\treader (repeatable)\n"
       ":4\n",
       "ShellCompDirectiveNoFileComp"},
      {{"-v"}, "-v\tversion for my-tool\n:4\n", "ShellCompDirectiveNoFileComp"},
      // The word is the value of a flag that lists none: nothing, and no file names either.
      {{"ping", "--name", ""}, ":4\n", "ShellCompDirectiveNoFileComp"},
      {{"--tag=k"}, ":4\n", "ShellCompDirectiveNoFileComp"},
      {{"--nosuch=k"}, ":4\n", "ShellCompDirectiveNoFileComp"},
      {{"--title", "--loud", "--fr"},
       "--from\twho files it (required)\n:4\n",
       "ShellCompDirectiveNoFileComp"},
      // `help` offers the commands it can explain, not itself.
      {{"help", ""},
       "completion\tGenerate the autocompletion script for the specified shell\n"
       "ping\tCheck that the server answers\n"
       ":4\n",
       "ShellCompDirectiveNoFileComp"},
      {{"help", "completion", "f"},
       "fish\tGenerate the autocompletion script for fish\n:4\n",
       "ShellCompDirectiveNoFileComp"},
      {{"help", "nosuch", ""}, ":4\n", "ShellCompDirectiveNoFileComp"},
      {{"completion", ""},
       "bash\tGenerate the autocompletion script for bash\n"
       "fish\tGenerate the autocompletion script for fish\n"
       "powershell\tGenerate the autocompletion script for powershell\n"
       "zsh\tGenerate the autocompletion script for zsh\n"
       ":4\n",
       "ShellCompDirectiveNoFileComp"},
      {{"completion", "zsh", ""}, ":4\n", "ShellCompDirectiveNoFileComp"},
      {{"completion", "bash", "--no"},
       "--no-descriptions\tdisable completion descriptions\n:4\n",
       "ShellCompDirectiveNoFileComp"},
      // A positional word already there, or "--": no subcommand can follow.
      {{"extra", ""}, ":4\n", "ShellCompDirectiveNoFileComp"},
      {{"--", ""}, ":4\n", "ShellCompDirectiveNoFileComp"},
      {{"--", "-"}, ":4\n", "ShellCompDirectiveNoFileComp"},
  };
  // A new tree for each case is needed because the writers add up their text and the values of
  // flags stay set after a run.
  for (const auto& c : cases) ExpectCompletions(*NewToolTree(), c);
}

// A flag's listed values, offered after the flag or after "--flag=".
TEST(CompleteRequest, FlagValues) {
  // In the two-word form the candidate is the bare value; in the "=" form it repeats "--mood=",
  // since there the shell replaces the whole word. A prefix that fits no value gives just the
  // directive line.
  const Case cases[] = {
      {{"--mood", ""}, "calm\tat rest\ncross\tupset\n:4\n", "ShellCompDirectiveNoFileComp"},
      {{"--mood", "cr"}, "cross\tupset\n:4\n", "ShellCompDirectiveNoFileComp"},
      {{"--mood=c"},
       "--mood=calm\tat rest\n--mood=cross\tupset\n:4\n",
       "ShellCompDirectiveNoFileComp"},
      {{"--mood", "x"}, ":4\n", "ShellCompDirectiveNoFileComp"},
  };
  for (const auto& c : cases) ExpectCompletions(*NewToolTree(), c);
}

TEST(CompleteRequest, DescriptionsOff) {
  // The same candidates in the same order as with descriptions, but without the tabs and what
  // follows them.
  const std::string plain = "completion\nhelp\nping\n:4\n";
  {
    auto t = NewToolTree();
    ASSERT_TRUE(t->Execute({"__completeNoDesc", ""}).Ok());
    EXPECT_EQ(t->out.data, plain);
  }
  // Three of the spellings that ParseBool reads as false; each must have the same effect as
  // calling the request by its other name.
  for (const char* value : {"false", "0", "F"}) {
    auto t = NewToolTree();
    t->root->SetEnv(base::Environment({{kDescriptionsVar, value}}));
    ASSERT_TRUE(t->Execute({"__complete", ""}).Ok());
    EXPECT_EQ(t->out.data, plain) << value;
  }
  // The first value parses as true, while ParseBool refuses "no" and the empty string. Refused
  // values must leave descriptions on, so "no" doesn't mean false here.
  for (const char* value : {"true", "no", ""}) {
    auto t = NewToolTree();
    t->root->SetEnv(base::Environment({{kDescriptionsVar, value}}));
    ASSERT_TRUE(t->Execute({"__complete", ""}).Ok());
    EXPECT_NE(t->out.data, plain) << value;
  }
}

TEST(CompleteRequest, DescriptionIsOneTrimmedLine) {
  Command root("tool", "A tool");
  StringWriter out, err;
  root.SetOut(&out);
  root.SetErr(&err);
  auto sub = std::make_unique<Command>("sub", "  first line  \nsecond line");
  sub->run = [](Command&, const std::vector<std::string>&) -> base::Status { return {}; };
  root.AddCommand(std::move(sub));
  ASSERT_TRUE(root.Execute({"__complete", "s"}).Ok());
  // The cut at the newline drops "second line", and trimming then removes the two spaces before
  // it. The two spaces after the tab stay, because trimming works on the joined line and not on
  // the description alone.
  EXPECT_EQ(out.data, "sub\t  first line\n:4\n");
}

TEST(CompleteRequest, FailureIsReportedAndLogged) {
  // An array and not a pointer to a literal, because mkdtemp writes the chosen name over the X
  // characters.
  char dir[] = "/tmp/cli_completion_XXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  std::string path = std::string(dir) + "/debug.log";
  // The mode check below depends on the mask: 0644 under 022 stays 0644, while under 077 it would
  // become 0600. The mask belongs to the whole process, so the old one is kept to be put back.
  mode_t old_mask = umask(022);
  // The first run creates the file and the second must add to it, which is why the line is
  // expected twice in the log.
  for (int i = 0; i < 2; ++i) {
    auto t = NewToolTree();
    t->root->SetEnv(base::Environment({{kDebugFileVar, path}}));
    // The request succeeds although the words can't be parsed. The failure shows in the answer,
    // where the error directive stands alone as ":1" without the usual 4.
    ASSERT_TRUE(t->Execute({"__complete", "ping", "--bogus", ""}).Ok());
    EXPECT_EQ(t->out.data, ":1\n");
    EXPECT_EQ(t->err.data,
              "[Debug] [Error] unknown flag: --bogus\n"
              "Completion ended with directive: ShellCompDirectiveError\n");
  }
  std::ifstream in(path);
  std::stringstream content;
  content << in.rdbuf();
  EXPECT_EQ(content.str(),
            "[Debug] [Error] unknown flag: --bogus\n[Debug] [Error] unknown flag: --bogus\n");
  struct stat st {};
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0644u);
  umask(old_mask);
  unlink(path.c_str());
  rmdir(dir);
}

TEST(CompleteRequest, OnlyAddedWhenTheRunAsksForIt) {
  auto t = NewToolTree();
  // Asking for help on the request's name must show the root's text and not reveal the request in
  // it.
  base::Status st = t->Execute({"help", "__complete"});
  ASSERT_TRUE(st.Ok());
  EXPECT_TRUE(t->out.data.starts_with("File a note\n"));
  EXPECT_EQ(t->out.data.find("__complete"), std::string::npos);

  t = NewToolTree();
  // With a flag ahead of it the name isn't taken as a completion request, so the run fails as it
  // does for an unknown command.
  st = t->Execute({"--loud", "__complete", ""});
  ASSERT_FALSE(st.Ok());
  EXPECT_EQ(st.Failure().Text(), "unknown command \"__complete\" for \"my-tool\"");
}

}  // namespace
}  // namespace corvan::cli
