// The process's standard streams, written with write(2) directly: nothing is buffered, so nothing
// is lost or reordered when the process ends, and no stream library is initialised at start-up.
#include <unistd.h>

#include "base/error.h"
#include "base/file.h"
#include "cli/cli.h"

namespace corvan::cli {
namespace {

class FdWriter final : public Writer {
 public:
  constexpr FdWriter(int fd, const char* path) : fd_(fd), path_(path) {}

  base::Status Write(std::string_view bytes) override {
    if (const int error = base::WriteAll(fd_, bytes); error != 0) {
      return base::Error(std::string("write ") + path_ + ": " + base::text::ErrnoText(error));
    }
    return {};
  }

 private:
  int fd_;
  const char* path_;
};

}  // namespace

Writer& Stdout() {
  static FdWriter w(STDOUT_FILENO, "/dev/stdout");
  return w;
}

Writer& Stderr() {
  static FdWriter w(STDERR_FILENO, "/dev/stderr");
  return w;
}

}  // namespace corvan::cli
