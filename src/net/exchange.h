// One exchange on a stream that reaches the server: the request written, the answer's head and body
// read within the call's end, with their limits and their error texts. Any stream does: TCP, TLS
// over TCP or inside a tunnel, or an in-memory one in a test.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include <openssl/ssl.h>
#include <boost/asio/io_context.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/error.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/stream_traits.hpp>
#include <boost/beast/http/buffer_body.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/read.hpp>

#include "base/error.h"
#include "base/trace.h"
#include "net/decoding.h"
#include "net/head.h"
#include "net/http.h"
#include "net/step.h"
#include "net/tls.h"

namespace corvan::net {

struct ExchangeLimits {
  std::chrono::steady_clock::time_point end;  // of the whole call
  std::size_t max_body = 0;
};

// Writes request (its complete bytes) on stream, whose operations run on io, and reads one answer;
// a HEAD request has an answer without a body whatever its headers say. server_tls is the TLS
// session with the server, if any: a failure before the answer is named for what it most likely is
// when the server asked for a client certificate. Each step is told to trace when it is not null.
template <class Stream>
base::Result<Response> Exchange(boost::asio::io_context& io, Stream& stream,
                                std::string_view request, bool head, SSL* server_tls,
                                const ExchangeLimits& limits, const base::Trace* trace);

namespace exchange {

// A server may send this many interim answers (100 Continue, 103 Early Hints) before the real one.
inline constexpr int kMaxInterim = 5;
// What one read asks of the stream.
inline constexpr std::size_t kReadSize = 16 * 1024;

using Parser = boost::beast::http::response_parser<boost::beast::http::buffer_body>;

// The error text of a read that failed with ec; during says what the exchange was doing.
base::Error ReadFailure(const boost::system::error_code& ec, std::string_view during);

// A peer that closes without ceremony (TLS without close_notify, or a reset once it has answered,
// perhaps because it did not read our whole request) ends the answer as a close would.
bool ClosedByPeer(const boost::system::error_code& ec, bool answered);

// Ends the body at the peer's close, which ec tells of: ec becomes what that leaves (nothing when
// the body runs to the close), a reset that cuts the body short staying a reset.
void EndAtClose(Parser& parser, boost::system::error_code& ec);

// The answer as the caller gets it, its body still to read.
Response Answer(const Parser& parser);

// The trace's line of the body that was read.
std::string BodyLine(std::size_t received, const Response& response);

template <class Stream>
class Run {
 public:
  Run(boost::asio::io_context& io, Stream& stream, SSL* server_tls, const ExchangeLimits& limits,
      const base::Trace* trace)
      : io_(io), stream_(stream), server_tls_(server_tls), limits_(limits), trace_(trace) {}

  base::Result<Response> WriteAndRead(std::string_view request, bool head);

 private:
  // Runs the one operation just started until it ends or the call's end comes; then it is
  // abandoned (the stream closed) and ec becomes a timeout.
  void Wait(boost::system::error_code& ec);
  // Reads the status line and headers into parser, leaving what follows them in buffer.
  base::Status ReadHead(boost::beast::flat_buffer& buffer, Parser& parser);
  // Reads the body into body, decoded, and says why it is not whole, if it is not.
  std::optional<base::Error> ReadBody(boost::beast::flat_buffer& buffer, Parser& parser,
                                      std::string& body);
  // cause, of a failure ec before the answer's head was in: named as what it most likely is when
  // the server asked for a client certificate and then ended the exchange, else as getting as far
  // as reach.
  base::Error Unanswered(const boost::system::error_code& ec, base::Error cause,
                         base::Reach reach) const;

