#include <unistd.h>

#include <fstream>
#include <optional>

#include "tests/standin/daemon.h"
#include "tests/standin/standin.h"

namespace corvan::standin {

struct Tinyproxy::Impl {
  std::string user;
  std::string password;
  std::string logFile;
  std::optional<Daemon> daemon;

  // Runs as the current user: as root tinyproxy would otherwise complain and keep root anyway, and
  // naming the user outright keeps the log file writable under any account.
  std::string Config(uint16_t port) const {
    std::string c = "User " + std::to_string(getuid()) + "\nGroup " + std::to_string(getgid()) +
                    "\nListen 127.0.0.1\nPort " + std::to_string(port) +
                    "\nTimeout 60\nMaxClients 100\nLogFile \"" + logFile + "\"\nLogLevel Info\n";
    // No ConnectPort line: CONNECT is then allowed to every port, the tests' ephemeral ones too.
    if (!user.empty()) c += "BasicAuth " + user + " " + password + "\n";
    return c;
  }
};

Tinyproxy::Tinyproxy(std::string dir, std::string user, std::string password)
    : impl_(std::make_unique<Impl>()) {
  impl_->logFile = dir + "/tinyproxy.log";
  impl_->user = std::move(user);
  impl_->password = std::move(password);
  const std::string conf = dir + "/tinyproxy.conf";
  impl_->daemon.emplace("tinyproxy", dir + "/tinyproxy.out", [this, conf](uint16_t port) {
    std::ofstream out(conf, std::ios::trunc);
    out << impl_->Config(port);
    return out ? std::vector<std::string>{"tinyproxy", "-d", "-c", conf}
               : std::vector<std::string>{};
  });
}

Tinyproxy::~Tinyproxy() = default;

const std::string& Tinyproxy::error() const { return impl_->daemon->error(); }

uint16_t Tinyproxy::port() const { return impl_->daemon->port(); }

std::string Tinyproxy::url() const { return "http://127.0.0.1:" + std::to_string(port()); }

std::string Tinyproxy::log() const { return ReadFile(impl_->logFile); }

}  // namespace corvan::standin
