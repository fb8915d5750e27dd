#include "net/transport.h"

#include <openssl/err.h>

#include <array>
#include <exception>
#include <limits>
#include <optional>
#include <utility>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/address.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/error.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/stream_traits.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/buffer_body.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/status.hpp>

#include "base/ascii.h"
#include "base/quote.h"
#include "net/connect.h"
#include "net/decoding.h"
#include "net/head.h"
#include "net/host.h"
#include "net/request.h"
#include "net/resolve.h"
#include "net/tls.h"

namespace corvan::net {
namespace {

namespace asio = boost::asio;
namespace ssl = boost::asio::ssl;
namespace beast = boost::beast;
namespace bhttp = boost::beast::http;
using tcp = asio::ip::tcp;
using boost::system::error_code;
using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// An answer whose header alone is larger than this is refused.
constexpr std::size_t kHeaderLimit = 64 * 1024;
// A server may send this many interim answers (100 Continue, 103 Early Hints) before the real one.
constexpr int kMaxInterim = 5;
// What one read asks of the connection.
constexpr std::size_t kReadSize = 16 * 1024;

std::string FormatLimit(milliseconds limit) {
  if (limit.count() % 1000 == 0) return std::to_string(limit.count() / 1000) + "s";
  return std::to_string(limit.count()) + "ms";
}

// cause, after the peer in role asked for a client certificate: the likely reason it ended the
// exchange.
base::Error AfterCertificateRequest(std::string_view role, base::Error cause) {
  return base::Error::Wrap("the " + std::string(role) +
                               " asked for a client certificate, which corvan-send does not send",
                           std::move(cause));
}

// A failure as error texts show it: OpenSSL's reason without its library's name, else the
// system's own words.
std::string DescribeError(const error_code& ec) {
  if (ec == ssl::error::stream_truncated) return "connection closed by the peer";
  if (ec.category() == asio::error::get_ssl_category()) {
    const char* reason = ERR_reason_error_string(static_cast<unsigned long>(ec.value()));
    if (reason != nullptr) return reason;
  }
  return base::text::LowerFirst(ec.message());
}

// "host:port" as a CONNECT request names its target.
std::string Authority(const Endpoint& at) {
  const bool v6 = at.host.find(':') != std::string::npos;
  return (v6 ? "[" + at.host + "]" : at.host) + ":" + at.port;
}

// Beast already gives the standard phrase when the server sent none, and a placeholder for a code
// it does not know, which is left out.
std::string StatusText(int code, beast::string_view reason) {
  std::string text = std::to_string(code);
  if (reason.empty() || reason == bhttp::obsolete_reason(bhttp::status::unknown)) return text;
  return text + " " + std::string(reason.data(), reason.size());
}

// "HTTP/1.1 200 OK" and the headers of an answer, as a trace shows them.
std::vector<std::string> AnswerText(const bhttp::response_header<>& answer) {
  std::vector<std::string> lines = {
      "HTTP/" + std::to_string(answer.version() / 10) + "." +
      std::to_string(answer.version() % 10) + " " +
      base::text::EscapeRemote(StatusText(answer.result_int(), answer.reason()))};
  for (const auto& field : answer) {
    const Header header{std::string(field.name_string()), std::string(field.value())};
    lines.push_back(base::text::EscapeRemote(header.name + ": " + ShownValue(header)));
  }
  return lines;
}

// When a step must end: its own limit (connecting, the handshake) or the end of the whole call,
// whichever comes first.
struct Bound {
  Clock::time_point end;
  milliseconds own{0};  // the step's own limit when that is what ends it, else zero
};

class Exchange {
 public:
  Exchange(const Limits& limits, const TrustPaths& trust, const base::Trace* trace)
      : limits_(limits), trust_(trust), trace_(trace) {}

  base::Result<Response> Run(const Route& route, std::string_view request, bool head);

 private:
  Bound Step(milliseconds limit) const;
  Bound Call() const { return {limits_.end, milliseconds(0)}; }
  // own_step names the step when its own limit ran out; during says what the call was doing when
  // the call's end came.
  base::Error TimedOut(const Bound& bound, std::string_view own_step,
                       std::string_view during) const;
  // Runs the one operation just started to its end (completion, failure or expiry).
  void Wait();

