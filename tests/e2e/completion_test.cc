// Completion in the real shells: the scripts that `completion` prints are loaded into bash (with
// and without bash-completion), zsh and fish, which complete command lines as they would for a
// user. bash and zsh complete only on a terminal, so they run interactively on a pseudo-terminal of
// the test's own; fish answers `complete -C` without one.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "base/file.h"
#include "tests/e2e/harness.h"
#include "tests/standin/daemon.h"

namespace corvan::e2e {
namespace {

using namespace std::chrono_literals;

// How long a shell may take to start, or to complete one line, before the test gives up on it.
constexpr std::chrono::milliseconds kPatience = 4s;

constexpr char kBashCompletion[] = "/usr/share/bash-completion/bash_completion";

// The path of an installed program, or "" when there is none.
std::string Installed(std::string_view name) {
  for (std::string_view dir : {"/usr/bin/", "/bin/", "/usr/local/bin/"}) {
    std::string path = std::string(dir) + std::string(name);
    if (access(path.c_str(), X_OK) == 0) return path;
  }
  return "";
}

std::string MissingShell(std::string_view what) {
  return std::string(what) + " is not installed; scripts/setup --all installs it";
}

// A home folder, a working folder holding one file, and a folder whose `corvan-send` is the binary
// under test, put first on PATH.
class Workspace {
 public:
  Workspace() {
    for (const char* sub : {"bin", "home", "work"}) mkdir(Path(sub).c_str(), 0755);
    if (symlink(SendBinary().c_str(), Path("bin/corvan-send").c_str()) != 0) {
      ADD_FAILURE() << "cannot link " << SendBinary();
    }
    Write("work/report.txt", "disk full\n");
  }

  std::string Path(std::string_view rel) const { return dir_.Path() + "/" + std::string(rel); }

  Env ShellEnv() const {
    return {{"PATH", Path("bin") + ":/usr/bin:/bin"}, {"HOME", Path("home")}, {"TERM", "dumb"}};
  }

  // Saves what `completion <shell>` prints and gives the file's path.
  std::string Script(const std::string& shell, bool descriptions) const {
    std::vector<std::string> args{"completion", shell};
    if (!descriptions) args.push_back("--no-descriptions");
    Ran r = RunSend(args, ShellEnv());
    EXPECT_EQ(r.status, 0) << r.err;
    const std::string rel = shell + (descriptions ? ".script" : ".nodesc.script");
    Write(rel, r.out);
    return Path(rel);
  }

  void Write(std::string_view rel, std::string_view content) const {
    standin::WriteFile(Path(rel), std::string(content));
  }

 private:
  standin::TempDir dir_;
};

// The text a terminal shows, without control sequences; a carriage return starts a new line.
std::string PlainText(std::string_view raw) {
  std::string out;
  for (size_t i = 0; i < raw.size(); ++i) {
    char ch = raw[i];
    if (ch == '\x1b') {
      if (i + 1 < raw.size() && raw[i + 1] == '[') {
        // Parameters, then a final byte from '@' to '~'.
        for (i += 2; i < raw.size() && (raw[i] < '@' || raw[i] > '~'); ++i) {
        }
      } else {
        ++i;
      }
    } else if (ch == '\r') {
      out += '\n';
    } else if (ch != '\a') {
      out += ch;
    }
  }
  return out;
}

// An interactive program on a pseudo-terminal of its own: what is typed goes to it, and what it
// writes is kept.
class Terminal {
 public:
  Terminal() = default;
  Terminal(const Terminal&) = delete;
  Terminal& operator=(const Terminal&) = delete;

  ~Terminal() {
    if (master_ >= 0) close(master_);
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }

  // Starts argv in dir with exactly env; gives why it could not, or "".
  std::string Start(const std::vector<std::string>& argv, const Env& env, const std::string& dir) {
    master_ = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master_ < 0 || grantpt(master_) != 0 || unlockpt(master_) != 0) return "no pseudo-terminal";
    char name[128];
    if (ptsname_r(master_, name, sizeof name) != 0) return "no pseudo-terminal name";
    // Wide enough that no choice or description is cut.
    winsize size{};
    size.ws_row = 50;
    size.ws_col = 200;
    ioctl(master_, TIOCSWINSZ, &size);

