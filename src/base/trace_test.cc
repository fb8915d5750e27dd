/*
 * Runs a trace into a pipe and matches everything that comes out against a pattern for whole
 * lines. Each test closes the write end before it reads, because read returns 0, which ends the
 * loop, only once no writer is left. The few short lines fit in the pipe's buffer, so they can be
 * written before anything is read.
 */
#include "base/trace.h"

#include <unistd.h>

#include <regex>
#include <thread>

#include <gtest/gtest.h>

namespace corvan::base {
namespace {

TEST(Trace, WritesMarkedLinesTimedFromItsStart) {
  int pipe_fds[2];
  ASSERT_EQ(pipe(pipe_fds), 0);
  const Trace trace(pipe_fds[1]);
  trace.Line("first");
  const auto began = Trace::Clock::now();
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  const std::string took = Trace::Took(began);
  trace.Line("second" + took);
  close(pipe_fds[1]);
  std::string written;
  char buf[256];
  for (ssize_t n; (n = read(pipe_fds[0], buf, sizeof buf)) > 0;) written.append(buf, n);
  close(pipe_fds[0]);

  std::smatch m;
  ASSERT_TRUE(std::regex_match(
      written, m,
      std::regex(R"(\* +(\d+\.\d{3})ms first\n\* +(\d+\.\d{3})ms second \((\d+\.\d\d)ms\)\n)")))
      << written;
  EXPECT_LT(std::stod(m[1]), 20.0);
  // sleep_for waits at least the time asked, so these lower bounds hold however slow the machine
  // is.
  EXPECT_GE(std::stod(m[2]), 20.0);
  EXPECT_GE(std::stod(m[3]), 20.0);
}

// Lines reach the trace escaped: the secret is found as written and in its escaped form.
TEST(Trace, HidesTheSecretItIsGiven) {
  int pipe_fds[2];
  ASSERT_EQ(pipe(pipe_fds), 0);
  Trace trace(pipe_fds[1]);
  // Written before Hide is called, so the secret stays visible in this line.
  trace.Line("before tok3n-abc");
  trace.Hide("tok3n-abc");
  trace.Line("< X-Seen-Auth: Bearer tok3n-abc");
  // This secret holds U+200B; the line below carries its escaped form, which the raw secret would
  // not match.
  trace.Hide("tok\xe2\x80\x8bzw-abc");
  trace.Line("< X-Seen-Auth: Bearer tok\\u200bzw-abc");
  close(pipe_fds[1]);
  std::string written;
  char buf[256];
  for (ssize_t n; (n = read(pipe_fds[0], buf, sizeof buf)) > 0;) written.append(buf, n);
  close(pipe_fds[0]);
  EXPECT_TRUE(std::regex_match(written, std::regex(R"(\* +\S+ before tok3n-abc\n)"
                                                   R"(\* +\S+ < X-Seen-Auth: Bearer \*\*\*\n)"
                                                   R"(\* +\S+ < X-Seen-Auth: Bearer \*\*\*\n)")))
      << written;
}

}  // namespace
}  // namespace corvan::base
