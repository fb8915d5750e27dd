// Feeds bytes to the settings reader as the file client.env, and each line of them to the line
// parser, checking the reader against a line-by-line reading of the same bytes.
#include <fcntl.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/file.h"
#include "base/utf8.h"
#include "program/clientconfig.h"
#include "tests/fuzz/fuzz_support.h"

namespace {

namespace cc = corvan::program::clientconfig;
using corvan::fuzz::Expect;

// The longest line the reader takes, carriage return included, line feed excluded.
constexpr std::size_t kMaxLine = 65535;

// A new file each time: truncating a file that was just written makes some file systems flush it
// to disk on close, which slows every run down a hundredfold.
void WriteFile(const std::string& path, std::string_view bytes) {
  ::unlink(path.c_str());
  const corvan::base::Fd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
  Expect(fd.Valid(), "creating the settings file");
  Expect(corvan::base::WriteAll(fd.Get(), bytes) == 0, "writing the settings file");
}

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

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  std::filesystem::create_directories(corvan::fuzz::ScratchDir() + "/corvan");
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  WriteFile(corvan::fuzz::ScratchDir() + "/corvan/client.env", input);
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
  return 0;
}
