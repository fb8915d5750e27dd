#include "program/clientconfig.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <initializer_list>
#include <vector>

#include "base/ascii.h"
#include "base/error.h"
#include "base/file.h"
#include "base/utf8.h"

namespace corvan::program::clientconfig {
namespace {

// The longest line, with its line feed, must fit in this many bytes; the reader holds no more.
constexpr std::size_t kBufferSize = 64 * 1024;

// Real settings files are a few hundred bytes; reading stops past this many.
constexpr std::size_t kMaxFileSize = 1024 * 1024;

// The keys the program reads.
constexpr std::array<std::string_view, 2> kKeysRead = {"CORVAN_SERVER", "CORVAN_TOKEN"};

// How many single-byte insertions, deletions, substitutions or swaps of neighbours turn a into b
// (the optimal string alignment distance), for telling a misspelt key.
std::size_t EditDistance(std::string_view a, std::string_view b) {
  std::vector<std::vector<std::size_t>> d(a.size() + 1, std::vector<std::size_t>(b.size() + 1));
  for (std::size_t i = 0; i <= a.size(); ++i) d[i][0] = i;
  for (std::size_t j = 0; j <= b.size(); ++j) d[0][j] = j;
  for (std::size_t i = 1; i <= a.size(); ++i) {
    for (std::size_t j = 1; j <= b.size(); ++j) {
      const std::size_t substitute = d[i - 1][j - 1] + (a[i - 1] == b[j - 1] ? 0 : 1);
      d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, substitute});
      if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1]) {
        d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
      }
    }
  }
  return d[a.size()][b.size()];
}

// Joins the non-empty elements with "/" (an absolute element starts the path anew) and cleans the
// result by its text alone, as the standard library's lexical normal form does: repeated "/" and
// "." elements go, ".." takes the element before it along (at the root it goes itself), a path of
// slashes alone stays as it is, and an empty result is "."; a final "/" is dropped. Plain text
// work: the settings path is made on every run, and the library's path type costs far more.
std::string Join(std::initializer_list<std::string_view> elements) {
  std::string joined;
  for (std::string_view e : elements) {
    if (e.empty()) continue;
    if (e.starts_with('/')) {
      joined.clear();
    } else if (!joined.empty() && !joined.ends_with('/')) {
      joined += '/';
    }
    joined += e;
  }
  if (!joined.empty() && joined.find_first_not_of('/') == std::string::npos) {
    if (joined.size() > 1) joined.pop_back();
    return joined;
  }
  const bool absolute = joined.starts_with('/');
  std::vector<std::string_view> kept;
  for (std::string_view rest = joined; !rest.empty();) {
    const std::size_t slash = std::min(rest.find('/'), rest.size());
    const std::string_view name = rest.substr(0, slash);
    rest.remove_prefix(std::min(slash + 1, rest.size()));
    if (name.empty() || name == ".") continue;
    if (name == ".." && !kept.empty() && kept.back() != "..") {
      kept.pop_back();
    } else if (name != ".." || !absolute) {
      kept.push_back(name);
    }
  }
  std::string clean = absolute ? "/" : "";
  for (std::size_t i = 0; i < kept.size(); ++i) {
    if (i > 0) clean += '/';
    clean += kept[i];
  }
  return clean.empty() ? "." : clean;
}

void Store(Loaded& loaded, std::string_view line) {
  if (std::optional<Line> entry = parseLine(line)) {
    loaded.settings.insert_or_assign(std::move(entry->key), std::move(entry->value));
  } else if (const std::string_view text = base::text::TrimWhitespace(line);
             !text.empty() && text.front() != '#') {
    ++loaded.unread_lines;
  }
}

// Whether key is a variable name as a shell writes one: [A-Za-z_][A-Za-z0-9_]*.
bool IsVariableName(std::string_view key) {
  return !key.empty() && !base::text::IsDigit(key.front()) &&
         std::all_of(key.begin(), key.end(),
                     [](char c) { return base::text::IsAlnum(c) || c == '_'; });
}

std::string_view DropCR(std::string_view line) {
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  return line;
}

// Opens the settings file for reading: the file, one whose descriptor is not valid when it does not
// exist, or the error. Only a regular file (links followed) or a directory, whose read then fails,
// is read: a FIFO would wait for a writer and a device may never end.
// As ssh treats its own files, a settings file that others may write, or that belongs neither to
// the user running nor to root, is refused: whoever can change it can send the token to a server of
// theirs. warning gets what is looser than it should be but harmless to the token's destination.
base::Result<base::Fd> OpenSettings(const std::string& path, std::string& warning) {
  base::OpenedFile file = base::OpenToRead(path);
  if (file.error == ENOENT) return base::Fd();
  if (file.error != 0)
    return base::Error("open " + path + ": " + base::text::ErrnoText(file.error));
  if (!S_ISREG(file.info.st_mode) && !S_ISDIR(file.info.st_mode)) {
    return base::Error("open " + path + ": not a regular file");
  }
  if (S_ISREG(file.info.st_mode)) {
    const mode_t mode = file.info.st_mode;
    if ((mode & S_IWOTH) != 0) {
      return base::Error(path + " is writable by others; run chmod o-w " + path);
    }
    if (file.info.st_uid != ::geteuid() && file.info.st_uid != 0) {
      return base::Error(path + " belongs to uid " + std::to_string(file.info.st_uid) +
                         ", neither you nor root");
    }
    if ((mode & S_IWGRP) != 0) warning = "its group may write it";
    if ((mode & S_IROTH) != 0) {
      warning += (warning.empty() ? "" : " and ") + std::string("others may read it");
    }
  }
  return std::move(file.fd);
}

