// The process's standard streams, written with write(2) directly: nothing is buffered, so nothing
// is lost or reordered when the process ends, and no stream library is initialised at start-up.
#include <errno.h>
#include <unistd.h>

#include "base/error.h"
#include "cli/cli.h"

namespace corvan::cli {
namespace {

class FdWriter final : public Writer {
 public:
  constexpr FdWriter(int fd, const char* path) : fd_(fd), path_(path) {}

  base::Status Write(std::string_view bytes) override {
    while (!bytes.empty()) {
      ssize_t n = ::write(fd_, bytes.data(), bytes.size());
      if (n < 0) {
        if (errno == EINTR) continue;
        return base::Error(std::string("write ") + path_ + ": " + base::text::ErrnoText(errno));
      }
      bytes.remove_prefix(static_cast<size_t>(n));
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
