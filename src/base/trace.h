// An account of one run, step by step, for a person finding out where an event went: lines on
// standard error, each "* " and the time since the run started. It is made only when asked for;
// the parts that write to it hold a pointer that is null otherwise and test it before they format
// anything, so a run without it does no work for it.
#pragma once

#include <chrono>
#include <string>
#include <string_view>

namespace corvan::base {

class Trace {
 public:
  using Clock = std::chrono::steady_clock;

  // Lines go to the file descriptor fd; times count from now.
  explicit Trace(int fd);

  // Writes "* <milliseconds since the start> text" and a line feed, in one write; the secret, in
  // each form text::HideSecret knows, shown as it shows it.
  void Line(std::string_view text) const;

  // Names the secret (the token) that no later line shows, however a server echoes it.
  void Hide(std::string secret);

  // How long a step that began at began has taken until now, as a line ends: " (1.25ms)".
  static std::string Took(Clock::time_point began);

 private:
  int fd_;
  Clock::time_point start_;
  std::string secret_;
};

// One step of a run as the trace tells it: it begins when this is made, and Done writes a line
// that ends with how long it took. Without a trace it neither reads the clock nor writes, and the
// line's text is never made: pass it as a callable that returns it.
class TracedStep {
 public:
  explicit TracedStep(const Trace* trace)
      : trace_(trace), began_(trace ? Trace::Clock::now() : Trace::Clock::time_point()) {}

  template <class Text>
  void Done(Text&& text) const {
    if (trace_ != nullptr) trace_->Line(text() + Trace::Took(began_));
  }

 private:
  const Trace* trace_;
  Trace::Clock::time_point began_;
};

}  // namespace corvan::base
