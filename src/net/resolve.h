// Name resolution as a static executable must do it: the hosts file read here, then c-ares, which
// reads resolv.conf and talks to the name servers on the caller's event loop, so no thread is ever
// left blocked in a lookup and the connect bound covers it.
#pragma once

#include <chrono>
#include <string>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/address.hpp>

#include "net/names.h"

namespace corvan::net {

struct Resolved {
  std::vector<boost::asio::ip::address> addresses;  // in the resolver's order, both families
  bool timed_out = false;                           // end came first
  std::string failure;      // why there are no addresses, e.g. "no such host"; empty otherwise
  bool unanswered = false;  // no name server answered, or one failed: asking later may do
  std::string from;         // when asked for and found: the hosts file's path or "DNS"
};

// Looks host up in the hosts file, then in DNS, running io until the lookup is over and never past
// end. "localhost" and the names under it are ::1 and 127.0.0.1 without asking either (RFC 6761);
// a name with a final dot is looked up with no search domain appended. When no name server
// answered, failure names those asked and where they came from. say_where asks for
// Resolved::from.
Resolved Resolve(boost::asio::io_context& io, const std::string& host,
                 std::chrono::steady_clock::time_point end, const NameSources& sources,
                 bool say_where = false);

}  // namespace corvan::net
