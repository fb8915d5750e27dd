#include "base/file.h"

#include <signal.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <thread>

#include <gtest/gtest.h>

namespace corvan::base {
namespace {

void Interrupt(int) {}

// A signal handler without SA_RESTART for SIGALRM, and a timer that fires it every millisecond,
// for the length of one test: blocked writes and reads end early with EINTR or a short count.
class Interrupted {
 public:
  Interrupted() {
    struct sigaction on_alarm = {};
    on_alarm.sa_handler = Interrupt;
    sigaction(SIGALRM, &on_alarm, &old_);
    const itimerval every{{0, 1000}, {0, 1000}};
    setitimer(ITIMER_REAL, &every, nullptr);
  }
  ~Interrupted() {
    const itimerval off{};
    setitimer(ITIMER_REAL, &off, nullptr);
    sigaction(SIGALRM, &old_, nullptr);
  }
  Interrupted(const Interrupted&) = delete;
  Interrupted& operator=(const Interrupted&) = delete;

 private:
  struct sigaction old_ = {};
};

// Many times a pipe's capacity, written while signals keep interrupting the writer and a slow
// reader: every byte arrives, in order.
TEST(WriteAll, WritesEveryByteThroughInterruptions) {
  int p[2];
  ASSERT_EQ(pipe(p), 0);
  Fd in(p[0]);
  Fd out(p[1]);
  std::string sent(4 << 20, '\0');
  for (std::size_t i = 0; i < sent.size(); ++i) sent[i] = static_cast<char>(i * 7 % 251);
  std::string got;
  std::thread reader([&] {
    char buffer[4096];
    for (ssize_t n; (n = ReadSome(in.Get(), buffer, sizeof buffer)) > 0;)
      got.append(buffer, static_cast<std::size_t>(n));
  });
  int error = -1;
  {
    const Interrupted interrupted;
    error = WriteAll(out.Get(), sent);
  }
  out = Fd();
  reader.join();
  EXPECT_EQ(error, 0);
  EXPECT_TRUE(got == sent) << got.size() << " of " << sent.size() << " bytes";
}

// A peer that has gone away is an error value, for either helper, and never ends the process.
TEST(WriteAll, PeerGoneIsAnErrorNotASignal) {
  int s[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, s), 0);
  const Fd ours(s[0]);
  ::close(s[1]);
  EXPECT_EQ(SendAll(ours.Get(), "x"), EPIPE);

  struct sigaction ignore = {};
  struct sigaction old = {};
  ignore.sa_handler = SIG_IGN;
  sigaction(SIGPIPE, &ignore, &old);
  const int written = WriteAll(ours.Get(), "x");
  sigaction(SIGPIPE, &old, nullptr);
  EXPECT_EQ(written, EPIPE);
  EXPECT_EQ(WriteAll(-1, "x"), EBADF);
}

}  // namespace
}  // namespace corvan::base
