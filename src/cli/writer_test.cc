/*
 * Makes writes to the real standard streams fail, once on a pipe without a reader and once on a
 * closed descriptor, and checks that the error names both stream and cause.
 */
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "cli/cli.h"

namespace corvan::cli {
namespace {

// Points the standard stream fd somewhere else for the length of one test.
class FdSwap {
 public:
  // The duplicate keeps the original stream open, so the destructor can restore it even after the
  // test has closed fd.
  FdSwap(int fd, int replacement) : fd_(fd), saved_(dup(fd)) { dup2(replacement, fd); }
  ~FdSwap() {
    dup2(saved_, fd_);
    close(saved_);
  }

 private:
  int fd_;
  int saved_;
};

TEST(Writer, ErrorsNameTheStreamAndTheCause) {
  struct sigaction ignore = {};
  struct sigaction old = {};
  ignore.sa_handler = SIG_IGN;
  // Otherwise the write to the readerless pipe would kill the process instead of returning an
  // error.
  sigaction(SIGPIPE, &ignore, &old);
  int p[2];
  ASSERT_EQ(pipe(p), 0);
  close(p[0]);
  base::Status broken, closed;
  {
    FdSwap swap(STDOUT_FILENO, p[1]);
    broken = Stdout().Write("x");
  }
  close(p[1]);
  int devnull = open("/dev/null", O_RDONLY);
  {
    FdSwap swap(STDERR_FILENO, devnull);
    close(STDERR_FILENO);
    closed = Stderr().Write("x");
  }
  close(devnull);
  sigaction(SIGPIPE, &old, nullptr);

  // Checked only now, with both streams restored, so that gtest's failure messages can be seen.
  ASSERT_FALSE(broken.Ok());
  EXPECT_EQ(broken.Failure().Text(), "write /dev/stdout: broken pipe");
  ASSERT_FALSE(closed.Ok());
  EXPECT_EQ(closed.Failure().Text(), "write /dev/stderr: bad file descriptor");
}

}  // namespace
}  // namespace corvan::cli
