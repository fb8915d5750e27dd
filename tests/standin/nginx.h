// A real nginx from the distribution on a free loopback port, with the server block a test writes,
// gzip on for JSON and text answers, started for the test and stopped with it.
#pragma once

#include <memory>
#include <string>

#include "tests/standin/daemon.h"
#include "tests/standin/standin.h"

namespace corvan::standin {

class Nginx {
 public:
  // directives: what goes inside `server { }` besides listen, e.g. a location that returns an
  // answer or passes requests on to a stand-in. With tls, nginx serves HTTPS with that certificate.
  Nginx(std::string dir, std::string directives, const TlsFiles* tls = nullptr);

  // Why nginx did not start, or "" when it runs.
  const std::string& error() const { return daemon_->error(); }
  uint16_t port() const { return daemon_->port(); }
  // "http://127.0.0.1:PORT", or "https://…" with tls.
  std::string baseUrl() const;
  // nginx's own error log so far.
  std::string log() const { return ReadFile(dir_ + "/error.log"); }

 private:
  std::string dir_;
  bool tls_;
  std::unique_ptr<Daemon> daemon_;
};

}  // namespace corvan::standin
