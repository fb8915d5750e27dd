// Where names are looked up: the hosts file, resolv.conf and, for tests, name servers of their own.
#pragma once

#include <string>

namespace corvan::net {

// What a lookup reads. The program leaves the system's files; a test names files and name servers
// of its own, so that it needs neither root nor a namespace.
struct NameSources {
  // Read here, no further than its first 1 MiB; a missing or irregular file is an empty one.
  std::string hosts = "/etc/hosts";
  // Read by c-ares: name servers, search domains, options (timeout, attempts).
  std::string resolv_conf = "/etc/resolv.conf";
  // Name servers with ports in place of resolv.conf's, "127.0.0.1:5353,[::1]:5353"; empty: none.
  std::string servers;
};

}  // namespace corvan::net
