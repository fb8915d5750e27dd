/*
 * Holds the parts of an exchange that do not depend on the stream type: error texts, the treatment
 * of a peer's close, and the copy of the parsed head. While a body is read, Run asks ClosedByPeer
 * first, lets EndAtClose settle what the close means, and gives ReadFailure only the error that
 * remains.
 */
#include "net/exchange.h"

#include <boost/asio/error.hpp>
#include <boost/asio/ssl/error.hpp>

#include "base/quote.h"

namespace corvan::net::exchange {

namespace asio = boost::asio;
namespace bhttp = boost::beast::http;
using boost::system::error_code;

base::Error ReadFailure(const error_code& ec, std::string_view during) {
  if (ec == boost::beast::error::timeout) return base::Error("timeout " + std::string(during));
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
  // bad_version serves only to name Beast's HTTP error category, so the specific codes must be
  // tested above this line.
  if (ec.category() == bhttp::make_error_code(bhttp::error::bad_version).category()) {
    return base::Error("malformed HTTP response: " + ec.message());
  }
  return base::Error(std::string(during) + ": " + DescribeError(ec));
}

bool ClosedByPeer(const error_code& ec, bool answered) {
  return ec == asio::error::eof || ec == asio::ssl::error::stream_truncated ||
         (answered && ec == asio::error::connection_reset);
}

void EndAtClose(Parser& parser, error_code& ec) {
  const error_code closed = ec;
  // put_eof overwrites ec: it clears it for a body that runs to the close, but sets
  // partial_message when, say, 60 of 100 declared bytes came.
  parser.put_eof(ec);
  if (ec && closed == asio::error::connection_reset) ec = closed;
}

Response Answer(const Parser& parser) {
  const auto& head = parser.get();
  Response response;
  response.status = static_cast<int>(head.result_int());
  response.status_text = StatusText(response.status, {head.reason().data(), head.reason().size()});
  // Names and values are copied, so the response outlives the parser; a repeated header keeps one
  // entry for each occurrence.
  for (const auto& field : head) {
    response.headers.push_back({std::string(field.name_string()), std::string(field.value())});
  }
  return response;
}

std::string BodyLine(std::size_t received, const Response& response) {
  return "answer body: " + std::to_string(received) + " bytes as sent, " +
         std::to_string(response.body.size()) + " decoded" +
         (response.body_error ? ", " + base::text::EscapeRemote(response.body_error->Text()) : "");
}

}  // namespace corvan::net::exchange