    std::vector<std::string> env_strings;
    for (const auto& [k, v] : env) env_strings.push_back(k + "=" + v);
    std::vector<char*> args, envp;
    for (const auto& s : argv) args.push_back(const_cast<char*>(s.c_str()));
    for (auto& s : env_strings) envp.push_back(s.data());
    args.push_back(nullptr);
    envp.push_back(nullptr);

    pid_ = fork();
    if (pid_ < 0) return "cannot fork";
    if (pid_ == 0) {
      setsid();
      int tty = open(name, O_RDWR);
      if (tty < 0 || ioctl(tty, TIOCSCTTY, 0) != 0 || chdir(dir.c_str()) != 0) _exit(126);
      for (int fd = 0; fd <= 2; ++fd) dup2(tty, fd);
      if (tty > 2) close(tty);
      execve(args[0], args.data(), envp.data());
      _exit(127);
    }
    return "";
  }

  void Type(std::string_view keys) { (void)base::WriteAll(master_, keys); }

  // Reads until done holds for the text shown so far; false if within passes first or the program
  // goes away.
  bool WaitUntil(const std::function<bool(const std::string&)>& done,
                 std::chrono::milliseconds within) {
    auto deadline = std::chrono::steady_clock::now() + within;
    while (!done(Shown())) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return false;
      // A change of terminal mode wakes no poll: look again every few milliseconds.
      pollfd p{master_, POLLIN, 0};
      if (poll(&p, 1, static_cast<int>(std::min<int64_t>(left.count(), 10))) <= 0) continue;
      char buf[4096];
      ssize_t n = read(master_, buf, sizeof buf);
      if (n <= 0) return false;
      raw_.append(buf, static_cast<size_t>(n));
    }
    return true;
  }

  std::string Shown() const { return PlainText(raw_); }

  // A line editor is reading the keys one by one. Typed at any other time they would meet the
  // terminal's own line editing (Ctrl-U erases there, and nothing completes).
  bool Editing() const {
    termios mode{};
    return tcgetattr(master_, &mode) == 0 && (mode.c_lflag & ICANON) == 0;
  }
  void Forget() { raw_.clear(); }

 private:
  int master_ = -1;
  pid_t pid_ = -1;
  std::string raw_;
};

// Where each line's completion is read: Ctrl-T makes the shell print its line between these.
constexpr std::string_view kLineOpen = "[[line:";
constexpr std::string_view kLineClose = "]]";
constexpr std::string_view kPrompt = "ready> ";

struct InteractiveShell {
  const char* name;
  const char* program;
  bool bash_completion;  // bash only: the bash-completion package is loaded first
};

void PrintTo(const InteractiveShell& shell, std::ostream* os) { *os << shell.name; }

// The shell's start-up file: the completion script loaded, and Ctrl-T bound to show the line.
std::string StartupFile(const InteractiveShell& shell, const std::string& script) {
  std::ostringstream rc;
  rc << "PS1='" << kPrompt << "'\n";
  if (std::string_view(shell.program) == "bash") {
    if (shell.bash_completion) rc << "source " << kBashCompletion << "\n";
    rc << "source '" << script << "'\n"
       << "# One TAB lists the choices, as two would.\n"
       << "bind 'set show-all-if-ambiguous on'\n"
       << "bind 'set bell-style none'\n"
       << "__show_line() { printf '" << kLineOpen << "%s" << kLineClose
       << "\\n' \"$READLINE_LINE\"; }\n"
       << "bind -x '\"\\C-t\": __show_line'\n";
  } else {
    // compinit reads the head of every function on $fpath, some seconds' work for the 1700 that
    // come with zsh; the completion system's own folders are all the script calls on.
    rc << "bindkey -e\n"
       << "# One TAB lists the choices, as two would.\n"
       << "unsetopt list_ambiguous\n"
       << "c=${fpath[(r)*/functions/Completion]}\n"
       << "if [[ -d $c/Base ]]; then _compdir=; fpath=($c $c/Base $c/Zsh $c/Unix); fi\n"
       << "autoload -U compinit && compinit -u -D\n"
       << "source '" << script << "'\n"
       << "__show_line() { zle -I; print -r -- \"" << kLineOpen << "$BUFFER" << kLineClose
       << "\"; }\n"
       << "zle -N __show_line\n"
       << "bindkey '^T' __show_line\n";
  }
  return rc.str();
}

