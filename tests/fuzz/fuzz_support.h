// What the fuzz targets share: a scratch directory made once per process, the writing of an input
// as a file, and a check that stops the run with a message libFuzzer shows next to the crashing
// input.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

namespace corvan::fuzz {

// Stops the process when an invariant does not hold; libFuzzer then saves the input.
inline void Expect(bool ok, std::string_view what) {
  if (ok) return;
  std::fprintf(stderr, "invariant broken: %.*s\n", static_cast<int>(what.size()), what.data());
  std::abort();
}

// Whether s holds ASCII alone.
inline bool IsAscii(std::string_view s) {
  for (const char c : s) {
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  }
  return true;
}

// A fresh empty directory under $TMPDIR (else /tmp), removed when the process exits normally. The
// path is never freed, so the exit handler can still read it after static destructors have run.
inline const std::string& ScratchDir() {
  static const std::string& dir = *new std::string([] {
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern =
        std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/corvan-fuzz-XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr) {
      std::perror("mkdtemp");
      std::abort();
    }
    std::atexit([] {
      std::error_code ignored;
      std::filesystem::remove_all(ScratchDir(), ignored);
    });
    return pattern;
  }());
  return dir;
}

// Writes bytes as a new file at path, in place of any file there: truncating a file that was just
// written makes some file systems flush it to disk on close, which slows every run down a
// hundredfold. Only its owner may read it, as a settings file must be for no warning.
inline void WriteNewFile(const std::string& path, std::string_view bytes) {
  ::unlink(path.c_str());
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  std::FILE* file = fd < 0 ? nullptr : ::fdopen(fd, "w");
  Expect(file != nullptr && std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size(),
         "the input is written to a file");
  Expect(std::fclose(file) == 0, "the input file is closed");
}

}  // namespace corvan::fuzz
