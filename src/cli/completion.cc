// Shell completion: the `completion` command that prints a script for a shell, and the hidden
// request command that the scripts run to learn what may follow the words typed so far.
#include <fcntl.h>

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/ascii.h"
#include "base/file.h"
#include "base/utf8.h"
#include "cli/command.h"

namespace corvan::cli {
namespace {

// Bits of the directive line that ends the request command's answer.
enum Directive : int {
  kDirectiveDefault = 0,
  kDirectiveError = 1,
  kDirectiveNoSpace = 2,
  kDirectiveNoFileComp = 4,
  kDirectiveFilterFileExt = 8,
  kDirectiveFilterDirs = 16,
  kDirectiveKeepOrder = 32,
};

struct DirectiveName {
  int bit;
  std::string_view name;
};
// The order of the rows is the order in which DirectiveNames lists the names. The default has no
// row because it is zero and so has no bit to test.
constexpr DirectiveName kDirectiveNames[] = {
    {kDirectiveError, "ShellCompDirectiveError"},
    {kDirectiveNoSpace, "ShellCompDirectiveNoSpace"},
    {kDirectiveNoFileComp, "ShellCompDirectiveNoFileComp"},
    {kDirectiveFilterFileExt, "ShellCompDirectiveFilterFileExt"},
    {kDirectiveFilterDirs, "ShellCompDirectiveFilterDirs"},
    {kDirectiveKeepOrder, "ShellCompDirectiveKeepOrder"},
};

constexpr char kDebugFileVar[] = "BASH_COMP_DEBUG_FILE";

struct Candidate {
  std::string value;
  std::string description;
};

struct Completions {
  std::vector<Candidate> candidates;
  // Every early return in Complete that leaves this alone answers ":4", an instruction to offer no
  // file names even when there are no candidates.
  int directive = kDirectiveNoFileComp;
  std::string failure;  // why nothing could be offered
};

// Joins the names of the set bits, so 6 (2 + 4) gives "ShellCompDirectiveNoSpace,
// ShellCompDirectiveNoFileComp". The default name appears when no listed bit is set.
std::string DirectiveNames(int directive) {
  std::string out;
  for (const auto& d : kDirectiveNames) {
    if ((directive & d.bit) == 0) continue;
    if (!out.empty()) out += ", ";
    out += d.name;
  }
  return out.empty() ? "ShellCompDirectiveDefault" : out;
}

// The environment variable that turns descriptions off, named after the program.
std::string DescriptionsVariable(std::string_view program) {
  // For "my-tool" this gives "my_tool", then "MY_TOOL", and in the end
  // "MY_TOOL_COMPLETION_DESCRIPTIONS".
  std::string out = ShellIdentifier(program);
  for (char& ch : out) ch = base::text::ToUpper(ch);
  return out + "_COMPLETION_DESCRIPTIONS";
}

// The alias the request was called by decides first. After that, just the false spellings of
// ParseBool turn descriptions off; a value it refuses, such as "no" or an empty string, leaves
// them on.
bool DescriptionsWanted(const Command& request, std::string_view program) {
  if (Command::Impl::Of(request).called_as == kCompleteRequestNoDesc) return false;
  base::Result<bool> b = ParseBool(request.Env().Get(DescriptionsVariable(program)));
  return !b.Ok() || b.Value();
}

// Told on the error stream and, for whoever debugs a script, appended to the debug file.
void ReportFailure(Command& request, std::string_view reason) {
  std::string line = "[Debug] [Error] " + std::string(reason) + "\n";
  (void)request.Err().Write(line);
  const std::string path = request.Env().Get(kDebugFileVar);
  if (path.empty()) return;
  // Appending keeps the reports of earlier requests, since each key press in a shell may start a
  // new process. A file that can't be opened is ignored, so debugging never changes the answer.
  const base::Fd fd(open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644));
  if (fd.Valid()) (void)base::WriteAll(fd.Get(), line);
}

// An empty prefix matches every name. The help command is let through by with_help even if
// IsAvailable refuses it, so that it is offered beside ordinary subcommands but not as an argument
// to itself.
void OfferSubcommands(const Command& c, std::string_view prefix, bool with_help, Completions& out) {
  for (const Command* sub : SortedSubcommands(c)) {
    bool is_help = Command::Impl::Of(*sub).is_help_command;
    if (!IsAvailable(*sub) && !(with_help && is_help)) continue;
    if (!sub->Name().starts_with(prefix)) continue;
    out.candidates.push_back({sub->Name(), Command::Impl::Of(*sub).short_desc});
  }
}

// Relies on ParseFlags having just run over the same flag set, because that resets and sets the
// changed marks. The long and short forms are matched separately: "-" brings up both, "--" the
// long form alone.
void OfferFlags(const Command& c, std::string_view prefix, Completions& out) {
  for (const Flag* f : Command::Impl::Of(c).flags.Sorted()) {
    // A flag already given is offered again only when it may repeat.
    if (f->changed && !f->IsList()) continue;
    std::string name = "--" + f->name;
    if (name.starts_with(prefix)) out.candidates.push_back({name, f->usage});
    if (f->shorthand != 0) {
      std::string short_name = std::string("-") + f->shorthand;
      if (short_name.starts_with(prefix)) out.candidates.push_back({short_name, f->usage});
    }
  }
}

// The flag's listed values that begin with typed, each written after lead ("--level=" or "").
void OfferValues(const Flag& f, const std::string& lead, std::string_view typed, Completions& out) {
  for (const ValueChoice& choice : f.choices) {
    if (choice.value.starts_with(typed)) {
      out.candidates.push_back({lead + choice.value, choice.description});
    }
  }
}

// What may stand in place of current after the words.
Completions Complete(Command& root, const std::vector<std::string>& words,
                     const std::string& current) {
  // The order of the checks below follows how the parser would read current: first as a pending
  // flag's value, then as a plain word after "--", then as a flag, and last as a command name.
  Completions out;
  Found found = FindCommand(root, words);
  Command& c = *found.cmd;
  Command::Impl& im = Command::Impl::Of(c);
  if (im.disable_flag_parsing) return out;

  ParseResult parsed;
  // This writes to the flags' real variables as well as marking them changed. Allowing a pending
  // value keeps a line that ends in "--mood" from failing with a missing argument.
  base::Status st = ParseFlags(im.flags, found.args, parsed, /*allow_pending=*/true);
  if (!st.Ok()) {
    // The error bit replaces the default instead of joining it, so the answer is ":1" and not
    // ":5".
    out.directive = kDirectiveError;
    out.failure = st.Failure().Text();
    return out;
  }
  // Must come before current is tested for dashes, because a value-taking flag takes the next word
  // whatever it looks like. After "--title", even "--fr" is a title and not the start of a flag.
  if (parsed.pending_value != nullptr) {
    OfferValues(*parsed.pending_value, "", current, out);
    return out;
  }
  if (parsed.saw_terminator) return out;
  if (current.starts_with("--") && current.find('=') != std::string::npos) {
    // For "--mood=c" eq is 6, so the name is the 4 characters "mood", the lead is "--mood=" and
    // the typed part is "c". The lead is repeated in each candidate because the candidate replaces
    // the whole word. An unknown name offers nothing and is no failure.
    size_t eq = current.find('=');
    if (const Flag* f = im.flags.Lookup(std::string_view(current).substr(2, eq - 2))) {
      OfferValues(*f, current.substr(0, eq + 1), current.substr(eq + 1), out);
    }
    return out;
  }
  if (current.starts_with("-")) {
    OfferFlags(c, current, out);
    return out;
  }
  if (im.is_help_command) {
    // The words after help are looked up from the root, as the path of the command to explain.
    // Words left over in target.args mean that the path names no command, so nothing can follow
    // it.
    Found target = FindCommand(root, parsed.positional);
    if (target.args.empty()) OfferSubcommands(*target.cmd, current, /*with_help=*/false, out);
    return out;
  }
  // Once a positional word is there, a subcommand can no longer be chosen.
  if (parsed.positional.empty()) OfferSubcommands(c, current, /*with_help=*/true, out);
  return out;
}

// The shell's line: the candidate, then a tab and its description; never more than one line.
std::string CandidateLine(const Candidate& c, bool descriptions) {
  std::string line = c.value;
  if (descriptions && !c.description.empty()) line += "\t" + c.description;
  // Without a newline, find gives npos and the whole line stays. Trimming comes after the cut,
  // since the cut can leave spaces at the end; spaces just after the tab are inside the line and
  // remain.
  line = line.substr(0, line.find('\n'));
  return std::string(base::text::TrimWhitespace(line));
}

base::Status RunRequest(Command& request, const std::vector<std::string>& args) {
  if (args.empty()) return base::Error("requires at least 1 arg(s), only received 0");
  Command& root = RootOf(request);
  AddDueCompletion(root);
  std::vector<std::string> words(args.begin(), args.end() - 1);
  Completions result = Complete(root, words, args.back());
  if (!result.failure.empty()) ReportFailure(request, result.failure);

  bool descriptions = DescriptionsWanted(request, root.Name());
  std::string out;
  for (const Candidate& c : result.candidates) out += CandidateLine(c, descriptions) + "\n";
  out += ":" + std::to_string(result.directive) + "\n";
  base::Status st = request.Out().Write(out);
  (void)request.Err().Write("Completion ended with directive: " + DirectiveNames(result.directive) +
                            "\n");
  return st;
}

}  // namespace