struct Completed {
  std::string line;   // the command line after TAB
  std::string shown;  // what the terminal showed meanwhile: the choices, when the shell listed them
};

// The words and TAB typed on an emptied line (Ctrl-U), between two Ctrl-T that show the line.
// Nothing (and a failure) when the shell does not answer.
std::optional<Completed> TabAfter(Terminal& term, const std::string& typed) {
  if (!term.WaitUntil([&](const std::string&) { return term.Editing(); }, kPatience)) {
    ADD_FAILURE() << "the shell never reads keys; the terminal showed:\n" << term.Shown();
    return std::nullopt;
  }
  term.Forget();
  term.Type("\x15\x14" + typed + "\t\x14");
  std::string start = std::string(kLineOpen) + std::string(kLineClose);
  auto parts = [&](const std::string& s, size_t& from, size_t& open, size_t& close) {
    from = s.find(start);
    if (from == std::string::npos) return false;
    from += start.size();
    open = s.find(kLineOpen, from);
    if (open == std::string::npos) return false;
    close = s.find(kLineClose, open + kLineOpen.size());
    return close != std::string::npos;
  };
  size_t from = 0, open = 0, close = 0;
  if (!term.WaitUntil([&](const std::string& s) { return parts(s, from, open, close); },
                      kPatience)) {
    ADD_FAILURE() << "no completed line for \"" << typed << "\"; the terminal showed:\n"
                  << term.Shown();
    return std::nullopt;
  }
  std::string s = term.Shown();
  parts(s, from, open, close);
  return Completed{s.substr(open + kLineOpen.size(), close - open - kLineOpen.size()),
                   s.substr(from, open - from)};
}

// Some line of text holds name as a word, followed later on that line by description.
bool Listed(const std::string& text, const std::string& name, const std::string& description) {
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    for (size_t at = line.find(name); at != std::string::npos; at = line.find(name, at + 1)) {
      size_t end = at + name.size();
      bool word = (at == 0 || line[at - 1] == ' ') && (end == line.size() || line[end] == ' ');
      if (word && line.find(description, end) != std::string::npos) return true;
    }
  }
  return false;
}

struct Choice {
  std::string name;
  std::string description;  // "": not looked at
};

struct Case {
  std::string typed;
  std::string line;             // the line after one TAB
  std::vector<Choice> choices;  // what the shell lists when it cannot choose
};

// Commands and their arguments.
const std::vector<Case> kCommandCases = {
    {"corvan-send hea", "corvan-send heartbeat ", {}},
    {"corvan-send he",
     "corvan-send he",
     {{"heartbeat", "Report that a recurring job completed a run"},
      {"help", "Help about any command"}}},
    {"corvan-send completion ",
     "corvan-send completion ",
     {{"bash", "Generate the autocompletion script for bash"},
      {"fish", "Generate the autocompletion script for fish"},
      {"powershell", "Generate the autocompletion script for powershell"},
      {"zsh", "Generate the autocompletion script for zsh"}}},
    {"corvan-send completion f", "corvan-send completion fish ", {}},
    {"corvan-send help hea", "corvan-send help heartbeat ", {}},
};

const std::vector<Case> kFlagCases = {
    {"corvan-send --ti", "corvan-send --title ", {}},
    {"corvan-send heartbeat --na", "corvan-send heartbeat --name ", {}},
    {"corvan-send completion bash --no", "corvan-send completion bash --no-descriptions ", {}},
    // Several choices with descriptions: the part they share is still filled in.
    {"corvan-send --ack-esc",
     "corvan-send --ack-escalate-",
     {{"--ack-escalate-after", ""}, {"--ack-escalate-to", ""}}},
    // bash cuts words at "=" and ":"; the program must still see one flag.
    {"corvan-send --tag=a:b --ti", "corvan-send --tag=a:b --title ", {}},
    // The program sees the command word without its quotes.
    {R"(corvan-send \h"eart"'beat' --na)", R"(corvan-send \h"eart"'beat' --name )", {}},
};

