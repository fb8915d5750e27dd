// A small command-line layer: commands with texts, flags bound to variables, subcommands, help and
// usage text, the version flag, the parser's errors, and shell completion. Commands are declared;
// the layer does the parsing.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/environment.h"
#include "base/error.h"
#include "cli/flags.h"

namespace corvan::cli {

// Where a command writes.
class Writer {
 public:
  virtual ~Writer() = default;
  // Writes all bytes, or gives the write error ("write /dev/stdout: broken pipe").
  virtual base::Status Write(std::string_view bytes) = 0;
};

// The process's standard output and standard error (unbuffered write(2) calls).
Writer& Stdout();
Writer& Stderr();

class Command;
using RunFunc = std::function<base::Status(Command& cmd, const std::vector<std::string>& args)>;

class Command {
 public:
  // use: the name, then any usage words ("help [command]"); short_desc: one line for listings.
  Command(std::string use, std::string short_desc);
  ~Command();
  Command(const Command&) = delete;
  Command& operator=(const Command&) = delete;

  std::string long_desc;
  std::string version;   // non-empty: the command gets the version flag
  bool no_args = false;  // positional arguments are refused
  bool silence_errors = false;
  bool silence_usage = false;
  bool hidden = false;
  bool disable_flags_in_use_line = false;  // the use line in help leaves off " [flags]"
  std::vector<std::string> aliases;
  RunFunc run;  // empty: the command only shows its help
  // On the root command: told, once the chosen command's flags are parsed, where each value of a
  // secret flag stands among the words given to Execute (word index, byte offset, length), so
  // that the program can blank it where others could read it.
  std::function<void(size_t word, size_t offset, size_t length)> hide_secret;

  // Long flags bound to variables that outlive the command, with their help texts. The variable's
  // value when the flag is defined is its default.
  void StringFlag(std::string* target, std::string name, std::string usage);
  void StringArrayFlag(std::vector<std::string>* target, std::string name, std::string usage);
  void Int64Flag(int64_t* target, std::string name, std::string usage);
  void BoolFlag(bool* target, std::string name, std::string usage, char shorthand = 0);
  // The flag must stand on the command line; checked before the run handler.
  void MarkRequired(std::string_view name);
  // The values completion offers for the flag. A value no flag lists is the user's to type: the
  // shell offers no file names for it.
  void SetFlagChoices(std::string_view name, std::vector<ValueChoice> choices);
  // The flag's values are secrets: see hide_secret.
  void MarkSecret(std::string_view name);

  Command& AddCommand(std::unique_ptr<Command> sub);

  std::string Name() const;
  std::string CommandPath() const;  // "corvan-send heartbeat"
  Command* Parent() const;

  // Standard output and standard error unless set otherwise; a subcommand uses its parent's.
  Writer& Out();
  Writer& Err();
  void SetOut(Writer* w);
  void SetErr(Writer* w);

  // The environment the program started with, which its entry reads and sets on the root command;
  // a subcommand uses its root's. Empty unless set: the layer reads no variable itself.
  const base::Environment& Env() const;
  void SetEnv(base::Environment env);

  // Runs the tree rooted here over args (program name excluded): chooses the command, parses its
  // flags, answers help and version, checks positional arguments and required flags, then calls
  // the run handler. Gives the first error.
  base::Status Execute(const std::vector<std::string>& args);

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace corvan::cli
