// Feeds bytes to the settings reader as the file client.env, and each line of them to the line
// parser, checking the reader against a line-by-line reading of the same bytes; then to the
// resolving of the connection with a trace attached, whose line on the file holds only counts,
// fixed words and the keys it names, each a variable name of the file: never a value.
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include "base/file.h"
#include "base/trace.h"
#include "base/utf8.h"
#include "program/clientconfig.h"
#include "program/commands.h"
#include "tests/fuzz/fuzz_support.h"

namespace {

namespace cc = corvan::program::clientconfig;
using corvan::fuzz::Expect;

// The longest line the reader takes, carriage return included, line feed excluded.
constexpr std::size_t kMaxLine = 65535;

void CheckUnquote(std::string_view value) {
  std::string_view out = cc::unquote(value);
  if (out.size() == value.size()) {
    Expect(out.data() == value.data(), "unquote keeps an unchanged value as it is");
    const bool paired = value.size() >= 2 && value.front() == value.back() &&
                        (value.front() == '"' || value.front() == '\'');
    Expect(!paired, "unquote leaves a pair of enclosing quotes");
    return;
  }
  Expect(out.size() + 2 == value.size() && out.data() == value.data() + 1,
         "unquote removes exactly the first and the last byte");
  Expect(value.front() == value.back() && (value.front() == '"' || value.front() == '\''),
         "unquote removes only matching quotes");
}

std::optional<cc::Line> CheckedParseLine(std::string_view line) {
  std::optional<cc::Line> entry = cc::parseLine(line);
  if (!entry) return entry;
  const std::string& key = entry->key;
  Expect(!key.empty(), "parseLine gives an empty key");
  Expect(key.find('=') == std::string::npos, "parseLine gives a key holding '='");
  Expect(corvan::base::text::TrimWhitespace(key) == key,
         "parseLine gives a key with white space at an end");
  Expect(line.find(key) != std::string_view::npos, "parseLine gives a key not in the line");
  Expect(line.find(entry->value) != std::string_view::npos,
         "parseLine gives a value not in the line");
  return entry;
}

// The settings directory is the scratch directory's corvan/.
const corvan::base::Environment& ScratchEnvironment() {
  static const corvan::base::Environment kEnv(
      {{"XDG_CONFIG_HOME", corvan::fuzz::ScratchDir()}, {"HOME", corvan::fuzz::ScratchDir()}});
  return kEnv;
}

// The trace's lines while the connection is resolved from the file, with flags for both settings.
std::string TraceOfResolving() {
  const corvan::base::Fd fd(::memfd_create("trace", MFD_CLOEXEC));
  Expect(fd.Valid(), "creating the trace's file");
  corvan::base::Trace trace(fd.Get());
  const corvan::program::Connection flags{"https://corvan.test", "flag-token", ""};
  (void)corvan::program::ResolveConnection(ScratchEnvironment(), flags, &trace);
  struct stat st {};
  Expect(::fstat(fd.Get(), &st) == 0, "the trace's size");
  std::string text(static_cast<std::size_t>(st.st_size), '\0');
  Expect(::pread(fd.Get(), text.data(), text.size(), 0) == st.st_size, "reading the trace");
  return text;
}

bool IsVariableName(std::string_view s) {
  const auto letter = [](char c) {
    return std::isalpha(static_cast<unsigned char>(c)) || c == '_';
  };
  const auto digit = [](char c) { return std::isdigit(static_cast<unsigned char>(c)) != 0; };
  return !s.empty() && letter(s.front()) &&
         std::all_of(s.begin(), s.end(), [&](char c) { return letter(c) || digit(c); });
}

// A reading of the trace's line, word by word.
class Words {
 public:
  explicit Words(std::string_view text) : rest_(text) {}

  bool At(std::string_view word) const { return rest_.starts_with(word); }
  bool Take(std::string_view word) {
    if (!At(word)) return false;
    rest_.remove_prefix(word.size());
    return true;
  }
  std::optional<std::size_t> Count() {
    std::size_t n = 0;
    const auto end = std::from_chars(rest_.data(), rest_.data() + rest_.size(), n);
    if (end.ec != std::errc() || end.ptr == rest_.data()) return std::nullopt;
    rest_.remove_prefix(static_cast<std::size_t>(end.ptr - rest_.data()));
    return n;
  }
  // A quoted key: only a variable name may be one.
  std::string QuotedKey() {
    Expect(Take("\""), "a key named in the trace is quoted");
    const std::size_t close = rest_.find('"');
    Expect(close != std::string_view::npos, "a key named in the trace is quoted");
    const std::string key(rest_.substr(0, close));
    Expect(IsVariableName(key), "a key named in the trace is a variable name");
    rest_.remove_prefix(close + 1);
    return key;
  }
  char Next() const { return rest_.empty() ? '\0' : rest_.front(); }
  // Passes over text, which must come next.
  void Skip(std::string_view text) { Expect(Take(text), "the trace's warning is the reader's"); }
  bool Done() const { return rest_.empty(); }

