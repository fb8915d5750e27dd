/*
 * Runs tinyproxy, microsocks and stunnel on loopback, so that a client can be tried through HTTP,
 * SOCKS and TLS proxies. Each class hands its Daemon base a function that turns a port into a
 * command line, writing a configuration file first where the program reads one. LockedProxies
 * combines the three, with passwords on the HTTP and SOCKS ones; its stunnel adds TLS and passes
 * everything on to its tinyproxy.
 */
#include <unistd.h>

#include <initializer_list>

#include "tests/standin/daemon.h"

namespace corvan::standin {

namespace {

// Runs as the current user: as root tinyproxy would otherwise complain and keep root anyway, and
// naming the user outright keeps the log file writable under any account.
std::string TinyproxyConfig(uint16_t port, const std::string& log_file, const std::string& user,
                            const std::string& password) {
  std::string c = "User " + std::to_string(getuid()) + "\nGroup " + std::to_string(getgid()) +
                  "\nListen 127.0.0.1\nPort " + std::to_string(port) +
                  "\nTimeout 60\nMaxClients 100\nLogFile \"" + log_file + "\"\nLogLevel Info\n";
  // No ConnectPort line: CONNECT is then allowed to every port, the tests' ephemeral ones too.
  if (!user.empty()) c += "BasicAuth " + user + " " + password + "\n";
  return c;
}

}  // namespace

// The function captures copies, so it does not depend on the constructor's arguments. -d keeps
// tinyproxy in the foreground, as a child process that can be watched and stopped.
Tinyproxy::Tinyproxy(const std::string& dir, const std::string& user, const std::string& password,
                     const std::string& hosts)
    : Daemon({dir, "tinyproxy",
              [=](uint16_t port) {
                const std::string conf = dir + "/tinyproxy.conf";
                WriteFile(conf, TinyproxyConfig(port, dir + "/tinyproxy.log", user, password));
                return std::vector<std::string>{"tinyproxy", "-d", "-c", conf};
              },
              hosts, dir + "/tinyproxy.log"}) {}

std::string Tinyproxy::Url() const { return "http://127.0.0.1:" + std::to_string(Port()); }

// Everything goes on the command line, so there is no configuration file. An empty user leaves out
// the password as well, and the proxy is open.
Microsocks::Microsocks(const std::string& dir, const std::string& user, const std::string& password,
                       const std::string& hosts)
    : Daemon({dir, "microsocks",
              [=](uint16_t port) {
                std::vector<std::string> args = {"microsocks", "-i", "127.0.0.1", "-p",
                                                 std::to_string(port)};
                if (!user.empty()) args.insert(args.end(), {"-u", user, "-P", password});
                return args;
              },
              hosts}) {}

std::string Microsocks::Url(const std::string& scheme, const std::string& userinfo) const {
  return scheme + "://" + (userinfo.empty() ? "" : userinfo + "@") +
         "127.0.0.1:" + std::to_string(Port());
}

// Ends TLS with the given certificate and forwards the plain bytes to forward_to on loopback,
// whatever protocol they carry.
Stunnel::Stunnel(const std::string& dir, const std::string& cert_file, const std::string& key_file,
                 uint16_t forward_to)
    : Daemon({dir, "stunnel",
              [=](uint16_t port) {
                const std::string conf = dir + "/stunnel.conf";
                // In the foreground it logs to standard error; no pid file, no other user.
                WriteFile(conf,
                          "foreground = yes\npid =\ndebug = info\n[proxy]\naccept = 127.0.0.1:" +
                              std::to_string(port) +
                              "\nconnect = 127.0.0.1:" + std::to_string(forward_to) +
                              "\ncert = " + cert_file + "\nkey = " + key_file + "\n");
                return std::vector<std::string>{"stunnel4", conf};
              },
              ""}) {}

// https needs http's port, so http has to be constructed first; members follow their order in the
// class, not the order here. Each proxy gets a directory of its own.
LockedProxies::LockedProxies(const std::string& dir, const TlsFiles& tls, const std::string& hosts)
    : http(dir + "/tinyproxy", "courier", "letmein", hosts),
      https(dir + "/stunnel", tls.cert_file, tls.key_file, http.Port()),
      socks(dir + "/microsocks", "courier", "s0cks-pass", hosts) {}

// The first failure in the order listed, or "" when there is none. tinyproxy comes ahead of the
// stunnel that depends on it.
std::string LockedProxies::Failure() const {
  for (const Daemon* proxy : std::initializer_list<const Daemon*>{&http, &https, &socks}) {
    if (!proxy->Failure().empty()) return proxy->Failure();
  }
  return "";
}

}  // namespace corvan::standin
