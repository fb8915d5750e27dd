// The http(s) proxy's answer to CONNECT, read off any stream: TCP, TLS to an https proxy, or an
// in-memory one in a test.
#pragma once

#include <cstddef>
#include <string>
#include <utility>

#include <boost/asio/io_context.hpp>
#include <boost/beast/core/error.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/system/error_code.hpp>

#include "base/error.h"
#include "base/trace.h"
#include "net/step.h"

namespace corvan::net {

// Why the CONNECT exchange for target ("host:port") failed with ec, within bound.
inline base::Error TunnelFailure(const boost::system::error_code& ec, const Bound& bound,
                                 const std::string& target) {
  if (ec == boost::beast::error::timeout) {
    return Passing(TimedOut(bound, "awaiting the proxy's answer", "awaiting the proxy's answer"));
  }
  if (ec == boost::beast::http::error::end_of_stream)
    return Passing(base::Error("proxy closed the connection without an answer"));
  return Passing(base::Error("CONNECT " + target + ": " + DescribeError(ec)));
}

// Reads the head of the proxy's answer to CONNECT for target off stream, whose operations run on
// io and end when bound does: nothing for a 2xx answer, whose head step traces when trace is not
// null, else why the tunnel did not open.
template <class Stream>
base::Status ReadConnectAnswer(boost::asio::io_context& io, Stream& stream,
                               const std::string& target, const Bound& bound,
                               const base::TracedStep& step, const base::Trace* trace) {
  namespace bhttp = boost::beast::http;
  boost::system::error_code ec;
  boost::beast::flat_buffer buffer;
  bhttp::response_parser<bhttp::empty_body> parser;
  parser.header_limit(kHeaderLimit);
  parser.skip(true);  // an answer to CONNECT has no body: the tunnel follows its header
  bhttp::async_read_header(stream, buffer, parser,
                           [&](boost::system::error_code e, std::size_t) { ec = e; });
  io.restart();
  io.run();
  if (ec) return TunnelFailure(ec, bound, target);
  const auto& answer = parser.get();
  if (trace) TraceAnswer(step, *trace, answer);
  if (const unsigned status = answer.result_int(); status / 100 != 2) {
    base::Error refused(
        StatusText(static_cast<int>(status), {answer.reason().data(), answer.reason().size()}));
    // The proxy's own gateway faults: it could not reach the server, or was too busy to try.
    const bool gateway = status == 502 || status == 503 || status == 504;
    return gateway ? Passing(std::move(refused)) : refused;
  }
  return {};
}

}  // namespace corvan::net
