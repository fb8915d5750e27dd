// What reaching the server and the exchange on its connection both say of their steps: failures as
// error texts show them, and requests and answers as the trace shows them.
#pragma once

#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>

#include <boost/beast/http/message.hpp>
#include <boost/system/error_code.hpp>

#include "base/error.h"
#include "base/trace.h"

namespace corvan::net {

// An answer head (the status line and headers) larger than this is refused, from a server and from
// a proxy alike.
inline constexpr std::size_t kHeaderLimit = 64 * 1024;

// When a step must end: its own limit (connecting, the handshake) or the end of the whole call,
// whichever comes first.
struct Bound {
  std::chrono::steady_clock::time_point end;
  std::chrono::milliseconds own{0};  // the step's own limit when that is what ends it, else zero
};

// The step's bound when it may take limit from now, within the call's end.
Bound StepBound(std::chrono::milliseconds limit, std::chrono::steady_clock::time_point end);

// A step that ran out of time: "<own_step>: timed out after 10s" when its own limit ended it, else
// "timeout <during>", during saying what the call was doing when its end came.
base::Error TimedOut(const Bound& bound, std::string_view own_step, std::string_view during);

// cause, a passing fault met before any byte of the request was written.
base::Error Passing(base::Error cause);

// A failure as error texts show it: OpenSSL's reason without its library's name, else the system's
// own words.
std::string DescribeError(const boost::system::error_code& ec);

// "404 Not Found": the code and the reason phrase the peer sent, or the standard one when it sent
// none, or the code alone for a code without one.
std::string StatusText(int code, std::string_view reason);

// cause, after the peer in role ("server" or "proxy") asked for a client certificate: the likely
// reason it ended the exchange.
base::Error AfterCertificateRequest(std::string_view role, base::Error cause);

// The trace's lines of a request going out (its complete bytes) and of an answer's head coming in,
// the first line of the answer ending with how long since the step began.
void TraceRequest(const base::Trace& trace, std::string_view request);
void TraceAnswer(const base::TracedStep& step, const base::Trace& trace,
                 const boost::beast::http::response_header<>& answer);

}  // namespace corvan::net
