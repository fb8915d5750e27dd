/*
 * Joins dialing and exchange on one io_context and one end time, so both draw on the same overall
 * deadline.
 */
#include "net/transport.h"

#include <exception>
#include <string>

#include <boost/asio/io_context.hpp>

#include "net/exchange.h"

namespace corvan::net {

base::Result<Response> RoundTrip(const Route& route, std::string_view request, bool head,
                                 const Limits& limits, const TrustPaths& trust,
                                 const base::Trace* trace) {
  try {
    // Declared before the dialer built on it, so it is destroyed after it.
    boost::asio::io_context io;
    Dialer dialer(io, {limits.connect, limits.handshake, limits.end, limits.names}, trust, trace);
    return dialer.Reach(route, [&](auto& stream, SSL* server_tls) {
      return Exchange(io, stream, request, head, server_tls, {limits.end, limits.max_body}, trace);
    });
  } catch (const std::exception& e) {
    // Errors that Reach returns pass through unchanged; only a thrown exception gets this prefix.
    return base::Error(std::string("internal error: ") + e.what());
  }
}

}  // namespace corvan::net