 private:
  std::string_view rest_;
};

// Holds the trace's line on the settings file to its grammar: "N entries", then the ignored keys
// (those named, then the others counted) and the count of lines that are no entry of a variable
// name, with nothing else in it.
void CheckSettingsLine(const std::string& trace, const cc::Loaded& loaded) {
  const std::string lead = "settings file " + corvan::fuzz::ScratchDir() + "/corvan/client.env: ";
  const std::size_t at = trace.find(lead);
  Expect(at != std::string::npos, "the trace has a line on the settings file");
  const std::size_t end = trace.find('\n', at);
  Words words(std::string_view(trace).substr(at + lead.size(), end - at - lead.size()));

  std::size_t read = 0;
  std::size_t not_variables = 0;
  for (const auto& [key, value] : loaded.settings) {
    if (key == "CORVAN_SERVER" || key == "CORVAN_TOKEN") {
      ++read;
    } else if (!IsVariableName(key)) {
      ++not_variables;
    }
  }
  const auto entries = words.Count();
  Expect(entries == loaded.settings.size(), "the trace counts the entries");
  Expect(words.Take(entries == 1 ? " entry" : " entries"), "the trace says \"entries\"");

  std::size_t named = 0;
  std::size_t others = 0;
  if (words.Take("; ignored (only CORVAN_SERVER and CORVAN_TOKEN are read): ")) {
    if (words.Next() == '"') {
      do {
        Expect(loaded.settings.contains(words.QuotedKey()), "the trace names a key of the file");
        ++named;
      } while (words.Take(", "));
      if (words.Take(" and ")) {
        others = words.Count().value_or(0);
        Expect(others > 0 && words.Take(others == 1 ? " other key" : " other keys"),
               "the trace counts the other keys");
      }
    } else {
      others = words.Count().value_or(0);
      Expect(others > 0 && words.Take(others == 1 ? " key" : " keys"), "the trace counts the keys");
    }
  }
  Expect(named + others + read + not_variables == loaded.settings.size(),
         "the trace tells of every key that nothing reads");
  std::size_t lines = 0;
  constexpr std::string_view kWarning = "; warning: ";
  if (!words.At(kWarning) && words.Take("; ")) {
    lines = words.Count().value_or(0);
    Expect(lines > 0 && words.Take(lines == 1 ? " line that is not KEY=value"
                                              : " lines that are not KEY=value"),
           "the trace counts the lines that are not KEY=value");
  }
  Expect(lines == not_variables + loaded.unread_lines,
         "the trace counts every line that is no entry of a variable name");
  if (words.Take(kWarning)) words.Skip(loaded.warning);
  Expect(words.Done(), "the trace's line on the settings file holds nothing else");
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  std::filesystem::create_directories(corvan::fuzz::ScratchDir() + "/corvan");
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  corvan::fuzz::WriteNewFile(corvan::fuzz::ScratchDir() + "/corvan/client.env", input);
  cc::Loaded loaded = cc::Load(ScratchEnvironment(), "client.env");

  // The same bytes read line by line: what Load must give.
  cc::Settings want;
  bool too_long = false;
  std::string_view rest = input;
  while (!rest.empty()) {
    std::size_t nl = rest.find('\n');
    std::string_view line = rest.substr(0, nl);
    rest = nl == std::string_view::npos ? std::string_view() : rest.substr(nl + 1);
    if (line.size() > kMaxLine) {
      too_long = true;
      break;
    }
    if (line.ends_with('\r')) line.remove_suffix(1);
    CheckUnquote(line);
    if (auto entry = CheckedParseLine(line)) want.insert_or_assign(entry->key, entry->value);
  }

  // Bytes that were never split into lines, line feeds and all.
  CheckedParseLine(input);

  Expect(loaded.error.has_value() == too_long, "Load fails exactly when a line is too long");
  Expect(loaded.settings == want, "Load gives the entries of the lines it read");
  for (const auto& [key, value] : loaded.settings) {
    Expect(value.find('\n') == std::string::npos, "a value holds a line feed");
  }
  if (!loaded.error) CheckSettingsLine(TraceOfResolving(), loaded);
  return 0;
}
