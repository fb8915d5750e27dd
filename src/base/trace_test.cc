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
  EXPECT_GE(std::stod(m[2]), 20.0);
  EXPECT_GE(std::stod(m[3]), 20.0);
}

}  // namespace
}  // namespace corvan::base
