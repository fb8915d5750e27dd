// What the client's tests share: an environment without proxies or certificate settings, short
// limits, and loopback listeners that never answer.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "internal/context/context.h"
#include "internal/http/http.h"

namespace corvan::http::testing {

using std::chrono::milliseconds;
using Clock = std::chrono::steady_clock;

// Limits short enough that every fault ends a test quickly.
inline Options Fast() {
  Options o;
  o.userAgent = "corvan-send/test";
  o.connectTimeout = milliseconds(300);
  o.handshakeTimeout = milliseconds(300);
  o.overallTimeout = milliseconds(1500);
  return o;
}

// How soon a call bounded by Fast() must end, with room for a loaded or instrumented build.
inline constexpr milliseconds kPromptly{3000};

// A POST as the API client makes it, with a bearer token.
inline Request Post(const std::string& url, std::string body = R"({"title":"disk full"})") {
  return {"POST",
          url,
          {{"Content-Type", "application/json"}, {"Authorization", "Bearer s3cr3t-token"}},
          std::move(body)};
}

inline Result<Response> Send(const Request& request, const Options& options = Fast()) {
  return Do(Context::Background(), request, options);
}

// Every variable the client reads from the environment, cleared for each test and restored after.
class ClientTest : public ::testing::Test {
 protected:
  static constexpr std::array kVariables = {"HTTP_PROXY",    "http_proxy",   "HTTPS_PROXY",
                                            "https_proxy",   "NO_PROXY",     "no_proxy",
                                            "SSL_CERT_FILE", "SSL_CERT_DIR", "REQUEST_METHOD"};

  void SetUp() override {
    for (const char* name : kVariables) {
      const char* value = std::getenv(name);
      saved_.emplace_back(name, value ? std::optional<std::string>(value) : std::nullopt);
      unsetenv(name);
    }
  }

  void TearDown() override {
    for (const auto& [name, value] : saved_) {
      if (value) {
        setenv(name, value->c_str(), 1);
      } else {
        unsetenv(name);
      }
    }
  }

  static void Set(const char* name, const std::string& value) { setenv(name, value.c_str(), 1); }

 private:
  std::vector<std::pair<const char*, std::optional<std::string>>> saved_;
};

// A socket listening on a free loopback port, with backlog; sets port.
inline int ListenOnLoopback(int backlog, uint16_t& port) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  listen(fd, backlog);
  getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  port = ntohs(addr.sin_port);
  return fd;
}

// A loopback port that accepts TCP connections into its queue but never serves them. With full
// set, the queue is already full, so that a further connection attempt hangs in the handshake.
class SilentListener {
 public:
  explicit SilentListener(bool full = false) {
    fd_ = ListenOnLoopback(full ? 0 : 16, port_);
    if (full) {
      sockaddr_in addr{};
      addr.sin_family = AF_INET;
      addr.sin_port = htons(port_);
      addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      filler_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
      connect(filler_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    }
  }
  ~SilentListener() {
    if (filler_ >= 0) close(filler_);
    close(fd_);
  }
  SilentListener(const SilentListener&) = delete;
  SilentListener& operator=(const SilentListener&) = delete;

  uint16_t port() const { return port_; }

 private:
  int fd_ = -1;
  int filler_ = -1;
  uint16_t port_ = 0;
};

// A loopback port where nothing listens: connecting to it is refused.
inline uint16_t ClosedPort() {
  const SilentListener listener;
  return listener.port();
}

inline milliseconds Since(Clock::time_point start) {
  return std::chrono::duration_cast<milliseconds>(Clock::now() - start);
}

}  // namespace corvan::http::testing
