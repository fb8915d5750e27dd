// The layer's inside view of a command, shared by its parts: choosing the command, help text and
// completion.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "cli/cli.h"
#include "cli/flags.h"

namespace corvan::cli {

struct Command::Impl {
  std::string use;
  std::string short_desc;
  Command* parent = nullptr;
  std::vector<std::unique_ptr<Command>> commands;  // in the order added
  FlagSet flags;
  Writer* out = nullptr;
  Writer* err = nullptr;
  base::Environment env;
  bool disable_flag_parsing = false;  // the arguments reach the run handler untouched
  bool is_help_command = false;       // the built-in `help`, listed although it is not "available"
  std::string called_as;              // the name or alias that chose this command
  bool help_requested = false;        // the built-in help flag's variable
  bool version_requested = false;     // the built-in version flag's variable
  bool completion_due = false;        // the root's built-in `completion`, not made yet

  static Impl& Of(Command& c) { return *c.impl_; }
  static const Impl& Of(const Command& c) { return *c.impl_; }
};

Command& RootOf(Command& c);

// The subcommand called name, or having name as an alias; null when none.
Command* FindSubcommand(const Command& c, std::string_view name);

// The command the words reach, and the words with the chosen subcommand names taken out.
struct Found {
  Command* cmd;
  std::vector<std::string> args;
  std::vector<size_t> origin;  // for each of args, its index among the words given
};
Found FindCommand(Command& root, std::vector<std::string> args);

// Listed in help and offered for completion: not hidden, not `help`, and does something.
bool IsAvailable(const Command& c);
bool HasAvailableSubcommands(const Command& c);
// The subcommands sorted by name.
std::vector<Command*> SortedSubcommands(const Command& c);

std::string HelpText(const Command& c);
// From "Usage:" to the end: the part printed after an error.
std::string UsageText(const Command& c);

// Makes the built-in `completion` command of a root where it is due: before anything lists the
// root's commands (its help and usage, the completion request's candidates).
void AddDueCompletion(Command& c);

// Writes the help to the command's output; a failed write is the run's error, reported as any
// other.
base::Status ShowHelp(Command& c);

// The hidden command the completion scripts run, and its alias that leaves out descriptions.
constexpr std::string_view kCompleteRequest = "__complete";
constexpr std::string_view kCompleteRequestNoDesc = "__completeNoDesc";

// The built-in `completion` command and the hidden completion-request command.
std::unique_ptr<Command> NewCompletionCommand(std::string_view program_name);
std::unique_ptr<Command> NewCompleteRequestCommand();

// A name usable in shell function names: every character other than [A-Za-z0-9_] becomes "_".
std::string ShellIdentifier(std::string_view name);

// The shells that completion scripts are made for.
constexpr std::string_view kShells[] = {"bash", "zsh", "fish", "powershell"};
// How to load the shell's script: the long description of its command.
std::string ShellLongDesc(std::string_view shell, std::string_view program);
// The script for the shell; request is the hidden command it runs.
std::string ShellScript(std::string_view shell, std::string_view program, std::string_view request);

}  // namespace corvan::cli