  base::Result<std::vector<tcp::endpoint>> Lookup(const Endpoint& at, const Bound& bound);
  // The trace's lines of each step, written only when there is a trace.
  void TraceLookup(const std::string& host, const Resolved& resolved,
                   Clock::time_point began) const;
  void TraceRequest(std::string_view request) const;
  void TraceAnswer(const bhttp::response_header<>& answer, Clock::time_point began) const;
  base::Status Dial(const Endpoint& at, const Bound& bound);
  // Asks the SOCKS5 proxy on tcp_ to connect to target, within bound.
  base::Status Socks(const Route& route, const Endpoint& target, const Bound& bound);
  // Sends request (when not empty) to the SOCKS5 proxy and reads exactly size bytes of its answer.
  base::Result<std::string> SocksRound(std::string_view request, std::size_t size,
                                       const Bound& bound);
  template <class Stream>
  base::Status Tunnel(Stream& stream, const Route& route);
  // server: the URL's host, a name or an address (an IPv6 one perhaps with its zone); role: whose
  // it is, "server" or "proxy".
  template <class Next>
  base::Status Handshake(ssl::stream<Next>& stream, const std::string& server,
                         std::string_view role);
  // The request to an http(s) proxy on stream: as it is for http, through a CONNECT for https.
  template <class Stream>
  base::Result<Response> ThroughHttpProxy(Stream& stream, const Route& route,
                                          std::string_view request, bool head);
  // The request on a stream that reaches the server: over TLS for https, as it is for http.
  template <class Stream>
  base::Result<Response> ToServer(Stream& stream, const Route& route, std::string_view request,
                                  bool head);
  // Made on first use: a plain-http run never initialises TLS.
  ssl::context& Tls();
  using Parser = bhttp::response_parser<bhttp::buffer_body>;
  template <class Stream>
  base::Result<Response> WriteAndRead(Stream& stream, std::string_view request, bool head);
  // Reads the status line and headers into parser, leaving what follows them in buffer.
  template <class Stream>
  base::Status ReadHead(Stream& stream, beast::flat_buffer& buffer, Parser& parser);
  // Reads the body into body, decoded, and says why it is not whole, if it is not.
  template <class Stream>
  std::optional<base::Error> ReadBody(Stream& stream, beast::flat_buffer& buffer, Parser& parser,
                                      std::string& body);
  base::Error ReadFailure(const error_code& ec, std::string_view during) const;
  // cause, of a failure ec before the first byte of the answer, named as what it most likely is
  // when the server asked for a client certificate and then ended the exchange.
  base::Error Unanswered(const error_code& ec, base::Error cause) const;

