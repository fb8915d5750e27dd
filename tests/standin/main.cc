// corvan-standin [--port N] [--https DIR] [--token TOKEN]: the stand-in server as a process, for
// demonstrations and benchmarks. Prints "listening on URL", then one line per request, and runs
// until SIGINT or SIGTERM.
#include <signal.h>

#include <atomic>
#include <charconv>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>

#include "tests/standin/standin.h"

namespace {

constexpr const char* kUsage = "usage: corvan-standin [--port N] [--https DIR] [--token TOKEN]\n";

struct Flags {
  uint16_t port = 0;
  std::string httpsDir;
  std::string token;
};

std::optional<Flags> ParseFlags(int argc, char** argv) {
  Flags flags;
  for (int i = 1; i < argc; ++i) {
    std::string_view name = argv[i];
    if (i + 1 >= argc) return std::nullopt;
    std::string_view value = argv[++i];
    if (name == "--port") {
      auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), flags.port);
      if (ec != std::errc() || end != value.data() + value.size()) return std::nullopt;
    } else if (name == "--https" && !value.empty()) {
      flags.httpsDir = value;
    } else if (name == "--token" && !value.empty()) {
      flags.token = value;
    } else {
      return std::nullopt;
    }
  }
  return flags;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace corvan::standin;
  auto flags = ParseFlags(argc, argv);
  if (!flags) {
    std::fputs(kUsage, stderr);
    return 2;
  }
  // Blocked before the server's thread starts, so that only sigwait below receives them.
  sigset_t stop;
  sigemptyset(&stop);
  sigaddset(&stop, SIGINT);
  sigaddset(&stop, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stop, nullptr);

  Options options;
  options.port = flags->port;
  options.record = false;
  std::optional<TestPki> pki;
  if (!flags->httpsDir.empty()) {
    pki.emplace(flags->httpsDir);
    TestPki::Leaf leaf;
    leaf.dnsNames = {"localhost"};
    leaf.ips = {"127.0.0.1", "::1"};
    leaf.notAfter = std::chrono::hours(24 * 30);
    TlsFiles files = pki->Issue("server", leaf);
    options.certFile = files.certFile;
    options.keyFile = files.keyFile;
  }
  Server server(options);
  if (!server.error().empty()) {
    std::fprintf(stderr, "corvan-standin: %s\n", server.error().c_str());
    return 1;
  }
  std::atomic<int> events{0};
  const std::string expected = "Bearer " + flags->token;
  server.SetHandler([&](const Recorded& request) {
    Answer answer;
    if (!flags->token.empty() && request.header("Authorization") != expected) {
      answer.status = 401;
      answer.headers = {{"Content-Type", "application/json"}};
      answer.body = R"({"error":"invalid token"})";
    } else {
      answer = DefaultAnswer(request, request.target == "/api/v1/events" ? ++events : 0);
    }
    std::printf("%s %s %d\n", request.method.c_str(), request.target.c_str(), answer.status);
    std::fflush(stdout);
    return answer;
  });
  std::printf("listening on %s\n", server.baseUrl().c_str());
  std::fflush(stdout);
  int signal = 0;
  sigwait(&stop, &signal);
  return 0;
}
