#include <unistd.h>

#include <fstream>

#include "tests/standin/daemon.h"
#include "tests/standin/standin.h"

namespace corvan::standin {

struct Tinyproxy::Impl {
  std::string log_file;
  Daemon daemon;
};

namespace {

// Runs as the current user: as root tinyproxy would otherwise complain and keep root anyway, and
// naming the user outright keeps the log file writable under any account.
std::string Config(uint16_t port, const std::string& log_file, const std::string& user,
                   const std::string& password) {
  std::string c = "User " + std::to_string(getuid()) + "\nGroup " + std::to_string(getgid()) +
                  "\nListen 127.0.0.1\nPort " + std::to_string(port) +
                  "\nTimeout 60\nMaxClients 100\nLogFile \"" + log_file + "\"\nLogLevel Info\n";
  // No ConnectPort line: CONNECT is then allowed to every port, the tests' ephemeral ones too.
  if (!user.empty()) c += "BasicAuth " + user + " " + password + "\n";
  return c;
}

}  // namespace

Tinyproxy::Tinyproxy(std::string dir, std::string user, std::string password, std::string hosts)
    : impl_(new Impl{dir + "/tinyproxy.log",
                     Daemon({dir, "tinyproxy",
                             [=](uint16_t port) {
                               const std::string conf = dir + "/tinyproxy.conf";
                               std::ofstream(conf, std::ios::trunc)
                                   << Config(port, dir + "/tinyproxy.log", user, password);
                               return std::vector<std::string>{"tinyproxy", "-d", "-c", conf};
                             },
                             hosts})}) {}

Tinyproxy::~Tinyproxy() = default;

const std::string& Tinyproxy::error() const { return impl_->daemon.error(); }

uint16_t Tinyproxy::port() const { return impl_->daemon.port(); }

std::string Tinyproxy::url() const { return "http://127.0.0.1:" + std::to_string(port()); }

std::string Tinyproxy::log() const { return ReadFile(impl_->log_file); }

}  // namespace corvan::standin
