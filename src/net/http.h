// One HTTP/1.1 exchange as a standard client makes it: name resolution, connection to the first
// address that answers, TLS for https (verified against the trusted authorities, the system's by
// default), proxies as the caller names them, redirects, gzip answers decoded, bounded waits and a
// cap on the answer's size. The caller hands in what the environment says; this layer reads no
// variable itself.
#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/environment.h"
#include "base/error.h"
#include "base/trace.h"
#include "net/names.h"
#include "net/proxy.h"
#include "net/trust.h"

namespace corvan::net {

struct Header {
  std::string name;
  std::string value;
};

struct Request {
  std::string method;
  std::string url;
  std::vector<Header> headers;  // Host, Content-Length and Accept-Encoding are the client's own
  std::string body;
};

struct Response {
  int status = 0;
  std::string status_text;  // code, a blank and the reason phrase: "404 Not Found"
  std::vector<Header> headers;
  // Decoded as its Content-Encoding says. When the body could not be read in full (the call's
  // bound, the size cap, a close, a bad encoding), body_error says why and body holds what arrived.
  std::string body;
  std::optional<base::Error> body_error;
  // An earlier server took the whole request and redirected it as a GET: it may hold what was sent,
  // whatever this answer says.
  bool delivered = false;

  // The value of the first header called name (in any case), or "".
  std::string HeaderValue(std::string_view name) const;
};

// The authorities the environment names, as the system's TLS library reads them: SSL_CERT_FILE and
// SSL_CERT_DIR.
TrustPaths TrustPathsFrom(const base::Environment& env);

struct Options {
  std::string user_agent;
  // Name resolution and TCP connection, to the server or the proxy.
  std::chrono::milliseconds connect_timeout{10'000};
  // The TLS handshake, and the CONNECT exchange with a proxy.
  std::chrono::milliseconds handshake_timeout{10'000};
  // The whole call, redirects included.
  std::chrono::milliseconds overall_timeout{30'000};
  // An answer body larger than this, as sent or once decompressed, is refused.
  std::size_t max_body = 1 << 20;
  // The tenth redirect in a row ends the call.
  int max_redirects = 10;
  // None and the system's by default; the program takes both from its environment
  // (ProxySettingsFrom, TrustPathsFrom).
  ProxySettings proxies;
  TrustPaths trust;
  // The system's hosts file and resolv.conf by default; a test names its own.
  NameSources names;
  // Where each step of the call is told, when not null: never a credential, the body only by size.
  const base::Trace* trace = nullptr;
};

// Makes the request and gives the final answer (redirects followed), or an error that says what
// failed, e.g. `Post "http://127.0.0.1:9/api/v1/events": dial tcp 127.0.0.1:9: connection
// refused`. Error texts never hold header values or a URL's password.
base::Result<Response> Do(const Request& request, const Options& options);

}  // namespace corvan::net
