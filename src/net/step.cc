/*
 * Settles the deadline of a network step and words its outcome for error texts and the trace.
 * StepBound and TimedOut work as a pair: the Bound that the first returns tells the second,
 * through own, whose time ran out. Nothing is kept between calls. What the peer sent goes through
 * EscapeRemote on its way into the trace.
 */
#include "net/step.h"

#include <openssl/err.h>

#include <utility>
#include <vector>

#include <boost/asio/error.hpp>
#include <boost/asio/ssl/error.hpp>
#include <boost/beast/http/status.hpp>

#include "base/ascii.h"
#include "base/quote.h"
#include "net/http.h"
#include "net/request.h"

namespace corvan::net {
namespace {

namespace asio = boost::asio;
namespace bhttp = boost::beast::http;
using std::chrono::milliseconds;

// Whole seconds are shown as such and anything else in milliseconds, so no precision is lost:
// 10000 gives "10s", 1500 gives "1500ms".
std::string FormatLimit(milliseconds limit) {
  if (limit.count() % 1000 == 0) return std::to_string(limit.count() / 1000) + "s";
  return std::to_string(limit.count()) + "ms";
}

}  // namespace

Bound StepBound(milliseconds limit, std::chrono::steady_clock::time_point end) {
  const auto own = std::chrono::steady_clock::now() + limit;
  // A tie goes to the call's end. With a limit of 10s and 4s left, the result is {end, 0}, and the
  // zero makes TimedOut blame the whole call.
  if (own < end) return {own, limit};
  return {end, milliseconds(0)};
}

base::Error TimedOut(const Bound& bound, std::string_view own_step, std::string_view during) {
  if (bound.own.count() > 0) {
    return base::Error(std::string(own_step) + ": timed out after " + FormatLimit(bound.own));
  }
  return base::Error("timeout " + std::string(during));
}

std::string DescribeError(const boost::system::error_code& ec) {
  // The peer dropped the connection without TLS's closing alert.
  if (ec == asio::ssl::error::stream_truncated) return "connection closed by the peer";
  if (ec.category() == asio::error::get_ssl_category()) {
    const char* reason = ERR_reason_error_string(static_cast<unsigned long>(ec.value()));
    // OpenSSL returns null for a code it has no text for; the category's own message then serves.
    if (reason != nullptr) return reason;
  }
  return base::text::LowerFirst(ec.message());
}

// Beast already gives the standard phrase when the server sent none, and a placeholder for a code
// it does not know, which is left out.
base::Error Passing(base::Error cause) {
  return std::move(cause).Reached(base::Reach::kNotReached);
}

std::string StatusText(int code, std::string_view reason) {
  std::string text = std::to_string(code);
  // Comparing with Beast's own placeholder lets a code such as 299 come out as just "299".
  const auto unknown = bhttp::obsolete_reason(bhttp::status::unknown);
  if (reason.empty() || reason == std::string_view(unknown.data(), unknown.size())) return text;
  return text + " " + std::string(reason);
}

base::Error AfterCertificateRequest(std::string_view role, base::Error cause) {
  return base::Error::Wrap("the " + std::string(role) +
                               " asked for a client certificate, which corvan-send does not send",
                           std::move(cause));
}

void TraceRequest(const base::Trace& trace, std::string_view request) {
  const ShownRequest shown = Show(request);
  // A redirect's target came from the server.
  for (const std::string& line : shown.head) trace.Line("> " + base::text::EscapeRemote(line));
  // Only the body's size is traced, not its content.
  if (shown.body > 0) trace.Line("> (body: " + std::to_string(shown.body) + " bytes)");
}

void TraceAnswer(const base::TracedStep& step, const base::Trace& trace,
                 const bhttp::response_header<>& answer) {
  // Beast holds the version as major times ten plus minor, so 11 prints as "1.1".
  step.Done([&] {
    return "< HTTP/" + std::to_string(answer.version() / 10) + "." +
           std::to_string(answer.version() % 10) + " " +
           base::text::EscapeRemote(StatusText(static_cast<int>(answer.result_int()),
                                               {answer.reason().data(), answer.reason().size()}));
  });
  for (const auto& field : answer) {
    const Header header{std::string(field.name_string()), std::string(field.value())};
    // Escaping comes last, so it covers the name as well as the value.
    trace.Line("< " + base::text::EscapeRemote(header.name + ": " + ShownValue(header)));
  }
}

}  // namespace corvan::net