// Reads fd line by line into loaded; on a failure the lines read before it are kept.
base::Status ReadLines(int fd, const std::string& path, Loaded& loaded) {
  std::vector<char> buf(kBufferSize);
  std::size_t start = 0;  // buf[start, end) holds bytes not yet handed out as lines
  std::size_t end = 0;
  std::size_t lineno = 0;
  std::size_t total = 0;  // bytes read so far
  for (;;) {
    std::string_view pending(buf.data() + start, end - start);
    if (std::size_t nl = pending.find('\n'); nl != std::string_view::npos) {
      ++lineno;
      Store(loaded, DropCR(pending.substr(0, nl)));
      start += nl + 1;
      continue;
    }
    if (pending.size() == kBufferSize) {
      return base::Error("read " + path + ": line " + std::to_string(lineno + 1) +
                         " is too long (over " + std::to_string(kBufferSize - 1) + " bytes)");
    }
    if (start > 0) {
      std::memmove(buf.data(), buf.data() + start, pending.size());
      end = pending.size();
      start = 0;
    }
    const ssize_t n = base::ReadSome(fd, buf.data() + end, kBufferSize - end);
    if (n < 0) return base::Error("read " + path + ": " + base::text::ErrnoText(errno));
    if (n == 0) break;
    end += static_cast<std::size_t>(n);
    total += static_cast<std::size_t>(n);
    if (total > kMaxFileSize) {
      return base::Error("read " + path + ": file larger than " +
                         std::to_string(kMaxFileSize >> 20) + " MiB");
    }
  }
  if (end > start) Store(loaded, DropCR(std::string_view(buf.data() + start, end - start)));
  return {};
}

}  // namespace

base::Result<std::string> Dir(const base::Environment& env) {
  std::string xdg = env.Get("XDG_CONFIG_HOME");
  if (!xdg.empty()) return Join({xdg, "corvan"});
  std::string home = env.Get("HOME");
  if (home.empty()) return base::Error("$HOME is not defined");
  return Join({home, ".config", "corvan"});
}

base::Result<std::string> Path(const base::Environment& env, std::string_view name) {
  base::Result<std::string> dir = Dir(env);
  if (!dir.Ok()) return dir.Failure();
  return Join({dir.Value(), name});
}

Loaded Load(const base::Environment& env, std::string_view name) {
  base::Result<std::string> path = Path(env, name);
  if (!path.Ok()) return Loaded{{}, path.Failure()};
  Loaded out{.path = std::move(path.Value())};
  base::Result<base::Fd> fd = OpenSettings(out.path, out.warning);
  if (!fd.Ok()) return Loaded{{}, fd.Failure()};
  if (!fd.Value().Valid()) return Loaded{.path = std::move(out.path), .missing = true};
  if (base::Status read = ReadLines(fd.Value().Get(), out.path, out); !read.Ok()) {
    out.error = read.Failure();
  }
  return out;
}

Resolved Resolve(const base::Environment& env, std::string_view flag, const std::string& key,
                 const Settings& settings) {
  if (!flag.empty()) return {std::string(flag), Origin::kFlag};
  std::string variable = env.Get(key);
  if (!variable.empty()) return {std::move(variable), Origin::kVariable};
  auto it = settings.find(key);
  if (it == settings.end()) return {};
  return {it->second, Origin::kFile};
}

Ignored IgnoredKeys(const Settings& settings) {
  constexpr std::size_t kMaxEdits = 2;
  Ignored ignored;
  for (const auto& entry : settings) {
    const std::string& key = entry.first;
    if (std::find(kKeysRead.begin(), kKeysRead.end(), key) != kKeysRead.end()) continue;
    if (!IsVariableName(key)) {
      ++ignored.not_variables;
      continue;
    }
    // A long pasted line is far from every key; its distance is not worth working out.
    const bool near = std::any_of(kKeysRead.begin(), kKeysRead.end(), [&](std::string_view read) {
      return key.size() <= read.size() + kMaxEdits && EditDistance(key, read) <= kMaxEdits;
    });
    constexpr std::string_view kPrefix = "CORVAN_";
    if (base::text::EqualIgnoringCase(std::string_view(key).substr(0, kPrefix.size()), kPrefix) ||
        near) {
      ignored.named.push_back(key);
    } else {
      ++ignored.others;
    }
  }
  return ignored;
}

std::optional<Line> parseLine(std::string_view line) {
  line = base::text::TrimWhitespace(line);
  if (line.empty() || line.front() == '#') return std::nullopt;
  constexpr std::string_view kExport = "export ";
  if (line.starts_with(kExport)) line.remove_prefix(kExport.size());
  std::size_t eq = line.find('=');
  if (eq == std::string_view::npos) return std::nullopt;
  std::string_view key = base::text::TrimWhitespace(line.substr(0, eq));
  if (key.empty()) return std::nullopt;
  std::string_view value = unquote(base::text::TrimWhitespace(line.substr(eq + 1)));
  return Line{std::string(key), std::string(value)};
}

std::string_view unquote(std::string_view value) {
  if (value.size() >= 2 && value.front() == value.back() &&
      (value.front() == '"' || value.front() == '\'')) {
    return value.substr(1, value.size() - 2);
  }
  return value;
}

}  // namespace corvan::program::clientconfig