  boost::asio::io_context& io_;
  Stream& stream_;
  SSL* server_tls_;
  ExchangeLimits limits_;
  const base::Trace* trace_;
  std::size_t received_ = 0;  // the answer body's bytes as sent, before decoding
  bool answered_ = false;     // a byte of the answer has come
};

template <class Stream>
void Run<Stream>::Wait(boost::system::error_code& ec) {
  io_.restart();
  io_.run_until(limits_.end);
  if (io_.stopped()) return;
  boost::beast::get_lowest_layer(stream_).close();
  io_.run();
  ec = boost::beast::error::timeout;
}

template <class Stream>
base::Error Run<Stream>::Unanswered(const boost::system::error_code& ec, base::Error cause,
                                    base::Reach reach) const {
  // A server that only falls silent has not ended the exchange.
  if (answered_ || ec == boost::beast::error::timeout || server_tls_ == nullptr ||
      !AskedForClientCertificate(server_tls_)) {
    return std::move(cause).Reached(reach);
  }
  return AfterCertificateRequest("server", std::move(cause));
}

template <class Stream>
base::Status Run<Stream>::ReadHead(boost::beast::flat_buffer& buffer, Parser& parser) {
  namespace bhttp = boost::beast::http;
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
    boost::system::error_code ec;
    if (!strict.empty()) strict.erase(0, parser.put(boost::asio::buffer(strict), ec));
    if (ec && ec != bhttp::error::need_more) return ReadFailure(ec, "awaiting response headers");
    if (parser.is_header_done()) return {};
    stream_.async_read_some(buffer.prepare(kReadSize),
                            [&](boost::system::error_code e, std::size_t n) {
                              ec = e;
                              buffer.commit(n);
                              answered_ = answered_ || n > 0;
                            });
    Wait(ec);
    if (ClosedByPeer(ec, false)) {
      ec = taken + buffer.size() == 0 ? bhttp::error::end_of_stream : bhttp::error::partial_message;
    }
    if (ec) {
      return Unanswered(ec, ReadFailure(ec, "awaiting response headers"), base::Reach::kWritten);
    }
  }
}

template <class Stream>
std::optional<base::Error> Run<Stream>::ReadBody(boost::beast::flat_buffer& buffer, Parser& parser,
                                                 std::string& body) {
  namespace bhttp = boost::beast::http;
  if (parser.is_done()) return std::nullopt;
  // The parser reads a chunk line or the trailer whole into the buffer: held to the header limit.
  buffer.max_size(kHeaderLimit);
  const auto encoding = parser.get()[bhttp::field::content_encoding];
  auto decoder = BodyDecoder::For({encoding.data(), encoding.size()}, limits_.max_body);
  if (!decoder.Ok()) return decoder.Failure();
  auto outcome = [&]() -> std::optional<base::Error> {
    if (auto declared = parser.content_length(); declared) {
      if (auto fits = decoder.Value().Expect(*declared); !fits.Ok()) return fits.Failure();
    }
    // On the heap, not the stack: the calls below it would otherwise run on stack pages of their
    // own, and only the bytes a read brings are touched here.
    const auto chunk = std::make_unique_for_overwrite<char[]>(kReadSize);
    while (!parser.is_done()) {
      parser.get().body().data = chunk.get();
      parser.get().body().size = kReadSize;
      boost::system::error_code ec;
      bhttp::async_read(stream_, buffer, parser,
                        [&](boost::system::error_code e, std::size_t) { ec = e; });
      Wait(ec);
      if (ec == bhttp::error::need_buffer) ec = {};
      if (ClosedByPeer(ec, true)) EndAtClose(parser, ec);
      const std::size_t got = kReadSize - parser.get().body().size;
      received_ += got;
      if (auto added = decoder.Value().Add({chunk.get(), got}); !added.Ok()) {
        return added.Failure();
      }
      if (ec) return ReadFailure(ec, "reading response body");
    }
    if (auto finished = decoder.Value().Finish(); !finished.Ok()) return finished.Failure();
    return std::nullopt;
  }();
  body = std::move(decoder.Value().Body());
  return outcome;
}

template <class Stream>
base::Result<Response> Run<Stream>::WriteAndRead(std::string_view request, bool head) {
  if (trace_) TraceRequest(*trace_, request);
  const base::TracedStep sent(trace_);
  boost::system::error_code ec;
  boost::asio::async_write(stream_, boost::asio::buffer(request.data(), request.size()),
                           [&](boost::system::error_code e, std::size_t) { ec = e; });
  Wait(ec);
  if (ec == boost::beast::error::timeout) {
    return ReadFailure(ec, "sending the request").Reached(base::Reach::kNotReached);
  }
  if (ec) {
    return Unanswered(ec, base::Error("sending the request: " + DescribeError(ec)),
                      base::Reach::kNotReached);
  }
  // From here a lost answer leaves open whether the server acted on the request.
  if (trace_) trace_->Line("request written in full");

  boost::beast::flat_buffer buffer;
  for (int interim = 0;; ++interim) {
    Parser parser;
    // The strict form of a head adds at most a CR a line; the head as sent is held to the limit.
    parser.header_limit(2 * kHeaderLimit);
    // The decoder holds the body to the cap (Beast 1.74 mistakes an unset limit for a zero one).
    parser.body_limit(std::numeric_limits<std::uint64_t>::max());
    if (head) parser.skip(true);
    if (auto read = ReadHead(buffer, parser); !read.Ok()) return read.Failure();
    if (trace_) TraceAnswer(sent, *trace_, parser.get());
    const int status = static_cast<int>(parser.get().result_int());
    // An interim answer (100 Continue, say) precedes the real one.
    if (status / 100 == 1 && status != 101) {
      if (interim == kMaxInterim) {
        return base::Error("more than " + std::to_string(kMaxInterim) +
                           " interim (1xx) answers before the final one");
      }
      continue;
    }
    // From here the call has its answer: what goes wrong with the body belongs to the body.
    Response response = Answer(parser);
    const base::TracedStep body(trace_);
    response.body_error = ReadBody(buffer, parser, response.body);
    body.Done([&] { return BodyLine(received_, response); });
    return response;
  }
}

}  // namespace exchange

template <class Stream>
base::Result<Response> Exchange(boost::asio::io_context& io, Stream& stream,
                                std::string_view request, bool head, SSL* server_tls,
                                const ExchangeLimits& limits, const base::Trace* trace) {
  return exchange::Run<Stream>(io, stream, server_tls, limits, trace).WriteAndRead(request, head);
}

}  // namespace corvan::net
