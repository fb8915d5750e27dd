// A real nginx from the distribution on a free loopback port, with the server block a test writes,
// gzip on for JSON and text answers, started for the test and stopped with it.
#pragma once

#include <cstddef>
#include <string>

#include "tests/standin/daemon.h"
#include "tests/standin/standin.h"

namespace corvan::standin {

// Its Log() is nginx's own error log; access.log in its directory has a line per request, the
// Host header and the SNI name the client sent among them (host="…" sni="…").
class Nginx : public Daemon {
 public:
  // directives: what goes inside `server { }` besides listen, e.g. a location that returns an
  // answer or passes requests on to a stand-in. With tls, nginx serves HTTPS with that certificate.
  Nginx(const std::string& dir, std::string directives, const TlsFiles* tls = nullptr);

  // "http://127.0.0.1:PORT", or "https://…" with tls.
  std::string BaseUrl() const;

  // access.log once it holds lines lines, or as it is after two seconds: nginx writes a request's
  // line once the answer is out, perhaps after the client has read it and exited.
  std::string AccessLog(std::size_t lines) const;

 private:
  std::string dir_;
  bool tls_;
};

}  // namespace corvan::standin
