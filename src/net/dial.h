// Reaching the server: the connection the request goes out on, directly or through a proxy of any
// kind, with TLS for https. What kind of proxy is on the way is known here and nowhere else: the
// caller learns only whether the request itself must change for it, and the exchange gets a
// connected stream.
#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <openssl/ssl.h>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/ssl/stream.hpp>
#include <boost/beast/core/stream_traits.hpp>
#include <boost/beast/core/tcp_stream.hpp>

#include "base/error.h"
#include "base/trace.h"
#include "net/names.h"
#include "net/proxy.h"
#include "net/step.h"
#include "net/trust.h"
#include "net/url.h"

namespace corvan::net {

struct Endpoint {
  std::string host;  // a name or an IP address, without brackets
  std::string port;  // digits
};

// How a request reaches its server.
struct Route {
  Endpoint server;
  bool tls = false;
  // The proxy ProxyFor chose, if any. An http(s) proxy gets the request itself for plain http, a
  // CONNECT for https; an https proxy is reached over TLS first. A SOCKS5 proxy opens the
  // connection to the server, to its address looked up here (socks5) or to its name (socks5h).
  std::optional<Proxy> proxy;
};

// The route to target (its host in the form ForTheWire gives), through proxy when there is one.
Route RouteTo(const url::URL& target, std::optional<Proxy> proxy);

// When route ends at a proxy that forwards the request (plain http through an http or https proxy),
// the request must name its whole URL and carry the proxy's credentials: the Proxy-Authorization
// value it carries ("" for none). Otherwise nothing.
std::optional<std::string> Forwarding(const Route& route);

struct DialLimits {
  std::chrono::milliseconds connect{0};       // each lookup and connection, and a SOCKS5 exchange
  std::chrono::milliseconds handshake{0};     // each TLS handshake, and a CONNECT exchange
  std::chrono::steady_clock::time_point end;  // the end of the whole call
  NameSources names;                          // what each lookup reads
};

class Dialer {
 public:
  // Runs on io (which the streams it yields use too) and tells each step to trace when it is not
  // null; TLS peers are verified against the authorities of trust.
  Dialer(boost::asio::io_context& io, const DialLimits& limits, const TrustPaths& trust,
         const base::Trace* trace)
      : io_(io), limits_(limits), trust_(trust), trace_(trace) {}

  // Reaches route's server and gives use the stream that reaches it: a beast::tcp_stream, TLS over
  // one, or TLS inside a TLS tunnel, without a time limit of its own. use(stream, server_tls) also
  // gets the TLS session with the server itself (null for plain http). Gives what use returns, or
  // why the server could not be reached.
  template <class Use>
  auto Reach(const Route& route, Use&& use);

 private:
  using Tcp = boost::beast::tcp_stream;
  using TlsOverTcp = boost::asio::ssl::stream<Tcp>;

  // Connects tcp_ to the server, or to the proxy and, for SOCKS5, through it to the server.
  base::Status Connect(const Route& route);
  base::Result<std::vector<boost::asio::ip::tcp::endpoint>> Lookup(const Endpoint& at,
                                                                   const Bound& bound);
  base::Status Dial(const Endpoint& at, const Bound& bound);
  // Asks the SOCKS5 proxy on tcp_ to connect to target, within bound.
  base::Status Socks(const Route& route, const Endpoint& target, const Bound& bound);
  // Sends request (when not empty) to the SOCKS5 proxy and reads exactly size bytes of its answer.
  base::Result<std::string> SocksRound(std::string_view request, std::size_t size,
                                       const Bound& bound);
  // The TLS handshake with the proxy on tcp_, which it then travels in.
  base::Status ProxyHandshake(TlsOverTcp& proxy, const Route& route);
  // Opens the tunnel to route's server through the http(s) proxy on stream, when route needs one.
  template <class Stream>
  base::Status Tunnel(Stream& stream, const Route& route);
  // server: the URL's host, a name or an address (an IPv6 one perhaps with its zone); role: whose
  // it is, "server" or "proxy".
  template <class Next>
  base::Status Handshake(boost::asio::ssl::stream<Next>& stream, const std::string& server,
                         std::string_view role);
  // Runs the one operation just started to its end (completion, failure or expiry).
  void Wait();
  // Made on first use: a plain-http run never initialises TLS.
  boost::asio::ssl::context& Tls();
  // What failed on the way to a proxy, or in it, as the error reads.
  static base::Error ProxyFailure(base::Error cause);

  // The last steps on stream, which reaches the proxy's far side or the server: the tunnel, TLS
  // with the server for https, and use.
  template <class Stream, class Use>
  auto Onward(Stream& stream, const Route& route, Use& use);

  boost::asio::io_context& io_;
  DialLimits limits_;
  const TrustPaths& trust_;  // the caller's, for the dialer's lifetime
  const base::Trace* trace_;
  Tcp tcp_{io_};
  std::optional<boost::asio::ssl::context> tls_;
};

template <class Stream, class Use>
auto Dialer::Onward(Stream& stream, const Route& route, Use& use) {
  using Result = decltype(use(stream, static_cast<SSL*>(nullptr)));
  if (auto tunneled = Tunnel(stream, route); !tunneled.Ok()) {
    return Result(ProxyFailure(tunneled.Failure()));
  }
  if (!route.tls) {
    boost::beast::get_lowest_layer(stream).expires_never();
    return use(stream, static_cast<SSL*>(nullptr));
  }
  boost::asio::ssl::stream<Stream> secure(std::move(stream), Tls());
  if (auto shaken = Handshake(secure, route.server.host, "server"); !shaken.Ok()) {
    return Result(shaken.Failure());
  }
  boost::beast::get_lowest_layer(secure).expires_never();
  return use(secure, secure.native_handle());
}

template <class Use>
auto Dialer::Reach(const Route& route, Use&& use) {
  using Result = decltype(use(tcp_, static_cast<SSL*>(nullptr)));
  if (auto connected = Connect(route); !connected.Ok()) return Result(connected.Failure());
  if (route.proxy && route.proxy->kind == ProxyKind::kHttps) {
    TlsOverTcp proxy(std::move(tcp_), Tls());
    if (auto shaken = ProxyHandshake(proxy, route); !shaken.Ok()) return Result(shaken.Failure());
    return Onward(proxy, route, use);
  }
  return Onward(tcp_, route, use);
}

}  // namespace corvan::net
