// What the client's tests share: an environment without proxies or certificate settings, short
// limits, loopback listeners that never answer, and compressed bodies.
#pragma once

#include <zlib.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "internal/context/context.h"
#include "internal/http/http.h"
#include "testing/standin/silent.h"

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
  static constexpr std::array kVariables = {"HTTP_PROXY",    "http_proxy",  "HTTPS_PROXY",
                                            "https_proxy",   "NO_PROXY",    "no_proxy",
                                            "SSL_CERT_FILE", "SSL_CERT_DIR"};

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

using standin::SilentListener;

// A loopback port where nothing listens: connecting to it is refused.
inline uint16_t ClosedPort() {
  const SilentListener listener;
  return listener.port();
}

// body as one gzip member, as a server that compresses its answers sends it.
inline std::string Gzip(std::string_view body) {
  z_stream z{};
  deflateInit2(&z, Z_BEST_COMPRESSION, Z_DEFLATED, 15 + 16, 9, Z_DEFAULT_STRATEGY);
  std::string out(deflateBound(&z, body.size()), '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(body.data()));
  z.avail_in = static_cast<uInt>(body.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  deflate(&z, Z_FINISH);
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

inline milliseconds Since(Clock::time_point start) {
  return std::chrono::duration_cast<milliseconds>(Clock::now() - start);
}

}  // namespace corvan::http::testing
