// A loopback port that takes TCP connections into its queue but never serves them. With full set,
// the queue is already full, so that a further connection attempt gets no answer at all, as with a
// black-holed route or a dead host.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <string>

#include "base/file.h"

namespace corvan::standin {

class SilentListener {
 public:
  // address: an IPv4 or IPv6 literal; port 0 takes any free one.
  explicit SilentListener(bool full = false, const std::string& address = "127.0.0.1",
                          uint16_t port = 0) {
    sockaddr_storage at{};
    socklen_t len = 0;
    if (auto* v6 = reinterpret_cast<sockaddr_in6*>(&at);
        inet_pton(AF_INET6, address.c_str(), &v6->sin6_addr) == 1) {
      v6->sin6_family = AF_INET6;
      v6->sin6_port = htons(port);
      len = sizeof *v6;
    } else {
      auto* v4 = reinterpret_cast<sockaddr_in*>(&at);
      inet_pton(AF_INET, address.c_str(), &v4->sin_addr);
      v4->sin_family = AF_INET;
      v4->sin_port = htons(port);
      len = sizeof *v4;
    }
    auto* addr = reinterpret_cast<sockaddr*>(&at);
    fd_ = base::Fd(socket(at.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0));
    ok_ = bind(fd_.Get(), addr, len) == 0 && listen(fd_.Get(), full ? 0 : 16) == 0 &&
          getsockname(fd_.Get(), addr, &len) == 0;
    port_ = ntohs(at.ss_family == AF_INET6 ? reinterpret_cast<sockaddr_in6*>(&at)->sin6_port
                                           : reinterpret_cast<sockaddr_in*>(&at)->sin_port);
    if (full) {
      filler_ = base::Fd(socket(at.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0));
      ok_ = ok_ && connect(filler_.Get(), addr, len) == 0;
    }
  }
  SilentListener(const SilentListener&) = delete;
  SilentListener& operator=(const SilentListener&) = delete;

  // Whether it listens (and, when full, its queue is full).
  bool Ok() const { return ok_; }
  uint16_t Port() const { return port_; }
  // The listening socket, for a test that scripts a server of its own on it.
  int Fd() const { return fd_.Get(); }

 private:
  base::Fd fd_;
  base::Fd filler_;
  bool ok_ = false;
  uint16_t port_ = 0;
};

}  // namespace corvan::standin
