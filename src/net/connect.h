// The connection step as standard clients take it ("Happy Eyeballs", RFC 8305): every address of
// the name is tried, families alternating, a new attempt starting whenever the last one has had a
// while without an answer, so that an unreachable first address costs a fraction of a second.
#pragma once

#include <chrono>
#include <string>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/system/error_code.hpp>

#include "base/trace.h"

namespace corvan::net {

// How long an attempt has alone before the next address is tried alongside it.
inline constexpr std::chrono::milliseconds kAttemptDelay{250};

// The order of the attempts: the resolver's, with the families alternating from the first
// address's family on.
std::vector<boost::asio::ip::tcp::endpoint> AttemptOrder(
    const std::vector<boost::asio::ip::tcp::endpoint>& endpoints);

// An address and port as messages show them: "127.0.0.1:443", "[::1]:443".
std::string Describe(const boost::asio::ip::tcp::endpoint& endpoint);

struct Connected {
  boost::asio::ip::tcp::socket socket;  // open and set to TCP_NODELAY when connected
  boost::asio::ip::tcp::endpoint at;    // where it connected, else the last attempt to fail
  // Empty when connected; beast's timeout when end came first; else the last attempt's failure.
  boost::system::error_code error;
};

// Connects to the first of endpoints to answer, closing the other attempts; a refused attempt moves
// on to the next address at once. Runs io until the step is over, and never past end. Each
// attempt's start and outcome go to trace when it is not null.
Connected ConnectFirst(boost::asio::io_context& io,
                       const std::vector<boost::asio::ip::tcp::endpoint>& endpoints,
                       std::chrono::steady_clock::time_point end,
                       std::chrono::milliseconds attempt_delay = kAttemptDelay,
                       const base::Trace* trace = nullptr);

}  // namespace corvan::net
