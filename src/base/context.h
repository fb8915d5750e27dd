// What a caller hands down with a request. The commands pass the background context: no deadline.
#pragma once

#include <chrono>
#include <optional>

namespace corvan {

struct Context {
  // When set, the exchange ends with a sending error once this moment has passed.
  std::optional<std::chrono::steady_clock::time_point> deadline;

  static Context Background() { return {}; }
};

}  // namespace corvan