  Limits limits_;
  const TrustPaths& trust_;  // the caller's, for the exchange's lifetime
  const base::Trace* trace_;
  std::size_t received_ = 0;   // the answer body's bytes as sent, before decoding
  bool answered_ = false;      // a byte of the answer has come
  SSL* server_tls_ = nullptr;  // TLS with the server, once its handshake begins
  asio::io_context io_;
  beast::tcp_stream tcp_{io_};
  std::optional<ssl::context> tls_;
};

Bound Exchange::Step(milliseconds limit) const {
  const auto own = Clock::now() + limit;
  if (own < limits_.end) return {own, limit};
  return Call();
}

base::Error Exchange::TimedOut(const Bound& bound, std::string_view own_step,
                               std::string_view during) const {
  if (bound.own.count() > 0) {
    return base::Error(std::string(own_step) + ": timed out after " + FormatLimit(bound.own));
  }
  return base::Error("timeout " + std::string(during));
}

void Exchange::Wait() {
  io_.restart();
  io_.run();
}

base::Result<std::vector<tcp::endpoint>> Exchange::Lookup(const Endpoint& at, const Bound& bound) {
  const std::optional<std::uint16_t> port = PortNumber(at.port);
  if (!port) return base::Error("dial tcp: address " + at.port + ": invalid port");
  error_code ec;
  const auto literal = asio::ip::make_address(at.host, ec);
  if (!ec) return std::vector<tcp::endpoint>{tcp::endpoint(literal, *port)};

  const std::string what = "dial tcp: lookup " + at.host;
  const Clock::time_point began = trace_ ? Clock::now() : Clock::time_point();
  const Resolved resolved = Resolve(io_, at.host, bound.end, trace_ != nullptr);
  if (trace_) TraceLookup(at.host, resolved, began);
  if (resolved.timed_out) return TimedOut(bound, what, "looking up " + at.host);
  if (!resolved.failure.empty()) return base::Error(what + ": " + resolved.failure);
  std::vector<tcp::endpoint> endpoints;
  for (const auto& address : resolved.addresses) endpoints.emplace_back(address, *port);
  return endpoints;
}

base::Status Exchange::Dial(const Endpoint& at, const Bound& bound) {
  auto endpoints = Lookup(at, bound);
  if (!endpoints.Ok()) return endpoints.Failure();
  Connected connected = ConnectFirst(io_, endpoints.Value(), bound.end, kAttemptDelay, trace_);
  const std::string what = "dial tcp " + Describe(connected.at) + ": connect";
  if (connected.error == beast::error::timeout) return TimedOut(bound, what, "connecting");
  if (connected.error) return base::Error(what + ": " + DescribeError(connected.error));
  tcp_.socket() = std::move(connected.socket);
  return {};
}

base::Result<std::string> Exchange::SocksRound(std::string_view request, std::size_t size,
                                               const Bound& bound) {
  error_code ec;
  tcp_.expires_at(bound.end);
  if (!request.empty()) {
    asio::async_write(tcp_, asio::buffer(request.data(), request.size()),
                      [&](error_code e, std::size_t) { ec = e; });
    Wait();
  }
  std::string answer(size, '\0');
  if (!ec) {
    asio::async_read(tcp_, asio::buffer(answer), [&](error_code e, std::size_t) { ec = e; });
    Wait();
  }
  if (ec == beast::error::timeout) {
    return TimedOut(bound, "SOCKS5 exchange", "in the SOCKS5 exchange");
  }
  if (ec == asio::error::eof) return base::Error("SOCKS5 proxy closed the connection");
  if (ec) return base::Error("SOCKS5 exchange: " + DescribeError(ec));
  return answer;
}

base::Status Exchange::Socks(const Route& route, const Endpoint& target, const Bound& bound) {
  return socks::Connect(
      target.host, target.port, route.socks_credentials,
      [&](std::string_view request, std::size_t size) { return SocksRound(request, size, bound); });
}

template <class Stream>
base::Status Exchange::Tunnel(Stream& stream, const Route& route) {
  const Bound bound = Step(limits_.handshake);
  const std::string target = Authority(route.server);
  std::string request = "CONNECT " + target + " HTTP/1.1\r\nHost: " + target + "\r\n";
  if (!route.proxy_authorization.empty()) {
    request += "Proxy-Authorization: " + route.proxy_authorization + "\r\n";
  }
  request += "\r\n";
  if (trace_) TraceRequest(request);
  const Clock::time_point began = trace_ ? Clock::now() : Clock::time_point();

  error_code ec;
  beast::get_lowest_layer(stream).expires_at(bound.end);
  asio::async_write(stream, asio::buffer(request), [&](error_code e, std::size_t) { ec = e; });
  Wait();
  beast::flat_buffer buffer;
  bhttp::response_parser<bhttp::empty_body> parser;
  parser.header_limit(kHeaderLimit);
  parser.skip(true);  // an answer to CONNECT has no body: the tunnel follows its header
  if (!ec) {
    bhttp::async_read_header(stream, buffer, parser, [&](error_code e, std::size_t) { ec = e; });
    Wait();
  }
  if (ec == beast::error::timeout) {
    return TimedOut(bound, "awaiting the proxy's answer", "awaiting the proxy's answer");
  }
  if (ec == bhttp::error::end_of_stream)
    return base::Error("proxy closed the connection without an answer");
  if (ec) return base::Error("CONNECT " + target + ": " + DescribeError(ec));
  const auto& answer = parser.get();
  if (trace_) TraceAnswer(answer, began);
  if (answer.result_int() / 100 != 2)
    return base::Error(StatusText(answer.result_int(), answer.reason()));
  return {};
}

template <class Next>
base::Status Exchange::Handshake(ssl::stream<Next>& stream, const std::string& server,
                                 std::string_view role) {
  SSL* ssl = stream.native_handle();
  const std::string host = CertificateHost(server);
  if (auto expected = ExpectHost(ssl, host); !expected.Ok()) return expected.Failure();
  std::string first_record;
  KeepFirstRecordHeader(ssl, &first_record);

  const Bound bound = Step(limits_.handshake);
  beast::get_lowest_layer(stream).expires_at(bound.end);
  error_code ec;
  const Clock::time_point began = trace_ ? Clock::now() : Clock::time_point();
  stream.async_handshake(ssl::stream_base::client, [&](error_code e) { ec = e; });
  Wait();
  KeepFirstRecordHeader(ssl, nullptr);
  if (trace_) TraceHandshake(*trace_, ssl, role, host, began);
  if (!ec) return CheckStaple(ssl, role, trace_);
  if (ec == beast::error::timeout) return TimedOut(bound, "tls handshake", "in the TLS handshake");
  base::Error failure = HandshakeFailure(ssl, host, first_record, DescribeError(ec));
  if (SSL_get_verify_result(ssl) == X509_V_OK && AskedForClientCertificate(ssl)) {
    return AfterCertificateRequest(role, std::move(failure));
  }
  return failure;
}

void Exchange::TraceLookup(const std::string& host, const Resolved& resolved,
                           Clock::time_point began) const {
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
  trace_->Line(line + base::Trace::Took(began));
}

void Exchange::TraceRequest(std::string_view request) const {
  const ShownRequest shown = Show(request);
  // A redirect's target came from the server.
  for (const std::string& line : shown.head) trace_->Line("> " + base::text::EscapeRemote(line));
  if (shown.body > 0) trace_->Line("> (body: " + std::to_string(shown.body) + " bytes)");
}

void Exchange::TraceAnswer(const bhttp::response_header<>& answer, Clock::time_point began) const {
  const std::vector<std::string> lines = AnswerText(answer);
  trace_->Line("< " + lines.front() + base::Trace::Took(began));
  for (std::size_t i = 1; i < lines.size(); ++i) trace_->Line("< " + lines[i]);
}

base::Error Exchange::Unanswered(const error_code& ec, base::Error cause) const {
  // A server that only falls silent has not ended the exchange.
  if (answered_ || ec == beast::error::timeout || server_tls_ == nullptr ||
      !AskedForClientCertificate(server_tls_)) {
    return cause;
  }
  return AfterCertificateRequest("server", std::move(cause));
}

base::Error Exchange::ReadFailure(const error_code& ec, std::string_view during) const {
  if (ec == beast::error::timeout) return TimedOut(Call(), "", during);
  if (ec == bhttp::error::end_of_stream) {
    return base::Error("server closed the connection without an answer");
  }
  if (ec == bhttp::error::partial_message) {
    return base::Error("answer cut short: the server closed the connection");
  }
  if (ec == bhttp::error::header_limit) {
    return base::Error("answer header exceeds the " + std::to_string(kHeaderLimit) + "-byte limit");
  }
  // Only a chunk line or the trailer has to be held whole once the head is in.
  if (ec == bhttp::error::buffer_overflow) {
    return base::Error("answer trailer or chunk line exceeds the " + std::to_string(kHeaderLimit) +
                       "-byte limit");
  }
  if (ec.category() == bhttp::make_error_code(bhttp::error::bad_version).category()) {
    return base::Error("malformed HTTP response: " + ec.message());
  }
  return base::Error(std::string(during) + ": " + DescribeError(ec));
}

// A peer that closes without ceremony (TLS without close_notify, or a reset once it has answered,
// perhaps because it did not read our whole request) ends the answer as a close would.
bool ClosedByPeer(const error_code& ec, bool answered) {
  return ec == asio::error::eof || ec == ssl::error::stream_truncated ||
         (answered && ec == asio::error::connection_reset);
}

template <class Stream>
base::Status Exchange::ReadHead(Stream& stream, beast::flat_buffer& buffer, Parser& parser) {
  HeadReader reader;
  std::string strict;  // lines in the parser's form, not yet parsed
  std::size_t taken = 0;
  for (;;) {
    const auto data = buffer.data();
    const std::size_t used =
        reader.Take({static_cast<const char*>(data.data()), data.size()}, strict);
    buffer.consume(used);
    taken += used;
    if (taken + buffer.size() > kHeaderLimit) {
      return ReadFailure(bhttp::error::header_limit, "awaiting response headers");
    }
    error_code ec;
    if (!strict.empty()) strict.erase(0, parser.put(asio::buffer(strict), ec));
    if (ec && ec != bhttp::error::need_more) return ReadFailure(ec, "awaiting response headers");
    if (parser.is_header_done()) return {};
    stream.async_read_some(buffer.prepare(kReadSize), [&](error_code e, std::size_t n) {
      ec = e;
      buffer.commit(n);
      answered_ = answered_ || n > 0;
    });
    Wait();
    if (ClosedByPeer(ec, false)) {
      ec = taken + buffer.size() == 0 ? bhttp::error::end_of_stream : bhttp::error::partial_message;
    }
    if (ec) return Unanswered(ec, ReadFailure(ec, "awaiting response headers"));
  }
}

template <class Stream>
std::optional<base::Error> Exchange::ReadBody(Stream& stream, beast::flat_buffer& buffer,
                                              Parser& parser, std::string& body) {
  if (parser.is_done()) return std::nullopt;
  // The parser reads a chunk line or the trailer whole into the buffer: held to the header limit.
  buffer.max_size(kHeaderLimit);
  const auto encoding = parser.get()[bhttp::field::content_encoding];
  auto decoder = BodyDecoder::For({encoding.data(), encoding.size()}, limits_.max_body);
  if (!decoder.Ok()) return decoder.Failure();
  const auto outcome = [&]() -> std::optional<base::Error> {
    if (auto declared = parser.content_length(); declared) {
      if (auto fits = decoder.Value().Expect(*declared); !fits.Ok()) return fits.Failure();
    }
    std::array<char, kReadSize> chunk;
    while (!parser.is_done()) {
      parser.get().body().data = chunk.data();
      parser.get().body().size = chunk.size();
      error_code ec;
      bhttp::async_read(stream, buffer, parser, [&](error_code e, std::size_t) { ec = e; });
      Wait();
      if (ec == bhttp::error::need_buffer) ec = {};
      if (ClosedByPeer(ec, true)) parser.put_eof(ec);
      const std::size_t got = chunk.size() - parser.get().body().size;
      received_ += got;
      if (auto added = decoder.Value().Add({chunk.data(), got}); !added.Ok())
        return added.Failure();
      if (ec) return ReadFailure(ec, "reading response body");
    }
    if (auto finished = decoder.Value().Finish(); !finished.Ok()) return finished.Failure();
    return std::nullopt;
  }();
  body = std::move(decoder.Value().Body());
  return outcome;
}

template <class Stream>
base::Result<Response> Exchange::WriteAndRead(Stream& stream, std::string_view request, bool head) {
  if (trace_) TraceRequest(request);
  const Clock::time_point sent = trace_ ? Clock::now() : Clock::time_point();
  error_code ec;
  beast::get_lowest_layer(stream).expires_at(limits_.end);
  asio::async_write(stream, asio::buffer(request.data(), request.size()),
                    [&](error_code e, std::size_t) { ec = e; });
  Wait();
  if (ec == beast::error::timeout) return TimedOut(Call(), "", "sending the request");
  if (ec) return Unanswered(ec, base::Error("sending the request: " + DescribeError(ec)));

  beast::flat_buffer buffer;
  for (int interim = 0;; ++interim) {
    Parser parser;
    // The strict form of a head adds at most a CR a line; the head as sent is held to the limit.
    parser.header_limit(2 * kHeaderLimit);
    // The decoder holds the body to the cap (Beast 1.74 mistakes an unset limit for a zero one).
    parser.body_limit(std::numeric_limits<std::uint64_t>::max());
    if (head) parser.skip(true);
    if (auto read = ReadHead(stream, buffer, parser); !read.Ok()) return read.Failure();
    if (trace_) TraceAnswer(parser.get(), sent);
    const int status = parser.get().result_int();
    // An interim answer (100 Continue, say) precedes the real one.
    if (status / 100 == 1 && status != 101) {
      if (interim == kMaxInterim) {
        return base::Error("more than " + std::to_string(kMaxInterim) +
                           " interim (1xx) answers before the final one");
      }
      continue;
    }
    // From here the call has its answer: what goes wrong with the body belongs to the body.
    Response response;
    response.status = status;
    response.status_text = StatusText(status, parser.get().reason());
    for (const auto& field : parser.get()) {
      response.headers.push_back({std::string(field.name_string()), std::string(field.value())});
    }
    const Clock::time_point began = trace_ ? Clock::now() : Clock::time_point();
    response.body_error = ReadBody(stream, buffer, parser, response.body);
    if (trace_) {
      trace_->Line("answer body: " + std::to_string(received_) + " bytes as sent, " +
                   std::to_string(response.body.size()) + " decoded" +
                   (response.body_error
                        ? ", " + base::text::EscapeRemote(response.body_error->Text())
                        : "") +
                   base::Trace::Took(began));
    }
    return response;
  }
}

ssl::context& Exchange::Tls() {
  if (!tls_) {
    const Clock::time_point began = trace_ ? Clock::now() : Clock::time_point();
    StartLibrary();
    tls_.emplace(ssl::context::tls_client);
    SetUpClient(tls_->native_handle(), trust_);
    if (trace_) trace_->Line("tls set up" + base::Trace::Took(began));
  }
  return *tls_;
}

template <class Stream>
base::Result<Response> Exchange::ToServer(Stream& stream, const Route& route,
                                          std::string_view request, bool head) {
  if (!route.tls) return WriteAndRead(stream, request, head);
  ssl::stream<Stream> secure(std::move(stream), Tls());
  server_tls_ = secure.native_handle();
  if (auto shaken = Handshake(secure, route.server.host, "server"); !shaken.Ok()) {
    return shaken.Failure();
  }
  return WriteAndRead(secure, request, head);
}

template <class Stream>
base::Result<Response> Exchange::ThroughHttpProxy(Stream& stream, const Route& route,
                                                  std::string_view request, bool head) {
  if (route.tls) {
    if (auto tunneled = Tunnel(stream, route); !tunneled.Ok()) {
      return base::Error::Wrap("proxyconnect tcp", tunneled.Failure());
    }
  }
  return ToServer(stream, route, request, head);
}

base::Result<Response> Exchange::Run(const Route& route, std::string_view request, bool head) {
  if (Clock::now() >= limits_.end) return TimedOut(Call(), "", "connecting");
  if (!route.proxy) {
    if (auto dialed = Dial(route.server, Step(limits_.connect)); !dialed.Ok()) {
      return dialed.Failure();
    }
    return ToServer(tcp_, route, request, head);
  }
  // Reaching the server through a proxy is connecting: one bound covers the lookup (socks5), the
  // dial and the SOCKS exchange.
  const Bound connecting = Step(limits_.connect);
  Endpoint target = route.server;
  if (route.proxy_kind == ProxyKind::Socks5) {
    // Looked up before anything is sent, so a name that does not resolve reaches no proxy.
    auto addresses = Lookup(route.server, connecting);
    if (!addresses.Ok()) return addresses.Failure();
    target.host = addresses.Value().front().address().to_string();
  }
  const auto failed = [](const base::Error& cause) {
    return base::Error::Wrap("proxyconnect tcp", cause);
  };
  if (auto dialed = Dial(*route.proxy, connecting); !dialed.Ok()) return failed(dialed.Failure());
  switch (route.proxy_kind) {
    case ProxyKind::Http:
      return ThroughHttpProxy(tcp_, route, request, head);
    case ProxyKind::Https: {
      ssl::stream<beast::tcp_stream> proxy(std::move(tcp_), Tls());
      if (auto shaken = Handshake(proxy, route.proxy->host, "proxy"); !shaken.Ok()) {
        return failed(shaken.Failure());
      }
      return ThroughHttpProxy(proxy, route, request, head);
    }
    case ProxyKind::Socks5:
    case ProxyKind::Socks5h:
      break;
  }
  const Clock::time_point began = trace_ ? Clock::now() : Clock::time_point();
  const base::Status opened = Socks(route, target, connecting);
  if (trace_) {
    trace_->Line("socks5 CONNECT " + base::text::EscapeRemote(Authority(target)) +
                 (route.socks_credentials ? " with a username and password" : "") + ": " +
                 (opened.Ok() ? "granted" : "refused") + base::Trace::Took(began));
  }
  if (!opened.Ok()) return failed(opened.Failure());
  return ToServer(tcp_, route, request, head);
}

}  // namespace

base::Result<Response> RoundTrip(const Route& route, std::string_view request, bool head,
                                 const Limits& limits, const TrustPaths& trust,
                                 const base::Trace* trace) {
  try {
    Exchange exchange(limits, trust, trace);
    return exchange.Run(route, request, head);
  } catch (const std::exception& e) {
    return base::Error(std::string("internal error: ") + e.what());
  }
}

}  // namespace corvan::net
