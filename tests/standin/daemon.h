// Server programs (nginx, the proxies, a TLS terminator, the stand-in tool) run for a test on a
// free loopback port and stopped with it, optionally in a private mount namespace with names of the
// test's own.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "tests/standin/standin.h"

namespace corvan::standin {

// The command that runs argv in a private mount namespace (as root) whose /etc/hosts holds hosts
// and whose /etc/resolv.conf names only nameserver, a loopback address, and the search domains
// given: a name it does not list can only be asked of that address, and no query leaves the
// machine. The files go to dir.
std::vector<std::string> InPrivateNames(const std::string& dir, const std::string& hosts,
                                        const std::string& nameserver,
                                        const std::vector<std::string>& argv,
                                        const std::string& search = "");

// A line for such a hosts file: "127.0.0.1 localhost" and each name given.
std::string LoopbackHosts(const std::vector<std::string>& names);

class Daemon {
 public:
  struct Launch {
    std::string dir;   // where the daemon's files and its output go
    std::string name;  // for messages and file names: "tinyproxy"
    // Its command line for port; writes whatever configuration it needs. Called again with a
    // fresh port when the first was taken.
    std::function<std::vector<std::string>(uint16_t port)> command;
    // Not empty: it runs with this /etc/hosts (InPrivateNames, nameserver 127.0.0.1).
    std::string hosts;
    // The file it logs to, when not to standard output or error.
    std::string log_file;
  };

  explicit Daemon(Launch how);
  ~Daemon();  // SIGTERM, then SIGKILL if it lingers
  Daemon(const Daemon&) = delete;
  Daemon& operator=(const Daemon&) = delete;

  // Why it did not start (not installed, exited, never accepted), or "" when it runs.
  const std::string& Failure() const { return error_; }
  uint16_t Port() const { return port_; }
  // What it logged so far: its log file, or what it wrote on standard output and error.
  std::string Log() const;

  // Stops it, as a restart does; Restart starts it again on the same port, and says why it did
  // not start, or "".
  void Stop();
  std::string Restart();

 private:
  // On port, or on a free one when it is 0.
  std::string Start(uint16_t port = 0);

  Launch launch_;
  std::string out_file_;
  int pid_ = -1;
  uint16_t port_ = 0;
  std::string error_;
};

// A path's whole content, or "" when it cannot be read.
std::string ReadFile(const std::string& path);

// Removes path, then creates it anew for writing with mode, refusing to follow a link or to open a
// file that appeared in between: a link planted there cannot redirect the write. A descriptor, or
// -1 with errno set.
int CreateAnew(const std::string& path, mode_t mode);

// Writes content to path, replacing what was there; false when that failed.
bool WriteFile(const std::string& path, const std::string& content);
// The same in a file made by CreateAnew, for the files of a directory others might have prepared.
bool WriteFileAnew(const std::string& path, const std::string& content);

// The daemons the tests run, each a Daemon with its configuration. With hosts, the proxies resolve
// names from that hosts file alone.

// A real tinyproxy on a free loopback port. With a user, it demands basic authorisation with that
// user and password.
class Tinyproxy : public Daemon {
 public:
  explicit Tinyproxy(const std::string& dir, const std::string& user = "",
                     const std::string& password = "", const std::string& hosts = "");
  std::string Url() const;  // "http://127.0.0.1:PORT"
};

// A real microsocks (SOCKS5) on a free loopback port. With a user, it demands username/password
// authentication. It logs a line for each connection it opens:
// "client[N] 127.0.0.1: connected to HOST:PORT".
class Microsocks : public Daemon {
 public:
  explicit Microsocks(const std::string& dir, const std::string& user = "",
                      const std::string& password = "", const std::string& hosts = "");
  // "socks5h://[user:password@]127.0.0.1:PORT" with the scheme given.
  std::string Url(const std::string& scheme, const std::string& userinfo = "") const;
};

// A real stunnel on a free loopback port: TLS with the given certificate, then plain TCP on to
// 127.0.0.1:forward_to.
class Stunnel : public Daemon {
 public:
  Stunnel(const std::string& dir, const std::string& cert_file, const std::string& key_file,
          uint16_t forward_to);
};

// A proxy of each kind a user meets, each asking for credentials and knowing the names in hosts
// alone: tinyproxy (courier:letmein), stunnel in front of it with the certificate tls (an
// https:// proxy with the same credentials), and microsocks (courier:s0cks-pass). Under dir.
struct LockedProxies {
  LockedProxies(const std::string& dir, const TlsFiles& tls, const std::string& hosts);
  std::string Failure() const;  // the first proxy's that failed to start, or ""

  Tinyproxy http;
  Stunnel https;
  Microsocks socks;
};

}  // namespace corvan::standin
