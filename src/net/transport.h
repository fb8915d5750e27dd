// One request on a fresh connection: the dialer reaches the server (through a proxy when one is
// set, over TLS for https), and the exchange runs on the stream it yields, each step bounded in
// time. This unit and the ones it uses are the ones that touch the network, Asio, Beast and
// OpenSSL's TLS.
#pragma once

#include <chrono>
#include <cstddef>
#include <string_view>

#include "base/error.h"
#include "base/trace.h"
#include "net/dial.h"
#include "net/http.h"

namespace corvan::net {

struct Limits {
  std::chrono::milliseconds connect{0};
  std::chrono::milliseconds handshake{0};
  // The end of the whole call.
  std::chrono::steady_clock::time_point end;
  std::size_t max_body = 0;
  NameSources names;  // what each lookup reads
};

// Sends request (the complete bytes) along route and reads one answer, trusting the authorities of
// trust for TLS, and tells each step to trace when it is not null. A HEAD request has an answer
// without a body whatever its headers say.
base::Result<Response> RoundTrip(const Route& route, std::string_view request, bool head,
                                 const Limits& limits, const TrustPaths& trust,
                                 const base::Trace* trace);

}  // namespace corvan::net
