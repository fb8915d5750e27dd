/*
 * Decides whether a failed call is tried again and how long to wait first. After a failure, Again
 * classes the error, stops on a final fault, an unrepeatable call or spent tries, and takes the
 * longer of the backoff and the server's Retry-After. It then holds that wait against the run's
 * bound, sleeps and counts the next try. Start time and try count carry over between calls, so one
 * Schedule serves one run.
 */
#include "api/retry.h"

#include <time.h>

#include <algorithm>
#include <cmath>
#include <string>

#include "base/quote.h"

namespace corvan::api::retry {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

// The schedule's longest wait, reached at the sixth retry.
constexpr seconds kLongestBackoff{30};

// The three forms an HTTP date may take (RFC 9110, 5.6.7), in the C locale the program keeps.
constexpr const char* kDateForms[] = {"%a, %d %b %Y %H:%M:%S GMT", "%A, %d-%b-%y %H:%M:%S GMT",
                                      "%a %b %e %H:%M:%S %Y"};

std::string Seconds(milliseconds span) {
  const long long ms = span.count();
  if (ms % 1000 == 0) return std::to_string(ms / 1000) + "s";
  // Adding 1000 and dropping the first digit keeps leading zeros: 1050 ms gives "1.050", trimmed
  // below to "1.05s".
  std::string text = std::to_string(ms / 1000) + "." + std::to_string(1000 + ms % 1000).substr(1);
  while (text.back() == '0') text.pop_back();
  return text + "s";
}

// Why a failure of class c, of a call for what, is tried again, as the trace says it.
std::string Reason(Class c, std::string_view what) {
  switch (c) {
    case Class::kNotReached:
      return "nothing reached the server";
    case Class::kNotActed:
      return "the server did not act";
    case Class::kMayHaveActed:
      return "the server takes a repeat as the same " + std::string(what);
    case Class::kFinal:
      break;
  }
  return "";
}

}  // namespace

// The order matters: a 503 marked kWritten is kMayHaveActed, not kNotActed, so it is repeated only
// under a repeatable policy.
Class Classify(const base::Error& failure) {
  // A request an earlier server took whole may be held there, whatever came after it.
  if (failure.FindReach() == base::Reach::kWritten) return Class::kMayHaveActed;
  if (const base::StatusError* status = failure.FindStatus()) {
    switch (status->StatusCode) {
      case 408:
      case 429:
      case 503:
        return Class::kNotActed;
      case 500:
      case 502:
      case 504:
        return Class::kMayHaveActed;
      default:
        return Class::kFinal;
    }
  }
  // Without a status, only a failure known not to have reached the server is retried.
  return failure.FindReach() == base::Reach::kNotReached ? Class::kNotReached : Class::kFinal;
}

// n counts from 1, as the shift needs. The full wait doubles from 1 s to 16 s at n = 5, and a draw
// from 0 to 1 scales it between half and all: n = 3 with draw 0.5 gives 3000 ms.
milliseconds Backoff(int n, double draw) {
  const milliseconds full =
      n > 5 ? milliseconds(kLongestBackoff) : milliseconds(seconds(1 << (n - 1)));
  return milliseconds(std::llround(static_cast<double>(full.count()) * (0.5 + draw / 2)));
}

std::optional<seconds> RetryAfter(std::string_view value,
                                  std::chrono::system_clock::time_point now) {
  if (value.empty()) return std::nullopt;
  if (std::all_of(value.begin(), value.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    // Past seven digits the value is far beyond any wait a run makes.
    if (value.size() > 7) return seconds(9'999'999);
    // At most seven digits get here, so stol cannot overflow.
    return seconds(std::stol(std::string(value)));
  }
  const std::string text(value);
  for (const char* form : kDateForms) {
    tm parts{};
    const char* end = strptime(text.c_str(), form, &parts);
    // A form counts only if it consumes the whole text.
    if (end == nullptr || *end != '\0') continue;
    const auto at = std::chrono::system_clock::from_time_t(timegm(&parts));
    // Rounded up so the wait does not end before the date; a date already past gives 0.
    return std::max(seconds(0), std::chrono::ceil<seconds>(at - now));
  }
  return std::nullopt;
}

Schedule::Schedule(const Policy& policy, const Seams& seams, const base::Trace* trace)
    : policy_(policy), seams_(seams), trace_(trace) {
  if (policy_.retries > 0) start_ = seams_.now();
}

std::string Schedule::Try() const {
  return "try " + std::to_string(tries_) + " of " + std::to_string(policy_.retries + 1);
}

bool Schedule::Stop(std::string_view why) const {
  if (trace_) trace_->Line("not tried again: " + std::string(why));
  return false;
}

// True means the wait is already over and the caller should send again.
bool Schedule::Again(const base::Error& failure) {
  if (policy_.retries == 0) return false;
  const std::string what(policy_.what);
  if (trace_) {
    trace_->Line(Try() + " failed: " + base::text::EscapeRemote(failure.Text()));
  }
  const Class c = Classify(failure);
  if (c == Class::kFinal) return Stop("not a passing fault");
  if (c == Class::kMayHaveActed && !policy_.repeatable) {
    return Stop("the server may have the " + what + "; --dedup-key makes repeats safe");
  }
  // With 2 retries, a failure of try 3 ends the run.
  if (tries_ > policy_.retries) return Stop("no tries left");
  milliseconds wait = Backoff(tries_, seams_.draw());
  std::string why = Reason(c, what);
  if (const base::StatusError* status = failure.FindStatus()) {
    why += " (" + std::to_string(status->StatusCode) + ")";
    if (auto asked = RetryAfter(status->RetryAfter, seams_.date())) {
      if (*asked > kLongestRetryAfter) {
        return Stop("the server asked for " + std::to_string(asked->count()) +
                    "s (Retry-After), longer than the " +
                    std::to_string(kLongestRetryAfter.count()) + "s a run waits for");
      }
      // Retry-After can lengthen the backoff but not shorten it.
      if (*asked > wait) {
        wait = *asked;
        why += "; Retry-After " + Seconds(wait);
      }
    }
  }
  // Checked before sleeping, so no time is spent waiting for a try that would start too late.
  if (seams_.now() + wait > start_ + kRunBound) {
    return Stop("waiting " + Seconds(wait) + " would end past the run's " +
                std::to_string(kRunBound.count()) + "-minute bound");
  }
  if (trace_) trace_->Line("tried again in " + Seconds(wait) + ": " + why);
  if (!seams_.sleep(wait)) return Stop("a signal ended the wait");
  ++tries_;
  if (trace_) trace_->Line(Try());
  return true;
}

}  // namespace corvan::api::retry
