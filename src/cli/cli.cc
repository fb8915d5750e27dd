/*
 * Holds a tree of commands and runs one of them for a list of words. Execute climbs to the root,
 * adds the built-in commands and flags, has FindCommand choose a command, and passes it with its
 * words to ExecuteCommand, which parses the flags and calls the handler. The built-ins must be in
 * place before the search, or their names would not be found. The parent pointers that AddCommand
 * sets carry the lookups of writers and environment up the tree.
 */
#include "cli/cli.h"

#include <algorithm>
#include <utility>

#include "base/quote.h"
#include "cli/command.h"

namespace corvan::cli {
namespace {

constexpr std::string_view kHelpUse = "help [command]";
constexpr std::string_view kHelpShort = "Help about any command";
constexpr std::string_view kCompletionName = "completion";

// {"a", "b"} gives "[a,b]" and an empty list "[]". The elements are not quoted.
std::string ListDefault(const std::vector<std::string>& v) {
  std::string out = "[";
  for (size_t i = 0; i < v.size(); ++i) {
    if (i > 0) out += ",";
    out += v[i];
  }
  return out + "]";
}

// `help [path]`: the help of the command the words reach, the root's when they reach nothing.
std::unique_ptr<Command> NewHelpCommand(std::string_view program_name) {
  auto help = std::make_unique<Command>(std::string(kHelpUse), std::string(kHelpShort));
  help->long_desc = "Help provides help for any command in the application.\nSimply type " +
                    std::string(program_name) + " help [path to command] for full details.";
  help->run = [](Command& self, const std::vector<std::string>& args) -> base::Status {
    // Words left over after the search are dropped, so `help ping more` shows the help of `ping`.
    return ShowHelp(*FindCommand(RootOf(self), args).cmd);
  };
  Command::Impl::Of(*help).is_help_command = true;
  return help;
}

// The target lies in the command's own Impl: parsing sets it, and ExecuteCommand reads it
// afterwards.
Flag BuiltinSwitch(std::string name, char shorthand, std::string usage, bool* target) {
  Flag f;
  f.name = std::move(name);
  f.shorthand = shorthand;
  f.usage = std::move(usage);
  f.target = target;
  f.builtin = true;
  return f;
}

void AddBuiltinFlags(Command& c) {
  Command::Impl& im = Command::Impl::Of(c);
  im.flags.Add(BuiltinSwitch("help", 'h', "help for " + c.Name(), &im.help_requested));
  if (!c.version.empty()) {
    im.flags.Add(BuiltinSwitch("version", 'v', "version for " + c.Name(), &im.version_requested));
  }
  for (auto& sub : im.commands) AddBuiltinFlags(*sub);
}

// The layer's own commands and flags, made only when a run needs them. The `completion` command
// is only marked as due: a word naming it makes it now, so that the command scan finds it, and
// otherwise only a listing of the root's commands does (AddDueCompletion).
void AddBuiltins(Command& root, const std::vector<std::string>& args) {
  Command::Impl& im = Command::Impl::Of(root);
  const auto& subs = im.commands;
  bool has_subs = !subs.empty();
  // A tree whose only subcommand is `help` gets no `completion`.
  bool has_other_than_help =
      std::any_of(subs.begin(), subs.end(), [](const auto& s) { return s->Name() != "help"; });
  if (has_subs && FindSubcommand(root, "help") == nullptr) {
    root.AddCommand(NewHelpCommand(root.Name()));
  }
  // Worked out anew on each run; once the command has been made, FindSubcommand finds it and it is
  // not due again.
  im.completion_due = has_other_than_help && FindSubcommand(root, kCompletionName) == nullptr;
  if (std::find(args.begin(), args.end(), kCompletionName) != args.end()) AddDueCompletion(root);
  // Only the first word can ask for completions, and a command of the program's own with that name
  // is kept.
  if (!args.empty() && (args[0] == kCompleteRequest || args[0] == kCompleteRequestNoDesc) &&
      FindSubcommand(root, args[0]) == nullptr) {
    root.AddCommand(NewCompleteRequestCommand());
  }
  // Comes last, because it walks the tree and must reach the commands added above as well.
  AddBuiltinFlags(root);
}

base::Status ShowVersion(Command& c) {
  return c.Out().Write(c.Name() + " version " + c.version + "\n");
}

// Looks at whether a flag was given, not at its value: `--from=` satisfies the mark. The names are
// sorted so that the message does not depend on the order of definition.
base::Status RequiredFlags(const Command& c) {
  std::vector<std::string> missing;
  for (const auto& f : Command::Impl::Of(c).flags.All()) {
    if (f->required && !f->changed) missing.push_back(f->name);
  }
  if (missing.empty()) return {};
  std::sort(missing.begin(), missing.end());
  std::string names;
  for (size_t i = 0; i < missing.size(); ++i) {
    // Closes one quote and opens the next: from and kind become "from", "kind" once the message
    // puts the outer quotes around them.
    if (i > 0) names += "\", \"";
    names += missing[i];
  }
  return base::Error("required flag(s) \"" + names + "\" not set");
}

// The chosen command's part of a run, in its fixed order.
base::Status ExecuteCommand(Command& c, const Found& found) {
  const std::vector<std::string>& args = found.args;
  Command::Impl& im = Command::Impl::Of(c);
  // Both switches live in the command and outlast a run; without the reset, a `--help` given to
  // one Execute would also answer the next.
  im.help_requested = false;
  im.version_requested = false;
  std::vector<std::string> positional;
  if (im.disable_flag_parsing) {
    positional = args;
  } else {
    ParseResult parsed;
    base::Status st = ParseFlags(im.flags, args, parsed);
    if (!st.Ok()) return st;
    positional = std::move(parsed.positional);
    if (const auto& hide = RootOf(c).hide_secret) {
      for (const ParseResult::Place& p : parsed.secrets) {
        // p.arg counts within the words left after the subcommand name was taken out, and origin
        // maps it back. In `--host s ping --key tok` the value is word 3 of the rest but word 4 of
        // those given.
        hide(found.origin[p.arg], p.offset, p.length);
      }
    }
  }
  // Help and version come before the checks below, so neither a stray word nor a missing required
  // flag prevents them. With both asked for, help wins.
  if (im.help_requested) return ShowHelp(c);
  if (im.version_requested) return ShowVersion(c);
  // Stands before the check of positional words, so a command without a handler shows its help
  // even when given stray words.
  if (!c.run) return ShowHelp(c);
  if (c.no_args && !positional.empty()) {
    return base::Error("unknown command " + base::text::Quote(positional[0]) + " for " +
                       base::text::Quote(c.CommandPath()));
  }
  base::Status st = RequiredFlags(c);
  if (!st.Ok()) return st;
  return c.run(c, positional);
}

}  // namespace

Command::Command(std::string use, std::string short_desc) : impl_(std::make_unique<Impl>()) {
  impl_->use = std::move(use);
  impl_->short_desc = std::move(short_desc);
}

Command::~Command() = default;

void Command::StringFlag(std::string* target, std::string name, std::string usage) {
  Flag f;
  f.name = std::move(name);
  f.usage = std::move(usage);
  f.target = target;
  // The text is made now, while target still holds the default; parsing overwrites it later. An
  // empty string shows no default.
  if (!target->empty()) f.default_text = base::text::Quote(*target);
  impl_->flags.Add(std::move(f));
}

void Command::StringArrayFlag(std::vector<std::string>* target, std::string name,
                              std::string usage) {
  Flag f;
  f.name = std::move(name);
  f.usage = std::move(usage);
  f.target = target;
  if (!target->empty()) f.default_text = ListDefault(*target);
  impl_->flags.Add(std::move(f));
}

void Command::Int64Flag(int64_t* target, std::string name, std::string usage) {
  Flag f;
  f.name = std::move(name);
  f.usage = std::move(usage);
  f.target = target;
  if (*target != 0) f.default_text = std::to_string(*target);
  impl_->flags.Add(std::move(f));
}

void Command::BoolFlag(bool* target, std::string name, std::string usage, char shorthand) {
  Flag f;
  f.name = std::move(name);
  f.usage = std::move(usage);
  f.shorthand = shorthand;
  f.target = target;
  if (*target) f.default_text = "true";
  impl_->flags.Add(std::move(f));
}

// The flag must be defined first: a name that Lookup does not find is passed over without an
// error.
void Command::MarkRequired(std::string_view name) {
  if (Flag* f = impl_->flags.Lookup(name)) f->required = true;
}

void Command::SetFlagChoices(std::string_view name, std::vector<ValueChoice> choices) {
  if (Flag* f = impl_->flags.Lookup(name)) f->choices = std::move(choices);
}

void Command::MarkSecret(std::string_view name) {
  if (Flag* f = impl_->flags.Lookup(name)) f->secret = true;
}

// Takes ownership of sub. The list holds pointers, so the returned reference stays valid when more
// commands are added.
Command& Command::AddCommand(std::unique_ptr<Command> sub) {
  sub->impl_->parent = this;
  impl_->commands.push_back(std::move(sub));
  return *impl_->commands.back();
}

std::string Command::Name() const {
  const std::string& use = impl_->use;
  // "help [command]" gives "help"; without a space, find returns npos and the whole text is the
  // name.
  return use.substr(0, use.find(' '));
}

std::string Command::CommandPath() const {
  if (impl_->parent == nullptr) return Name();
  return impl_->parent->CommandPath() + " " + Name();
}

Command* Command::Parent() const { return impl_->parent; }

Writer& Command::Out() {
  // The nearest writer set on the way up wins, so a subcommand can have its own.
  if (impl_->out != nullptr) return *impl_->out;
  return impl_->parent != nullptr ? impl_->parent->Out() : Stdout();
}

Writer& Command::Err() {
  if (impl_->err != nullptr) return *impl_->err;
  return impl_->parent != nullptr ? impl_->parent->Err() : Stderr();
}

void Command::SetOut(Writer* w) { impl_->out = w; }
void Command::SetErr(Writer* w) { impl_->err = w; }

const base::Environment& Command::Env() const {
  // Unlike the writers, an environment set on a command that has a parent is not consulted.
  return impl_->parent != nullptr ? impl_->parent->Env() : impl_->env;
}

void Command::SetEnv(base::Environment env) { impl_->env = std::move(env); }

base::Status Command::Execute(const std::vector<std::string>& args) {
  // The words are then read from the root, so they must still name the subcommand.
  if (impl_->parent != nullptr) return RootOf(*this).Execute(args);
  AddBuiltins(*this, args);
  Found found = FindCommand(*this, args);
  Command& chosen = *found.cmd;
  base::Status st = ExecuteCommand(chosen, found);
  if (st.Ok()) return st;
  // Setting the switch on either the chosen command or the root is enough to keep it quiet.
  if (!chosen.silence_errors && !silence_errors) {
    (void)chosen.Err().Write("Error: " + st.Failure().Text() + "\n");
  }
  if (!chosen.silence_usage && !silence_usage) {
    AddDueCompletion(chosen);
    (void)chosen.Err().Write(UsageText(chosen) + "\n");
  }
  return st;
}

Command& RootOf(Command& c) {
  Command* r = &c;
  while (r->Parent() != nullptr) r = r->Parent();
  return *r;
}

void AddDueCompletion(Command& c) {
  Command::Impl& im = Command::Impl::Of(c);
  if (!im.completion_due) return;
  // Cleared first, so that the command is made once. Its flags are added here because AddBuiltins
  // may already have walked the tree.
  im.completion_due = false;
  AddBuiltinFlags(c.AddCommand(NewCompletionCommand(c.Name())));
}

base::Status ShowHelp(Command& c) {
  AddDueCompletion(c);
  return c.Out().Write(HelpText(c));
}

}  // namespace corvan::cli
