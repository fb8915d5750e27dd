#include "program/retries.h"

#include <signal.h>
#include <time.h>

#include <cerrno>
#include <random>
#include <string>

#include "base/quote.h"

namespace corvan::program {
namespace {

constexpr int kMaxRetries = 10;

using Clock = std::chrono::steady_clock;

double Draw() {
  std::random_device source;
  return std::uniform_real_distribution<double>(0.0, 1.0)(source);
}

// Waits with SIGTERM and SIGINT held back and taken by sigtimedwait, so that either ends the wait
// and not the process; outside the wait they keep their default action. One the process was told
// to ignore (a background job's SIGINT), or that it was started with held back, stays as it was:
// held back here, it would be taken.
bool SleepUnlessStopped(std::chrono::milliseconds span) {
  sigset_t stop;
  sigset_t before;
  sigemptyset(&stop);
  sigprocmask(SIG_BLOCK, nullptr, &before);
  for (const int stopping : {SIGTERM, SIGINT}) {
    struct sigaction now {};
    if (sigaction(stopping, nullptr, &now) == 0 && now.sa_handler != SIG_IGN &&
        sigismember(&before, stopping) == 0) {
      sigaddset(&stop, stopping);
    }
  }
  sigprocmask(SIG_BLOCK, &stop, nullptr);
  const Clock::time_point end = Clock::now() + span;
  int taken = -1;
  for (Clock::duration left = span; left > Clock::duration::zero(); left = end - Clock::now()) {
    const auto whole = std::chrono::duration_cast<std::chrono::seconds>(left);
    const timespec wait{static_cast<time_t>(whole.count()),
                        static_cast<long>(std::chrono::nanoseconds(left - whole).count())};
    taken = sigtimedwait(&stop, nullptr, &wait);
    // Another signal's handler may cut the wait short: it goes on for what is left.
    if (taken >= 0 || errno != EINTR) break;
  }
  sigprocmask(SIG_SETMASK, &before, nullptr);
  return taken < 0;
}

}  // namespace

base::Result<int> RetriesFrom(const base::Environment& env) {
  const std::string value = env.Get("CORVAN_SEND_RETRIES");
  if (value.empty()) return 0;
  const bool digits =
      value.size() <= 2 && value.find_first_not_of("0123456789") == std::string::npos;
  if (digits && std::stoi(value) <= kMaxRetries) return std::stoi(value);
  return base::Error("CORVAN_SEND_RETRIES: want a whole number from 0 to " +
                     std::to_string(kMaxRetries) + ", got " + base::text::Quote(value));
}

api::retry::Seams RealSeams() {
  return {Clock::now, std::chrono::system_clock::now, Draw, SleepUnlessStopped};
}

}  // namespace corvan::program
