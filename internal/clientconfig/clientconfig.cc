/*
 * Finds and reads the client's KEY=value settings file and picks the value that applies to a key.
 * Load asks Path for the file's place, which Dir derives from the environment, then reads the file
 * through one fixed buffer and hands each line to Store. Store keeps what parseLine accepts, with
 * quotes removed by unquote. Resolve later weighs a flag, the environment and the loaded settings
 * against each other.
 */
#include "internal/clientconfig/clientconfig.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <vector>

#include "internal/text/ascii.h"
#include "internal/text/utf8.h"

namespace corvan::clientconfig {
namespace {

// The longest line, with its line feed, must fit in this many bytes; the reader holds no more.
constexpr std::size_t kBufferSize = 64 * 1024;

// Unset and empty variables both come back as an empty string, and the callers treat both as not
// given.
std::string Getenv(const char* name) {
  const char* v = std::getenv(name);
  return v == nullptr ? std::string() : std::string(v);
}

// Cleans a slash-separated path by its text alone: repeated "/" and "." elements go, ".." takes
// the element before it along, "/.." is "/", and an empty result is ".".
std::string Clean(std::string_view path) {
  const bool rooted = !path.empty() && path.front() == '/';
  std::vector<std::string_view> parts;
  std::size_t i = 0;
  while (i < path.size()) {
    std::size_t j = path.find('/', i);
    if (j == std::string_view::npos) j = path.size();
    std::string_view part = path.substr(i, j - i);
    i = j + 1;
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      // A ".." with nothing to cancel is kept in a relative path and dropped in a rooted one:
      // "a/../../b" gives "../b", while "/a/../../b" gives "/b".
      if (!parts.empty() && parts.back() != "..") {
        parts.pop_back();
      } else if (!rooted) {
        parts.push_back(part);
      }
      continue;
    }
    parts.push_back(part);
  }
  std::string out = rooted ? "/" : "";
  for (std::size_t k = 0; k < parts.size(); ++k) {
    if (k > 0) out += '/';
    out += parts[k];
  }
  return out.empty() ? "." : out;
}

// Joins the non-empty elements with "/" and cleans the result.
std::string Join(std::initializer_list<std::string_view> elements) {
  std::string joined;
  for (std::string_view e : elements) {
    if (e.empty()) continue;
    if (!joined.empty()) joined += '/';
    joined += e;
  }
  return Clean(joined);
}

// Owns an open file descriptor; a failure to close is of no interest to a reader.
class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  // A copy would close the same descriptor number twice, the second time perhaps after it had been
  // reused.
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() { ::close(fd_); }
  int get() const { return fd_; }

 private:
  int fd_;
};

// A key that occurs again replaces the earlier value, so the last line wins.
void Store(Settings& settings, std::string_view line) {
  if (std::optional<Line> entry = parseLine(line)) {
    settings.insert_or_assign(std::move(entry->key), std::move(entry->value));
  }
}

std::string_view DropCR(std::string_view line) {
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  return line;
}

}  // namespace

Result<std::string> Dir() {
  std::string xdg = Getenv("XDG_CONFIG_HOME");
  if (!xdg.empty()) return Join({xdg, "corvan"});
  std::string home = Getenv("HOME");
  if (home.empty()) return Error("$HOME is not defined");
  return Join({home, ".config", "corvan"});
}

Result<std::string> Path(std::string_view name) {
  Result<std::string> dir = Dir();
  if (!dir.ok()) return dir.error();
  return Join({dir.value(), name});
}