// A flag's value: the values it lists, else nothing; never a file name, since no flag takes one.
const std::vector<Case> kValueCases = {
    {"corvan-send --severity ",
     "corvan-send --severity ",
     {{"critical", ""}, {"debug", ""}, {"error", ""}, {"info", ""}, {"warning", ""}}},
    {"corvan-send --severity e", "corvan-send --severity error ", {}},
    {"corvan-send --severity=w", "corvan-send --severity=warning ", {}},
    {"corvan-send --level ",
     "corvan-send --level L",
     {{"L0", "ring"}, {"L1", "notify"}, {"L2", "silent"}, {"L3", "record only"}}},
    {"corvan-send --level=L3", "corvan-send --level=L3 ", {}},
    {"corvan-send --title rep", "corvan-send --title rep", {}},
    {"corvan-send --title=rep", "corvan-send --title=rep", {}},
    {"corvan-send heartbeat rep", "corvan-send heartbeat rep", {}},
    {"corvan-send --nope rep", "corvan-send --nope rep", {}},
};

class Interactive : public ::testing::TestWithParam<InteractiveShell> {
 protected:
  // Starts the shell on term with the script loaded, in the working folder.
  void Start(Terminal& term, bool descriptions, const Env& extra = {}) {
    const InteractiveShell& shell = GetParam();
    std::string program = Installed(shell.program);
    ASSERT_NE(program, "") << MissingShell(shell.program);
    if (shell.bash_completion) {
      ASSERT_EQ(access(kBashCompletion, R_OK), 0) << MissingShell("bash-completion");
    }
    std::string script = ws_.Script(shell.program, descriptions);
    Env env = ws_.ShellEnv();
    env.insert(extra.begin(), extra.end());
    std::vector<std::string> argv;
    if (std::string_view(shell.program) == "bash") {
      ws_.Write("home/rc", StartupFile(shell, script));
      ws_.Write("home/inputrc", "");
      env["INPUTRC"] = ws_.Path("home/inputrc");
      argv = {program, "--noprofile", "--rcfile", ws_.Path("home/rc"), "-i"};
    } else {
      ws_.Write("home/.zshrc", StartupFile(shell, script));
      env["ZDOTDIR"] = ws_.Path("home");
      argv = {program, "--no-globalrcs", "-i"};
    }
    std::string failed = term.Start(argv, env, ws_.Path("work"));
    ASSERT_EQ(failed, "");
    ASSERT_TRUE(term.WaitUntil(
        [](const std::string& s) { return s.find(kPrompt) != std::string::npos; }, kPatience))
        << shell.program << " shows no prompt:\n"
        << term.Shown();
  }

  void Check(Terminal& term, const std::vector<Case>& cases) {
    for (const Case& c : cases) {
      std::optional<Completed> answer = TabAfter(term, c.typed);
      if (!answer) return;  // the shell is stuck: the other lines would only wait as long
      const Completed& got = *answer;
      EXPECT_EQ(got.line, c.line) << "after \"" << c.typed << "\"; the terminal showed:\n"
                                  << got.shown;
      for (const Choice& choice : c.choices) {
        EXPECT_TRUE(Listed(got.shown, choice.name, choice.description))
            << "\"" << choice.name << "\" with \"" << choice.description << "\" not listed after \""
            << c.typed << "\"; the terminal showed:\n"
            << got.shown;
      }
    }
  }

  Workspace ws_;
};

TEST_P(Interactive, CompletesCommands) {
  Terminal term;
  ASSERT_NO_FATAL_FAILURE(Start(term, true));
  Check(term, kCommandCases);
}

TEST_P(Interactive, CompletesFlags) {
  Terminal term;
  ASSERT_NO_FATAL_FAILURE(Start(term, true));
  Check(term, kFlagCases);
}

TEST_P(Interactive, CompletesFlagValues) {
  Terminal term;
  ASSERT_NO_FATAL_FAILURE(Start(term, true));
  Check(term, kValueCases);
}

struct NoDescriptions {
  const char* name;
  bool script_descriptions;
  Env env;
};

const NoDescriptions kNoDescriptions[] = {
    {"the script made without them", false, {}},
    {"the environment turns them off", true, {{"CORVAN_SEND_COMPLETION_DESCRIPTIONS", "false"}}},
};

TEST_P(Interactive, ListsChoicesWithoutDescriptions) {
  for (const NoDescriptions& variant : kNoDescriptions) {
    SCOPED_TRACE(variant.name);
    Terminal term;
    ASSERT_NO_FATAL_FAILURE(Start(term, variant.script_descriptions, variant.env));
    std::optional<Completed> answer = TabAfter(term, "corvan-send completion ");
    ASSERT_TRUE(answer);
    const Completed& got = *answer;
    for (const char* name : {"bash", "fish", "powershell", "zsh"}) {
      EXPECT_TRUE(Listed(got.shown, name, "")) << name << " not listed:\n" << got.shown;
    }
    EXPECT_EQ(got.shown.find("Generate the autocompletion script"), std::string::npos) << got.shown;
  }
}

