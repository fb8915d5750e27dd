// A name server of the tests' own, on UDP: answers A and AAAA questions from a table, slowly or
// never for chosen names, and with NXDOMAIN for every name it does not know. It serves on
// 127.0.0.1 port 53 inside a private network namespace, so no question can leave the machine.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/file.h"

namespace corvan::standin {

struct DnsRecords {
  std::vector<std::string> a;     // IPv4 addresses, dotted
  std::vector<std::string> aaaa;  // IPv6 addresses
  std::chrono::milliseconds delay{0};
  bool silent = false;  // never answers
};

class DnsServer {
 public:
  // names: lower-case, without the final dot.
  explicit DnsServer(std::map<std::string, DnsRecords> names,
                     const std::string& address = "127.0.0.1", uint16_t port = 53);
  ~DnsServer();
  DnsServer(const DnsServer&) = delete;
  DnsServer& operator=(const DnsServer&) = delete;

  // Why it could not start, or "".
  const std::string& Failure() const { return error_; }
  // The address and port it serves on (port 0 asks for any free one).
  const std::string& Address() const { return address_; }
  uint16_t Port() const { return port_; }
  // The questions asked so far, as "A name" or "AAAA name".
  std::vector<std::string> Questions() const;

 private:
  void Serve();

  std::map<std::string, DnsRecords> names_;
  std::string address_;
  uint16_t port_ = 0;
  base::Fd fd_;
  std::string error_;
  std::atomic<bool> stop_ = false;
  mutable std::mutex mutex_;
  std::vector<std::string> questions_;
  std::thread thread_;
};

// A name server with names on a loopback address of its own, 127.0.53.N (port 53 of 127.0.0.1 may
// be taken on the machine); null when no address could be had.
std::unique_ptr<DnsServer> NameServerOnLoopback(const std::map<std::string, DnsRecords>& names);

}  // namespace corvan::standin