// A missing file is an empty result without an error. If reading fails midway, the settings stored
// so far are returned together with the error.
Loaded Load(std::string_view name) {
  Result<std::string> path = Path(name);
  if (!path.ok()) return Loaded{{}, path.error()};

  int raw = -1;
  do {
    // Without O_NONBLOCK, opening a FIFO would wait for a writer, and the run would hang.
    raw = ::open(path.value().c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  } while (raw < 0 && errno == EINTR);
  if (raw < 0) {
    // errno is copied first because building the message may change it.
    const int err = errno;
    if (err == ENOENT) return Loaded{};
    return Loaded{{}, Error("open " + path.value() + ": " + text::ErrnoText(err))};
  }
  Fd fd(raw);
  ::fcntl(raw, F_SETFL, ::fcntl(raw, F_GETFL) & ~O_NONBLOCK);

  Loaded out;
  std::vector<char> buf(kBufferSize);
  std::size_t start = 0;  // buf[start, end) holds bytes not yet handed out as lines
  std::size_t end = 0;
  std::size_t lineno = 0;
  for (;;) {
    // Recomputed on each pass, since start and end move and the bytes may be shifted.
    std::string_view pending(buf.data() + start, end - start);
    if (std::size_t nl = pending.find('\n'); nl != std::string_view::npos) {
      ++lineno;
      Store(out.settings, DropCR(pending.substr(0, nl)));
      start += nl + 1;
      continue;
    }
    // The buffer is full with no line feed in it, so the line cannot be completed. Without this
    // check the read below would ask for zero bytes, get 0 and be mistaken for the end of the
    // file. A line of 65535 bytes plus its line feed still fits.
    if (pending.size() == kBufferSize) {
      out.error = Error("read " + path.value() + ": line " + std::to_string(lineno + 1) +
                        " is too long (over " + std::to_string(kBufferSize - 1) + " bytes)");
      return out;
    }
    // Moves the unfinished line to the front so that the next read has room behind it; the ranges
    // can overlap, hence memmove.
    if (start > 0) {
      std::memmove(buf.data(), buf.data() + start, pending.size());
      end = pending.size();
      start = 0;
    }
    ssize_t n = ::read(fd.get(), buf.data() + end, kBufferSize - end);
    if (n < 0) {
      const int err = errno;
      if (err == EINTR) continue;
      out.error = Error("read " + path.value() + ": " + text::ErrnoText(err));
      return out;
    }
    if (n == 0) break;
    end += static_cast<std::size_t>(n);
  }
  // The last line may lack a line feed.
  if (end > start) Store(out.settings, DropCR(std::string_view(buf.data() + start, end - start)));
  return out;
}

// The order is flag, environment, file. An empty flag or variable falls through to the next
// source, so neither can blank out a value from the file.
std::string Resolve(std::string_view flag, const std::string& key, const Settings& settings) {
  if (!flag.empty()) return std::string(flag);
  std::string env = Getenv(key.c_str());
  if (!env.empty()) return env;
  auto it = settings.find(key);
  return it == settings.end() ? std::string() : it->second;
}

// Blank lines, comments, and lines without "=" or without a key give no entry. The split is at the
// first "=", so export A = "x=y" gives key A and value x=y. A "#" after the value is part of it.
std::optional<Line> parseLine(std::string_view line) {
  line = text::TrimSpace(line);
  if (line.empty() || line.front() == '#') return std::nullopt;
  constexpr std::string_view kExport = "export ";
  if (line.starts_with(kExport)) line.remove_prefix(kExport.size());
  std::size_t eq = line.find('=');
  if (eq == std::string_view::npos) return std::nullopt;
  std::string_view key = text::TrimSpace(line.substr(0, eq));
  if (key.empty()) return std::nullopt;
  // Trimming comes before unquoting, so spaces inside the quotes survive.
  std::string_view value = unquote(text::TrimSpace(line.substr(eq + 1)));
  return Line{std::string(key), std::string(value)};
}

// Removes one matching pair and interprets no escapes. The size check leaves a lone quote
// character as it is.
std::string_view unquote(std::string_view value) {
  if (value.size() >= 2 && value.front() == value.back() &&
      (value.front() == '"' || value.front() == '\'')) {
    return value.substr(1, value.size() - 2);
  }
  return value;
}

}  // namespace corvan::clientconfig
