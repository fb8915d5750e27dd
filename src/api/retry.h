// Asking the server again after a passing fault, when the user turns it on: which failures are safe
// to repeat, how long to wait before each new try, and the loop that makes the tries. The clocks,
// the random draw and the wait itself are passed in, so that no test has to wait.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/trace.h"

namespace corvan::api::retry {

// What a failed call says of the server, which decides whether to ask again.
enum class Class {
  kFinal,         // a local error, a verdict or an answer that cannot be used: never repeated
  kNotReached,    // nothing reached the server
  kNotActed,      // the server said it did not act (408, 429, 503)
  kMayHaveActed,  // the request was written and no whole answer came, or 500, 502, 504
};

Class Classify(const base::Error& failure);

// A Retry-After longer than this ends the tries.
inline constexpr std::chrono::seconds kLongestRetryAfter{300};
// No wait is started that would end later than this after the first try began; a try keeps its
// own bounds.
inline constexpr std::chrono::minutes kRunBound{10};

// The wait before the retry numbered n (1 for the first): 1, 2, 4, 8, 16, then 30 seconds, scaled
// to between half and all of that by draw, in [0, 1).
std::chrono::milliseconds Backoff(int n, double draw);

// How long from now a Retry-After value asks to wait: delay seconds, or an HTTP date (a date past
// is no wait); none for a value that is neither.
std::optional<std::chrono::seconds> RetryAfter(std::string_view value,
                                               std::chrono::system_clock::time_point now);

// What a run of tries uses of the world.
struct Seams {
  std::function<std::chrono::steady_clock::time_point()> now;
  std::function<std::chrono::system_clock::time_point()> date;  // for a Retry-After date
  std::function<double()> draw;                                 // in [0, 1)
  // Waits that long; false when a signal to stop ended the wait.
  std::function<bool(std::chrono::milliseconds)> sleep;
};

struct Policy {
  int retries = 0;  // tries after the first
  // The server takes a repeat as the same fact (a heartbeat, an event with a dedup key), so a try
  // that may have reached it is repeated too.
  bool repeatable = false;
  std::string_view what;  // the request, as messages name it: "event"
};

// Decides, after each failed try, whether to make another, and waits before it.
class Schedule {
 public:
  Schedule(const Policy& policy, const Seams& seams, const base::Trace* trace);

  // After a try that failed with failure: true once the wait before the next is over.
  bool Again(const base::Error& failure);

 private:
  // "try 2 of 3": the try made last, of all there may be.
  std::string Try() const;
  // Traces why the tries end here; always false.
  bool Stop(std::string_view why) const;

  const Policy& policy_;
  const Seams& seams_;
  const base::Trace* trace_;
  int tries_ = 1;  // made so far
  std::chrono::steady_clock::time_point start_;
};

// The result of call, made once and then again as long as policy and the failures allow.
template <class T>
base::Result<T> Run(const Policy& policy, const Seams& seams, const base::Trace* trace,
                    const std::function<base::Result<T>()>& call) {
  Schedule schedule(policy, seams, trace);
  for (;;) {
    base::Result<T> result = call();
    if (result.Ok() || !schedule.Again(result.Failure())) return result;
  }
}

}  // namespace corvan::api::retry
