#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

#include "tests/standin/standin.h"

namespace corvan::standin {
namespace {

constexpr auto kStartLimit = std::chrono::seconds(5);
constexpr auto kStopLimit = std::chrono::seconds(2);
constexpr int kAttempts = 3;

sockaddr_in Loopback(uint16_t port) {
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return addr;
}

// A port that was free a moment ago; tinyproxy takes only a number, so it cannot be handed a
// listening socket.
uint16_t FreePort() {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return 0;
  sockaddr_in addr = Loopback(0);
  socklen_t len = sizeof addr;
  uint16_t port = 0;
  if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
      getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) == 0) {
    port = ntohs(addr.sin_port);
  }
  close(fd);
  return port;
}

bool Accepts(uint16_t port) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  sockaddr_in addr = Loopback(port);
  bool ok = connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  close(fd);
  return ok;
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

}  // namespace

struct Tinyproxy::Impl {
  std::string dir;
  std::string user;
  std::string password;
  std::string logFile;
  std::string outFile;
  pid_t pid = -1;
  uint16_t port = 0;
  std::string error;

  // Runs as the current user: as root tinyproxy would otherwise complain and keep root anyway, and
  // naming the user outright keeps the log file writable under any account.
  std::string Config() const {
    std::string c = "User " + std::to_string(getuid()) + "\nGroup " + std::to_string(getgid()) +
                    "\nListen 127.0.0.1\nPort " + std::to_string(port) +
                    "\nTimeout 60\nMaxClients 100\nLogFile \"" + logFile + "\"\nLogLevel Info\n";
    // No ConnectPort line: CONNECT is then allowed to every port, the tests' ephemeral ones too.
    if (!user.empty()) c += "BasicAuth " + user + " " + password + "\n";
    return c;
  }

  // Starts tinyproxy on a fresh port; "" once it accepts connections, else why not.
  std::string Launch() {
    port = FreePort();
    if (port == 0) return "no free loopback port";
    std::string conf = dir + "/tinyproxy.conf";
    {
      std::ofstream out(conf, std::ios::trunc);
      out << Config();
      if (!out) return "writing " + conf;
    }
    // Everything the child needs is prepared before fork: after it only system calls are safe.
    const char* argv[] = {"tinyproxy", "-d", "-c", conf.c_str(), nullptr};
    const char* out = outFile.c_str();
    pid_t parent = getpid();
    pid = fork();
    if (pid < 0) return "fork failed";
    if (pid == 0) {
      // Dies with the test program, even when that one crashes.
      prctl(PR_SET_PDEATHSIG, SIGKILL);
      if (getppid() != parent) _exit(127);
      int fd = open(out, O_WRONLY | O_CREAT | O_APPEND, 0644);
      if (fd >= 0) {
        dup2(fd, 1);
        dup2(fd, 2);
      }
      execvp(argv[0], const_cast<char* const*>(argv));
      _exit(127);
    }
    auto deadline = std::chrono::steady_clock::now() + kStartLimit;
    while (std::chrono::steady_clock::now() < deadline) {
      int status = 0;
      if (waitpid(pid, &status, WNOHANG) == pid) {
        pid = -1;
        bool missing = WIFEXITED(status) && WEXITSTATUS(status) == 127;
        return missing ? "tinyproxy is not installed" : "tinyproxy exited: " + ReadFile(outFile);
      }
      if (Accepts(port)) return "";
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    Stop();
    return "tinyproxy did not accept connections within 5 s";
  }

  void Stop() {
    if (pid <= 0) return;
    kill(pid, SIGTERM);
    auto deadline = std::chrono::steady_clock::now() + kStopLimit;
    while (waitpid(pid, nullptr, WNOHANG) == 0) {
      if (std::chrono::steady_clock::now() >= deadline) {
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    pid = -1;
  }
};

Tinyproxy::Tinyproxy(std::string dir, std::string user, std::string password)
    : impl_(std::make_unique<Impl>()) {
  impl_->logFile = dir + "/tinyproxy.log";
  impl_->outFile = dir + "/tinyproxy.out";
  impl_->dir = std::move(dir);
  impl_->user = std::move(user);
  impl_->password = std::move(password);
  // Another process may take the chosen port before tinyproxy binds it: try a fresh one.
  for (int i = 0; i < kAttempts; ++i) {
    impl_->error = impl_->Launch();
    if (impl_->error.empty() || impl_->error == "tinyproxy is not installed") break;
  }
  if (!impl_->error.empty()) impl_->port = 0;
}

Tinyproxy::~Tinyproxy() { impl_->Stop(); }

const std::string& Tinyproxy::error() const { return impl_->error; }

uint16_t Tinyproxy::port() const { return impl_->port; }

std::string Tinyproxy::url() const { return "http://127.0.0.1:" + std::to_string(impl_->port); }

std::string Tinyproxy::log() const { return ReadFile(impl_->logFile); }

}  // namespace corvan::standin
