/*
 * Builds each trace line in memory, time stamp first, with the secret hidden, and hands it to
 * WriteAll whole.
 */
#include "base/trace.h"

#include <cstdio>
#include <utility>

#include "base/file.h"
#include "base/quote.h"

namespace corvan::base {
namespace {

double MillisecondsSince(Trace::Clock::time_point began) {
  return std::chrono::duration<double, std::milli>(Trace::Clock::now() - began).count();
}

}  // namespace

Trace::Trace(int fd) : fd_(fd), start_(Clock::now()) {}

void Trace::Line(std::string_view text) const {
  char stamp[32];
  const int size = std::snprintf(stamp, sizeof stamp, "* %9.3fms ", MillisecondsSince(start_));
  std::string line(stamp, static_cast<std::size_t>(size));
  // Before Hide is called secret_ is empty, below the six bytes HideSecret needs, so the text
  // passes unchanged. The stamp itself is not searched.
  line.append(text::HideSecret(text, secret_)).append(1, '\n');
  // A trace that cannot be written is no reason to change the run.
  static_cast<void>(WriteAll(fd_, line));
}

void Trace::Hide(std::string secret) { secret_ = std::move(secret); }

std::string Trace::Took(Clock::time_point began) {
  char took[32];
  // A step of 1.25 ms gives " (1.25ms)".
  const int size = std::snprintf(took, sizeof took, " (%.2fms)", MillisecondsSince(began));
  return std::string(took, static_cast<std::size_t>(size));
}

}  // namespace corvan::base
