#include "base/trace.h"

#include <errno.h>
#include <unistd.h>

#include <cstdio>
#include <utility>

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
  // Lines arrive escaped: a secret with characters that escaping changes is found in that form.
  line.append(text::HideSecret(text::HideSecret(text, secret_), escaped_secret_)).append(1, '\n');
  std::string_view rest = line;
  // A trace that cannot be written is no reason to change the run.
  while (!rest.empty()) {
    const ssize_t n = ::write(fd_, rest.data(), rest.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    rest.remove_prefix(static_cast<std::size_t>(n));
  }
}

void Trace::Hide(std::string secret) {
  escaped_secret_ = text::EscapeRemote(secret);
  secret_ = std::move(secret);
}

std::string Trace::Took(Clock::time_point began) {
  char took[32];
  const int size = std::snprintf(took, sizeof took, " (%.2fms)", MillisecondsSince(began));
  return std::string(took, static_cast<std::size_t>(size));
}

}  // namespace corvan::base
