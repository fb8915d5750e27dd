// A command's flag table, the value syntax of each flag type, and the reading of the flags out of
// a command line.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/error.h"

namespace corvan::cli {

// The variable a flag writes to; the kind of pointer is the flag's type.
using FlagTarget = std::variant<std::string*, std::vector<std::string>*, int64_t*, bool*>;

// A value that completion offers for a flag, with what it means.
struct ValueChoice {
  std::string value;
  std::string description;
};

struct Flag {
  std::string name;
  char shorthand = 0;  // 0: no one-letter form
  std::string usage;
  FlagTarget target;
  std::string default_text;  // the default as help shows it; empty for the type's empty value
  bool required = false;
  bool builtin = false;  // added by the layer (help, version): unknown while the command is chosen
  bool changed = false;  // stood on the command line
  std::vector<ValueChoice> choices;  // what completion offers as the value
  bool secret = false;               // its value must not stay readable on the command line

  bool IsBool() const { return std::holds_alternative<bool*>(target); }
  bool IsList() const { return std::holds_alternative<std::vector<std::string>*>(target); }
  // "string", "stringArray", "int", or empty for a boolean.
  std::string_view TypeName() const;
  // "--name", or "-h, --help" for a flag with a one-letter form.
  std::string Display() const;
  // Stores a value written on the command line; the error is the value's reason for refusal.
  base::Status Set(std::string_view value);
};

// The accepted spellings of a boolean value.
base::Result<bool> ParseBool(std::string_view s);
// A signed 64-bit integer: optional sign, base prefix 0x 0b 0o or a bare leading 0, and
// underscores between digits.
base::Result<int64_t> ParseInt64(std::string_view s);

class FlagSet {
 public:
  // Adds a flag; a name that is already defined keeps its first definition.
  Flag* Add(Flag flag);
  Flag* Lookup(std::string_view name) const;
  Flag* LookupShorthand(char c) const;
  // In the order of definition.
  const std::vector<std::unique_ptr<Flag>>& All() const { return flags_; }
  // Sorted by name.
  std::vector<const Flag*> Sorted() const;

 private:
  std::vector<std::unique_ptr<Flag>> flags_;
};

// What reading a command line leaves besides the flag values.
struct ParseResult {
  std::vector<std::string> positional;
  // Set only when pending values are allowed: the value-taking flag that ends the line.
  const Flag* pending_value = nullptr;
  bool saw_terminator = false;  // "--" stood on the line
  // Where each value of a secret flag stands: the argument's index and the value's bytes in it.
  struct Place {
    size_t arg;
    size_t offset;
    size_t length;
  };
  std::vector<Place> secrets;
};

// Reads flags and positional arguments from left to right, setting each flag as it is met. With
// allow_pending, a value-taking flag at the very end is reported in the result instead of failing.
base::Status ParseFlags(FlagSet& flags, const std::vector<std::string>& args, ParseResult& result,
                        bool allow_pending = false);

}  // namespace corvan::cli