INSTANTIATE_TEST_SUITE_P(Shells, Interactive,
                         ::testing::Values(InteractiveShell{"BashWithBashCompletion", "bash", true},
                                           InteractiveShell{"PlainBash", "bash", false},
                                           InteractiveShell{"Zsh", "zsh", false}),
                         [](const auto& p) { return std::string(p.param.name); });

// fish: `complete -C` prints what fish would offer for a line, one "name\tdescription" a line.
class Fish : public ::testing::Test {
 protected:
  void SetUp() override {
    fish_ = Installed("fish");
    ASSERT_NE(fish_, "") << MissingShell("fish");
  }

  Ran Complete(const std::string& script, const std::string& typed, const Env& extra = {}) {
    Env env = ws_.ShellEnv();
    env.insert(extra.begin(), extra.end());
    return RunProgram(
        fish_,
        {"--no-config", "-c", "cd $argv[1]; and source $argv[2]; and complete -C $argv[3]",
         ws_.Path("work"), script, typed},
        env, kPatience);
  }

  Workspace ws_;
  std::string fish_;
};

// What fish should offer where the other shells list choices or fill in one.
std::vector<std::string> Offered(const Case& c) {
  std::vector<std::string> names;
  for (const Choice& choice : c.choices) names.push_back(choice.name);
  if (names.empty() && c.line != c.typed) {
    std::string line = c.line.substr(0, c.line.find_last_not_of(' ') + 1);
    names.push_back(line.substr(line.rfind(' ') + 1));
  }
  return names;
}

std::vector<std::string> Names(const std::string& out) {
  std::vector<std::string> got;
  std::istringstream lines(out);
  for (std::string line; std::getline(lines, line);) got.push_back(line.substr(0, line.find('\t')));
  return got;
}

TEST_F(Fish, OffersWhatTheOtherShellsDo) {
  std::string script = ws_.Script("fish", true);
  for (const auto* cases : {&kCommandCases, &kFlagCases, &kValueCases}) {
    for (const Case& c : *cases) {
      Ran r = Complete(script, c.typed);
      EXPECT_EQ(r.status, 0) << c.typed << ": " << r.err;
      std::vector<std::string> want = Offered(c);
      std::sort(want.begin(), want.end());
      EXPECT_EQ(Names(r.out), want) << "after \"" << c.typed << "\" fish offered:\n" << r.out;
    }
  }
}

TEST_F(Fish, DescriptionsFollowTheCandidates) {
  Ran r = Complete(ws_.Script("fish", true), "corvan-send he");
  EXPECT_EQ(r.out,
            "heartbeat\tReport that a recurring job completed a run\n"
            "help\tHelp about any command\n")
      << r.err;
  for (const NoDescriptions& variant : kNoDescriptions) {
    r = Complete(ws_.Script("fish", variant.script_descriptions), "corvan-send he", variant.env);
    EXPECT_EQ(r.out, "heartbeat\nhelp\n") << variant.name << ": " << r.err;
  }
}

// PowerShell is not at hand: its script is checked for the calls through which it completes.
TEST(PowerShellScript, AsksTheProgramAndReadsTheDirective) {
  Workspace ws;
  struct Variant {
    bool descriptions;
    std::string request;
  };
  for (const Variant& v : {Variant{true, "__complete"}, Variant{false, "__completeNoDesc"}}) {
    const std::string script = standin::ReadFile(ws.Script("powershell", v.descriptions));
    for (const std::string& needed : {
             std::string("Register-ArgumentCompleter -Native -CommandName 'corvan-send'"),
             "& $program " + v.request + " @before $current",
             std::string("'^:(\\d+)$'"),
             std::string("if ($directive -band 1) { return }"),
         }) {
      EXPECT_NE(script.find(needed), std::string::npos) << "no \"" << needed << "\" in:\n"
                                                        << script;
    }
    if (v.descriptions) {
      EXPECT_EQ(script.find("__completeNoDesc"), std::string::npos);
    }
  }
}

}  // namespace
}  // namespace corvan::e2e
