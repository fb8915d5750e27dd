/*
 * Carries out the steps that open a route: name lookup, TCP connection, SOCKS5 exchange, CONNECT
 * tunnel and TLS handshakes. Reach and Onward in the header fix the order: Connect fills tcp_, an
 * https proxy then gets its own handshake, Tunnel passes through an http(s) proxy, and Handshake
 * secures the server's end. The SOCKS, tunnel and TLS steps put a deadline on the TCP layer, start
 * one asynchronous operation and block in Wait until its handler has set a local error code. Both
 * TLS layers of a route share the context that Tls makes.
 */
#include "net/dial.h"

#include <utility>

#include <boost/asio/ip/address.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/ssl/error.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/error.hpp>

#include "base/quote.h"
#include "net/connect.h"
#include "net/host.h"
#include "net/resolve.h"
#include "net/socks.h"
#include "net/tls.h"
#include "net/tunnel.h"

namespace corvan::net {
namespace {

namespace asio = boost::asio;
namespace ssl = boost::asio::ssl;
namespace beast = boost::beast;
using tcp = asio::ip::tcp;
using boost::system::error_code;

// "host:port" as a CONNECT request names its target.
std::string Authority(const Endpoint& at) {
  // Only an IPv6 address has a colon in its host, and brackets keep its colons apart from the
  // port's: "::1" with "443" gives "[::1]:443", while "example.com" gives "example.com:443".
  const bool v6 = at.host.find(':') != std::string::npos;
  return (v6 ? "[" + at.host + "]" : at.host) + ":" + at.port;
}

bool IsSocks(ProxyKind kind) { return kind == ProxyKind::kSocks5 || kind == ProxyKind::kSocks5h; }

// The credentials of the proxy's URL, for its kind of login.
std::optional<socks::Credentials> SocksCredentials(const url::URL& proxy) {
  if (!proxy.has_userinfo) return std::nullopt;
  return socks::Credentials{proxy.Username(), proxy.Password()};
}

// An empty result means the URL has no userinfo; Tunnel then leaves the Proxy-Authorization line
// out.
std::string ProxyAuthorization(const url::URL& proxy) {
  return proxy.has_userinfo ? BasicCredentials(proxy.Username(), proxy.Password()) : "";
}

void TraceLookup(const base::TracedStep& step, const std::string& host, const Resolved& resolved) {
  step.Done([&] {
    std::string line = "resolve " + base::text::EscapeRemote(host) + ":";
    if (resolved.timed_out) {
      line += " no answer in the time allowed";
    } else if (!resolved.failure.empty()) {
      line += " " + resolved.failure;
    }
    for (std::size_t i = 0; i < resolved.addresses.size(); ++i) {
      line += (i == 0 ? " " : ", ") + resolved.addresses[i].to_string();
    }
    if (!resolved.from.empty()) line += " from " + resolved.from;
    return line;
  });
}

}  // namespace

Route RouteTo(const url::URL& target, std::optional<Proxy> proxy) {
  return {{target.Hostname(), PortOf(target)}, target.scheme == "https", std::move(proxy)};
}

std::optional<std::string> Forwarding(const Route& route) {
  // With TLS the proxy sees only a CONNECT, whose credentials Tunnel adds itself, and a SOCKS
  // proxy logs in during its own exchange, so neither changes the request.
  if (!route.proxy || route.tls || IsSocks(route.proxy->kind)) return std::nullopt;
  return ProxyAuthorization(route.proxy->url);
}

base::Error Dialer::ProxyFailure(base::Error cause) {
  return base::Error::Wrap("proxyconnect tcp", std::move(cause));
}

// A finished run leaves the context stopped, and without restart the next run would return at once
// with the operation still pending. There is no time limit here: callers set the stream's expiry
// first. Handlers write to the caller's locals by reference, so run must return before those go
// out of scope.
void Dialer::Wait() {
  io_.restart();
  io_.run();
}

base::Result<std::vector<tcp::endpoint>> Dialer::Lookup(const Endpoint& at, const Bound& bound) {
  const std::optional<std::uint16_t> port = PortNumber(at.port);
  // Checked first, so that a bad port costs no lookup.
  if (!port) return base::Error("dial tcp: address " + at.port + ": invalid port");
  error_code ec;
  const auto literal = asio::ip::make_address(at.host, ec);
  if (!ec) return std::vector<tcp::endpoint>{tcp::endpoint(literal, *port)};

  const std::string what = "dial tcp: lookup " + at.host;
  const base::TracedStep step(trace_);
  const Resolved resolved = Resolve(io_, at.host, bound.end, limits_.names, trace_ != nullptr);
  TraceLookup(step, at.host, resolved);
  if (resolved.timed_out) return Passing(TimedOut(bound, what, "looking up " + at.host));
  if (!resolved.failure.empty()) {
    base::Error failed(what + ": " + resolved.failure);
    // Only a lookup that got no answer goes through Passing, as a timeout does; a failure that was
    // answered is returned as it is.
    return resolved.unanswered ? Passing(std::move(failed)) : failed;
  }
  std::vector<tcp::endpoint> endpoints;
  for (const auto& address : resolved.addresses) endpoints.emplace_back(address, *port);
  return endpoints;
}

base::Status Dialer::Dial(const Endpoint& at, const Bound& bound) {
  auto endpoints = Lookup(at, bound);
  if (!endpoints.Ok()) return endpoints.Failure();
  Connected connected = ConnectFirst(io_, endpoints.Value(), bound.end, kAttemptDelay, trace_);
  const std::string what = "dial tcp " + Describe(connected.at) + ": connect";
  if (connected.error == beast::error::timeout) return Passing(TimedOut(bound, what, "connecting"));
  if (connected.error) return Passing(base::Error(what + ": " + DescribeError(connected.error)));
  // Only the socket moves into tcp_; the later steps set their own expiry on the stream around it.
  tcp_.socket() = std::move(connected.socket);
  return {};
}

base::Result<std::string> Dialer::SocksRound(std::string_view request, std::size_t size,
                                             const Bound& bound) {
  error_code ec;
  tcp_.expires_at(bound.end);
  // An empty request makes this a read only, for when more of an answer is due with nothing to
  // send. The expiry set above covers both the write and the read.
  if (!request.empty()) {
    asio::async_write(tcp_, asio::buffer(request.data(), request.size()),
                      [&](error_code e, std::size_t) { ec = e; });
    Wait();
  }
  std::string answer(size, '\0');
  // A failed write skips the read and goes straight to the checks below. The read completes only
  // with all size bytes or an error, so a proxy that closes early shows up as eof, not as a short
  // answer.
  if (!ec) {
    asio::async_read(tcp_, asio::buffer(answer), [&](error_code e, std::size_t) { ec = e; });
    Wait();
  }
  if (ec == beast::error::timeout) {
    return Passing(TimedOut(bound, "SOCKS5 exchange", "in the SOCKS5 exchange"));
  }
  if (ec == asio::error::eof) return Passing(base::Error("SOCKS5 proxy closed the connection"));
  if (ec) return Passing(base::Error("SOCKS5 exchange: " + DescribeError(ec)));
  return answer;
}

base::Status Dialer::Socks(const Route& route, const Endpoint& target, const Bound& bound) {
  const std::optional<socks::Credentials> credentials = SocksCredentials(route.proxy->url);
  const base::TracedStep step(trace_);
  // socks::Connect runs the protocol and calls back for its rounds. They all get the same bound,
  // so a slow proxy cannot gain time by answering in small steps.
  base::Status opened = socks::Connect(
      target.host, target.port, credentials,
      [&](std::string_view request, std::size_t size) { return SocksRound(request, size, bound); });
  // The line says only that credentials were there, not what they are. Any failure reads
  // "refused", a timeout included; the cause is in the returned status.
  step.Done([&] {
    return "socks5 CONNECT " + base::text::EscapeRemote(Authority(target)) +
           (credentials ? " with a username and password" : "") + ": " +
           (opened.Ok() ? "granted" : "refused");
  });
  return opened;
}

base::Status Dialer::Connect(const Route& route) {
  if (std::chrono::steady_clock::now() >= limits_.end) {
    return TimedOut({limits_.end}, "", "connecting");
  }
  // Reaching the server through a proxy is connecting: one bound covers the lookup (socks5), the
  // dial and the SOCKS exchange.
  const Bound connecting = StepBound(limits_.connect, limits_.end);
  if (!route.proxy) return Dial(route.server, connecting);
  // For socks5h the name stays as it is and the proxy resolves it; for socks5 it is replaced
  // below.
  Endpoint target = route.server;
  if (route.proxy->kind == ProxyKind::kSocks5) {
    // Looked up before anything is sent, so a name that does not resolve reaches no proxy.
    auto addresses = Lookup(route.server, connecting);
    // Not wrapped as a proxy failure, since it concerns the server's name.
    if (!addresses.Ok()) return addresses.Failure();
    target.host = addresses.Value().front().address().to_string();
  }
  const url::URL& proxy = route.proxy->url;
  if (auto dialed = Dial({proxy.Hostname(), PortOf(proxy)}, connecting); !dialed.Ok()) {
    return ProxyFailure(dialed.Failure());
  }
  // An http(s) proxy is only dialed here; its TLS and CONNECT come later, in ProxyHandshake and
  // Tunnel.
  if (!IsSocks(route.proxy->kind)) return {};
  if (auto opened = Socks(route, target, connecting); !opened.Ok()) {
    return ProxyFailure(opened.Failure());
  }
  return {};
}

// The certificate is checked against the proxy's own host name, not the target server's.
base::Status Dialer::ProxyHandshake(TlsOverTcp& proxy, const Route& route) {
  if (auto shaken = Handshake(proxy, route.proxy->url.Hostname(), "proxy"); !shaken.Ok()) {
    return ProxyFailure(shaken.Failure());
  }
  return {};
}

template <class Stream>
base::Status Dialer::Tunnel(Stream& stream, const Route& route) {
  // Only https through an http(s) proxy needs a tunnel; for other routes this succeeds without
  // sending anything.
  if (!route.tls || !route.proxy || IsSocks(route.proxy->kind)) return {};
  const Bound bound = StepBound(limits_.handshake, limits_.end);
  const std::string target = Authority(route.server);
  std::string request = "CONNECT " + target + " HTTP/1.1\r\nHost: " + target + "\r\n";
  if (const std::string credentials = ProxyAuthorization(route.proxy->url); !credentials.empty()) {
    request += "Proxy-Authorization: " + credentials + "\r\n";
  }
  request += "\r\n";
  if (trace_) TraceRequest(*trace_, request);
  const base::TracedStep step(trace_);

  error_code ec;
  // The timer belongs to the TCP stream, which lies under the TLS layer when the proxy is an https
  // one.
  beast::get_lowest_layer(stream).expires_at(bound.end);
  asio::async_write(stream, asio::buffer(request), [&](error_code e, std::size_t) { ec = e; });
  Wait();
  if (ec) return TunnelFailure(ec, bound, target);
  return ReadConnectAnswer(io_, stream, target, bound, step, trace_);
}

template <class Next>
base::Status Dialer::Handshake(ssl::stream<Next>& stream, const std::string& server,
                               std::string_view role) {
  SSL* ssl = stream.native_handle();
  const std::string host = CertificateHost(server);
  // The expected name must be set before the handshake, during which the certificate is verified.
  if (auto expected = ExpectHost(ssl, host); !expected.Ok()) return expected.Failure();
  std::string first_record;
  KeepFirstRecordHeader(ssl, &first_record);

  const Bound bound = StepBound(limits_.handshake, limits_.end);
  beast::get_lowest_layer(stream).expires_at(bound.end);
  error_code ec;
  const base::TracedStep step(trace_);
  stream.async_handshake(ssl::stream_base::client, [&](error_code e) { ec = e; });
  Wait();
  // The session outlives this call but first_record does not, so the pointer to it must be cleared
  // before any return below.
  KeepFirstRecordHeader(ssl, nullptr);
  if (trace_) TraceHandshake(*trace_, ssl, role, host, step);
  // A completed handshake is not yet success: the staple check has the last word.
  if (!ec) return CheckStaple(ssl, role, trace_);
  if (ec == beast::error::timeout) {
    return Passing(TimedOut(bound, "tls handshake", "in the TLS handshake"));
  }
  base::Error failure = HandshakeFailure(ssl, host, first_record, DescribeError(ec));
  // The peer's certificate raised no objection and the peer asked for ours, so the failure is put
  // down to that request. This comes before the test for a closed connection, or a reset after the
  // request would count as Passing.
  if (SSL_get_verify_result(ssl) == X509_V_OK && AskedForClientCertificate(ssl)) {
    return AfterCertificateRequest(role, std::move(failure));
  }
  // The peer went away mid-handshake: no verdict on its certificate or on ours.
  if (ec == asio::error::connection_reset || ec == asio::error::eof ||
      ec == ssl::error::stream_truncated) {
    return Passing(std::move(failure));
  }
  return failure;
}

ssl::context& Dialer::Tls() {
  if (!tls_) {
    const base::TracedStep step(trace_);
    StartLibrary();
    tls_.emplace(ssl::context::tls_client);
    SetUpClient(tls_->native_handle(), trust_);
    step.Done([] { return std::string("tls set up"); });
  }
  return *tls_;
}

// The streams a route is made of: TCP, and TLS with an https proxy.
template base::Status Dialer::Tunnel(Tcp&, const Route&);
template base::Status Dialer::Tunnel(TlsOverTcp&, const Route&);
// The templates' bodies are in this file, so the header's callers link against these
// instantiations; a new kind of stream needs its own lines here.
template base::Status Dialer::Handshake(ssl::stream<Tcp>&, const std::string&, std::string_view);
template base::Status Dialer::Handshake(ssl::stream<TlsOverTcp>&, const std::string&,
                                        std::string_view);

}  // namespace corvan::net
