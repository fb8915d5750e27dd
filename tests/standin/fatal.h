// The fixtures that cannot report an error through their interface (certificates, temporary
// directories) stop the test program with a message: nothing useful can follow such a failure.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <string>

namespace corvan::standin {

[[noreturn]] inline void Fatal(const std::string& what) {
  std::fprintf(stderr, "corvan-standin: %s\n", what.c_str());
  std::abort();
}

}  // namespace corvan::standin
