#include "program/version.h"

// CORVAN_COMMIT and CORVAN_BUILD_TIME, looked up at build time.
#include "build_id.h"

namespace corvan::program::version {
namespace {

#if defined(__clang__)
constexpr std::string_view kToolchain = "clang: " __clang_version__;
#elif defined(__GNUC__)
constexpr std::string_view kToolchain = "g++: " __VERSION__;
#endif

#if defined(__x86_64__)
constexpr std::string_view kArch = "amd64";
#elif defined(__aarch64__)
constexpr std::string_view kArch = "arm64";
#endif

}  // namespace

std::string_view Number() { return CORVAN_VERSION; }

std::string String(std::string_view program) {
  std::string s(program);
  s.append(" " CORVAN_VERSION "\ncommit: " CORVAN_COMMIT "\nbuilt: " CORVAN_BUILD_TIME "\n");
  s.append(kToolchain);
  // __clang_version__ ends with a blank before its repository note; keep the line tidy.
  while (!s.empty() && s.back() == ' ') s.pop_back();
  s.append("\nplatform: linux/");
  s.append(kArch);
  return s;
}

}  // namespace corvan::program::version
