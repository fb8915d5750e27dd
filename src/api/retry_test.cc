#include "api/retry.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace corvan::api::retry {
namespace {

using namespace std::chrono_literals;
using std::chrono::milliseconds;

base::Error Status(int code, std::string retry_after = "") {
  return base::Error::Wrap("outer",
                           base::Error(base::StatusError{code, "m", std::move(retry_after)}));
}

base::Error Marked(base::Reach reach) {
  return base::Error::Wrap("sending event", base::Error("cause").Reached(reach));
}

TEST(Classify, FailuresFallIntoTheirClasses) {
  struct Case {
    base::Error failure;
    Class want;
  };
  const Case cases[] = {
      {base::Error("--to is required"), Class::kFinal},
      {Marked(base::Reach::kNotReached), Class::kNotReached},
      {Marked(base::Reach::kWritten), Class::kMayHaveActed},
      {Status(408), Class::kNotActed},
      {Status(429), Class::kNotActed},
      {Status(503), Class::kNotActed},
      {Status(500), Class::kMayHaveActed},
      {Status(502), Class::kMayHaveActed},
      {Status(504), Class::kMayHaveActed},
      {Status(401), Class::kFinal},
      {Status(422), Class::kFinal},
      {Status(200), Class::kFinal},
      {Status(301), Class::kFinal},
      // Refused after a redirect turned the request into a GET: the first server had it whole.
      {Status(503).Reached(base::Reach::kWritten), Class::kMayHaveActed},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Classify(c.failure), c.want) << c.failure.Text();
  }
}

TEST(Backoff, DoublesToThirtySecondsWithinHalfAndAll) {
  const milliseconds full[] = {1s, 2s, 4s, 8s, 16s, 30s, 30s, 30s, 30s, 30s};
  for (int n = 1; n <= 10; ++n) {
    EXPECT_EQ(Backoff(n, 0.0), full[n - 1] / 2) << n;
    EXPECT_EQ(Backoff(n, 0.999999), full[n - 1]) << n;
    EXPECT_EQ(Backoff(n, 0.5), full[n - 1] * 3 / 4) << n;
  }
}

