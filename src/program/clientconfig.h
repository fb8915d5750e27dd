// Where the settings file lives, how it is read, and how a flag, an environment variable and a
// file entry are weighed against each other. It only reads; it never writes. The variables come
// from the environment the program read at its start, handed to each call.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/environment.h"
#include "base/error.h"

namespace corvan::program::clientconfig {

using Settings = std::map<std::string, std::string>;

// The settings directory: $XDG_CONFIG_HOME/corvan, else $HOME/.config/corvan.
base::Result<std::string> Dir(const base::Environment& env);

// The settings directory joined with name.
base::Result<std::string> Path(const base::Environment& env, std::string_view name);

// What Load gives: the entries read and, when reading failed, the error. On an error the entries
// are those of the lines read before the failure (none when the file could not be opened).
struct Loaded {
  Settings settings;
  std::optional<base::Error> error;
  std::string path;              // the file's, once it could be told
  bool missing = false;          // the file, or a directory on its path, does not exist
  std::size_t unread_lines = 0;  // lines neither blank nor comments that hold no entry
  // What others may do with the file that they should not, e.g. "others may read it", or "".
  std::string warning;
};

// Reads the settings file name in the settings directory. A missing file (or directory) gives an
// empty map and no error.
Loaded Load(const base::Environment& env, std::string_view name);

// Where a resolved value came from.
enum class Origin { kNone, kFlag, kVariable, kFile };
struct Resolved {
  std::string value;
  Origin from = Origin::kNone;
};

// The flag value if non-empty, else the environment variable key if non-empty, else the map's
// entry for key, else "", and which of them it is.
Resolved Resolve(const base::Environment& env, std::string_view flag, const std::string& key,
                 const Settings& settings);

// The keys of settings that nothing reads, as a trace tells of them: by name those that look meant
// for this program (variable names that begin with "CORVAN_" in either case, or are within two
// edits of a key it reads), the other variable names only counted, and apart from them the keys
// that are no variable name, since a line of pasted secret text ("CORVAN_TOKEN: c2Vj...=") may hold
// an "=" and so make a key.
struct Ignored {
  std::vector<std::string> named;
  std::size_t others = 0;
  std::size_t not_variables = 0;
};
Ignored IgnoredKeys(const Settings& settings);

// One line of the file: whether it holds an entry, and if so its key and value.
struct Line {
  std::string key;
  std::string value;
};
std::optional<Line> parseLine(std::string_view line);

// The value without one pair of enclosing double or single quotes.
std::string_view unquote(std::string_view value);

}  // namespace corvan::program::clientconfig
