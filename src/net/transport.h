// One exchange on a fresh connection: the dial (through a proxy when one is set), TLS for https,
// the request out and the answer in, each step bounded in time. This unit and the ones it uses
// (connect, resolve, trust, head, decoding) are the ones that touch the network, Asio, Beast and
// OpenSSL's TLS.
#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "net/http.h"
#include "net/proxy.h"
#include "net/socks.h"

namespace corvan::net {

struct Endpoint {
  std::string host;  // a name or an IP address, without brackets
  std::string port;  // digits
};

struct Route {
  Endpoint server;
  bool tls = false;
  // A proxy on the way. An http(s) proxy gets the request itself for plain http, a CONNECT for
  // https; an https proxy is reached over TLS first. A SOCKS5 proxy opens the connection to the
  // server, to its address looked up here (Socks5) or to its name (Socks5h).
  std::optional<Endpoint> proxy;
  ProxyKind proxy_kind = ProxyKind::Http;
  // Sent with the CONNECT request when not empty ("Basic …").
  std::string proxy_authorization;
  // Username and password for a SOCKS5 proxy, from its URL's user information.
  std::optional<socks::Credentials> socks_credentials;
};

struct Limits {
  std::chrono::milliseconds connect{0};
  std::chrono::milliseconds handshake{0};
  // The end of the whole call.
  std::chrono::steady_clock::time_point end;
  std::size_t max_body = 0;
};

// Sends request (the complete bytes) along route and reads one answer, trusting the authorities of
// trust for TLS, and tells each step to trace when it is not null. A HEAD request has an answer
// without a body whatever its headers say.
base::Result<Response> RoundTrip(const Route& route, std::string_view request, bool head,
                                 const Limits& limits, const TrustPaths& trust,
                                 const base::Trace* trace);

}  // namespace corvan::net