TEST(RetryAfter, SecondsAndTheThreeDateForms) {
  // Sun, 06 Nov 1994 08:49:37 GMT
  const auto now = std::chrono::system_clock::from_time_t(784111777);
  struct Case {
    std::string value;
    std::optional<std::chrono::seconds> want;
  };
  const Case cases[] = {
      {"0", 0s},
      {"1", 1s},
      {"3600", 3600s},
      {"99999999999999999999", 9'999'999s},
      {"Sun, 06 Nov 1994 08:50:07 GMT", 30s},
      {"Sunday, 06-Nov-94 08:50:07 GMT", 30s},
      {"Sun Nov  6 08:50:07 1994", 30s},
      {"Sun, 06 Nov 1994 08:00:00 GMT", 0s},
      {"", std::nullopt},
      {"-1", std::nullopt},
      {"1.5", std::nullopt},
      {" 1", std::nullopt},
      {"soon", std::nullopt},
      {"Sun, 06 Nov 1994 08:50:07 GMT trailing", std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(RetryAfter(c.value, now), c.want) << c.value;
  }
}

// The world of a run of tries: a clock that moves only when the run waits or a try takes time, a
// fixed draw, and a record of the waits.
class Tries : public ::testing::Test {
 protected:
  Tries() {
    seams_.now = [this] { return now_; };
    seams_.date = [this] {
      return std::chrono::system_clock::from_time_t(784111777) + (now_ - start_);
    };
    seams_.draw = [this] { return draw_; };
    seams_.sleep = [this](milliseconds wait) {
      waits_.push_back(wait);
      now_ += wait;
      return !stop_;
    };
  }

  // Runs with policy over the failures given, one per try, and success after them; the result's
  // text, or "ok".
  std::string RunOver(const Policy& policy, std::vector<base::Error> failures,
                      milliseconds each_try = 0ms) {
    std::size_t made = 0;
    auto result = retry::Run<int>(policy, seams_, nullptr, [&]() -> base::Result<int> {
      now_ += each_try;
      ++calls_;
      if (made < failures.size()) return failures[made++];
      return 7;
    });
    return result.Ok() ? "ok" : result.Failure().Text();
  }

  Seams seams_;
  std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::time_point() + 1h;
  std::chrono::steady_clock::time_point now_ = start_;
  double draw_ = 0.999999;
  bool stop_ = false;
  std::vector<milliseconds> waits_;
  int calls_ = 0;
};

TEST_F(Tries, OffMakesOneTryAndNeverWaits) {
  EXPECT_EQ(RunOver({0, true, "event"}, {Marked(base::Reach::kNotReached)}),
            "sending event: cause");
  EXPECT_EQ(calls_, 1);
  EXPECT_TRUE(waits_.empty());
}

TEST_F(Tries, PassingFaultsAreTriedAgainOnTheSchedule) {
  EXPECT_EQ(RunOver({3, false, "event"}, {Marked(base::Reach::kNotReached), Status(503)}), "ok");
  EXPECT_EQ(calls_, 3);
  EXPECT_EQ(waits_, (std::vector<milliseconds>{1s, 2s}));
}

TEST_F(Tries, TheLastFailureEndsARunOutOfTries) {
  EXPECT_EQ(RunOver({2, false, "event"}, {Status(429), Status(408), Status(503, "")}),
            "outer: server returned 503: m");
  EXPECT_EQ(calls_, 3);
}

TEST_F(Tries, VerdictsAreNeverRepeated) {
  for (int code : {401, 404, 422}) {
    calls_ = 0;
    EXPECT_NE(RunOver({5, true, "heartbeat"}, {Status(code)}), "ok");
    EXPECT_EQ(calls_, 1) << code;
  }
  calls_ = 0;
  EXPECT_EQ(RunOver({5, true, "event"}, {base::Error("decoding response: eof")}),
            "decoding response: eof");
  EXPECT_EQ(calls_, 1);
}

// A repeat of what the server may have acted on is safe only when the server takes it as the same.
TEST_F(Tries, WhatMayHaveArrivedIsRepeatedOnlyWhenRepeatable) {
  for (const base::Error& failure :
       {Marked(base::Reach::kWritten), Status(500), Status(502), Status(504)}) {
    calls_ = 0;
    EXPECT_EQ(RunOver({2, false, "event"}, {failure}), failure.Text());
    EXPECT_EQ(calls_, 1) << failure.Text();
    calls_ = 0;
    EXPECT_EQ(RunOver({2, true, "event"}, {failure}), "ok");
    EXPECT_EQ(calls_, 2) << failure.Text();
  }
}

TEST_F(Tries, RetryAfterReplacesOnlyAShorterWait) {
  draw_ = 0.0;  // waits of half: 0.5 s, 1 s, 2 s
  EXPECT_EQ(
      RunOver({3, false, "event"}, {Status(503, "3"), Status(429, "1"), Status(503, "garbage")}),
      "ok");
  EXPECT_EQ(waits_, (std::vector<milliseconds>{3s, 1s, 2s}));
}

TEST_F(Tries, RetryAfterAsADate) {
  EXPECT_EQ(RunOver({1, false, "event"}, {Status(429, "Sun, 06 Nov 1994 08:49:42 GMT")}), "ok");
  EXPECT_EQ(waits_, (std::vector<milliseconds>{5s}));
}

TEST_F(Tries, RetryAfterOverTheLimitEndsTheTries) {
  EXPECT_EQ(RunOver({3, false, "event"}, {Status(503, "301")}), "outer: server returned 503: m");
  EXPECT_EQ(calls_, 1);
  EXPECT_TRUE(waits_.empty());
  calls_ = 0;
  EXPECT_EQ(RunOver({3, false, "event"}, {Status(503, "300")}), "ok");
  EXPECT_EQ(calls_, 2);
}

// Tries that each take their whole 50 s: the wait that would end past ten minutes is not started,
// and the try before it ran whole.
TEST_F(Tries, NoWaitEndsPastTheRunsBound) {
  std::vector<base::Error> failures(10, Marked(base::Reach::kNotReached));
  EXPECT_EQ(RunOver({10, false, "event"}, failures, 50s), "sending event: cause");
  // Nine tries and the eight waits between them end at 571 s; a ninth wait would end at 601 s.
  EXPECT_EQ(calls_, 9);
  EXPECT_EQ(waits_, (std::vector<milliseconds>{1s, 2s, 4s, 8s, 16s, 30s, 30s, 30s}));
  EXPECT_LE(now_ - start_, kRunBound);
}

TEST_F(Tries, ASignalDuringAWaitEndsTheRunWithTheLastFailure) {
  stop_ = true;
  EXPECT_EQ(RunOver({3, false, "event"}, {Status(503)}), "outer: server returned 503: m");
  EXPECT_EQ(calls_, 1);
  EXPECT_EQ(waits_.size(), 1u);
}

}  // namespace
}  // namespace corvan::api::retry