std::string ShellIdentifier(std::string_view name) {
  std::string out;
  for (char ch : name) {
    out += base::text::IsAlnum(ch) || ch == '_' ? ch : '_';
  }
  return out;
}

std::unique_ptr<Command> NewCompletionCommand(std::string_view program_name) {
  auto completion = std::make_unique<Command>(
      "completion", "Generate the autocompletion script for the specified shell");
  completion->long_desc = "Generate the autocompletion script for " + std::string(program_name) +
                          " for the specified shell.\n"
                          "See each sub-command's help for details on how to use the generated "
                          "script.\n";
  for (std::string_view shell : kShells) {
    auto cmd = std::make_unique<Command>(
        std::string(shell), "Generate the autocompletion script for " + std::string(shell));
    cmd->long_desc = ShellLongDesc(shell, program_name);
    cmd->no_args = true;
    // Of the four, only the bash command leaves " [flags]" off its use line.
    cmd->disable_flags_in_use_line = shell == "bash";
    // The flag writes through the raw pointer while the run closure holds a share of the bool,
    // which keeps it alive after this loop step ends.
    auto no_descriptions = std::make_shared<bool>(false);
    cmd->BoolFlag(no_descriptions.get(), "no-descriptions", "disable completion descriptions");
    cmd->run = [no_descriptions, shell](Command& c, const std::vector<std::string>&) {
      // The choice is fixed in the printed script: it will call one of the two request names, and
      // DescriptionsWanted later tells them apart. The program name comes from the root at run
      // time, not from program_name.
      std::string_view request = *no_descriptions ? kCompleteRequestNoDesc : kCompleteRequest;
      return c.Out().Write(ShellScript(shell, RootOf(c).Name(), request));
    };
    completion->AddCommand(std::move(cmd));
  }
  return completion;
}

std::unique_ptr<Command> NewCompleteRequestCommand() {
  auto request =
      std::make_unique<Command>(std::string(kCompleteRequest) + " [command-line]",
                                "Request shell completion choices for the specified command-line");
  request->hidden = true;
  request->aliases = {std::string(kCompleteRequestNoDesc)};
  request->disable_flags_in_use_line = true;
  request->run = RunRequest;
  // Words such as "--host" must reach RunRequest untouched as part of the line to complete,
  // instead of being read as flags of the request itself.
  Command::Impl::Of(*request).disable_flag_parsing = true;
  return request;
}

}  // namespace corvan::cli
