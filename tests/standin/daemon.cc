/*
 * Runs server programs as child processes for tests and ends them again. The constructor goes
 * through Start, which chooses a port, builds the command line, forks, and then polls until the
 * port accepts a connection or the child exits. Restart takes the same path with the port already
 * held. A positive pid_ means a child still to be reaped; Stop, which the destructor calls too,
 * ends that child and sets pid_ back to -1. The helpers write the files involved and wrap a
 * command so that it sees its own name files.
 */
#include "tests/standin/daemon.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "base/file.h"

namespace corvan::standin {
namespace {

// For each attempt, not for all of them together; the message at the end of Start repeats the
// figure in words, so change both.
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

// A port that was free a moment ago: the daemons take only a number, not a listening socket.
uint16_t FreePort() {
  const base::Fd fd(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!fd.Valid()) return 0;
  sockaddr_in addr = Loopback(0);
  socklen_t len = sizeof addr;
  // Port 0 lets the kernel choose, and getsockname reads the choice back. The socket closes on
  // return, which frees the number for the daemon.
  if (bind(fd.Get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
      getsockname(fd.Get(), reinterpret_cast<sockaddr*>(&addr), &len) == 0) {
    return ntohs(addr.sin_port);
  }
  return 0;
}

bool Accepts(uint16_t port) {
  const base::Fd fd(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_in addr = Loopback(port);
  return fd.Valid() && connect(fd.Get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
}

}  // namespace

int CreateAnew(const std::string& path, mode_t mode) {
  // A path that was not there counts as removed; any other failure, such as a directory in the
  // way, ends here with errno still set.
  if (unlink(path.c_str()) != 0 && errno != ENOENT) return -1;
  return open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
}

bool WriteFile(const std::string& path, const std::string& content) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << content;
  return static_cast<bool>(out);
}

bool WriteFileAnew(const std::string& path, const std::string& content) {
  base::Fd fd(CreateAnew(path, 0644));
  if (!fd.Valid()) return false;
  // The result is kept rather than returned at once, so that the descriptor is closed after a
  // failed write too.
  const bool written = base::WriteAll(fd.Get(), content) == 0;
  // A failed close may be the write's failure, reported late.
  return close(fd.Release()) == 0 && written;
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

std::string LoopbackHosts(const std::vector<std::string>& names) {
  std::string hosts = "127.0.0.1 localhost\n::1 localhost\n";
  for (const auto& name : names) hosts += "127.0.0.1 " + name + "\n";
  return hosts;
}

std::vector<std::string> InPrivateNames(const std::string& dir, const std::string& hosts,
                                        const std::string& nameserver,
                                        const std::vector<std::string>& argv,
                                        const std::string& search) {
  // With the process id this keeps file names apart between processes and calls: the first call in
  // process 4711 writes names-4711-1.hosts and names-4711-1.resolv.
  static std::atomic<int> serial = 0;
  const std::string stem =
      dir + "/names-" + std::to_string(getpid()) + "-" + std::to_string(++serial);
  WriteFile(stem + ".hosts", hosts);
  WriteFile(stem + ".resolv", (search.empty() ? "" : "search " + search + "\n") + "nameserver " +
                                  nameserver + "\noptions timeout:1 attempts:1\n");
  // The shell gets "sh" as $0 and the two files as $1 and $2; shift 2 then leaves argv alone in
  // "$@". The exec puts the daemon in the shell's place under the same process id, so signals sent
  // to pid_ reach it. Private propagation keeps the mounts out of the rest of the system.
  std::vector<std::string> command = {
      "/usr/bin/unshare",
      "-m",
      "--propagation",
      "private",
      "/bin/sh",
      "-c",
      R"(mount --bind "$1" /etc/hosts && mount --bind "$2" /etc/resolv.conf && shift 2 &&)"
      R"( exec "$@")",
      "sh",
      stem + ".hosts",
      stem + ".resolv"};
  command.insert(command.end(), argv.begin(), argv.end());
  return command;
}

Daemon::Daemon(Launch how)
    : launch_(std::move(how)), out_file_(launch_.dir + "/" + launch_.name + ".out") {
  std::error_code ec;
  std::filesystem::create_directories(launch_.dir, ec);
  // Another process may take the chosen port before the daemon binds it: try a fresh one.
  for (int i = 0; i < kAttempts; ++i) {
    error_ = Start();
    // A fresh port cannot help a program that is missing. The text must stay equal to the one
    // Start returns.
    if (error_.empty() || error_ == launch_.name + " is not installed") break;
  }
  if (!error_.empty()) port_ = 0;
}

Daemon::~Daemon() { Stop(); }

// Each start makes out_file_ anew, so after a Restart the output of the earlier run is gone.
std::string Daemon::Log() const {
  return ReadFile(launch_.log_file.empty() ? out_file_ : launch_.log_file);
}

// Call Stop first: Start puts the new child's id over pid_. After a failed construction port_ is
// 0, and this picks a free port.
std::string Daemon::Restart() { return Start(port_); }

std::string Daemon::Start(uint16_t port) {
  port_ = port != 0 ? port : FreePort();
  if (port_ == 0) return "no free loopback port";
  std::vector<std::string> args = launch_.command(port_);
  if (!launch_.hosts.empty()) args = InPrivateNames(launch_.dir, launch_.hosts, "127.0.0.1", args);
  // Everything the child needs is prepared before fork: after it only system calls are safe.
  std::vector<char*> argv;
  // These pointers lead into the strings of args, which must stay unchanged until the exec.
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  // Made here, so that the child's output goes to a file of this run and nowhere a link points.
  const int out = CreateAnew(out_file_, 0644);
  const pid_t parent = getpid();
  pid_ = fork();
  if (pid_ != 0 && out >= 0) close(out);
  if (pid_ < 0) return "fork failed";
  if (pid_ == 0) {
    // Dies with the test program, even when that one crashes.
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    // If the parent died before prctl took effect, no signal would ever come; a changed parent id
    // shows that.
    if (getppid() != parent) _exit(127);
    int null = open("/dev/null", O_RDONLY);
    if (null >= 0) dup2(null, 0);
    if (out >= 0) {
      dup2(out, 1);
      dup2(out, 2);
    }
    // The test's own sockets and files stay the test's.
    close_range(3, ~0U, 0);
    execvp(argv[0], argv.data());
    _exit(127);
  }
  const auto deadline = std::chrono::steady_clock::now() + kStartLimit;
  while (std::chrono::steady_clock::now() < deadline) {
    int status = 0;
    if (waitpid(pid_, &status, WNOHANG) == pid_) {
      pid_ = -1;
      // The child exits with 127 when execvp fails, and a shell does so for a command it cannot
      // find, so both cases read as not installed.
      const bool missing = WIFEXITED(status) && WEXITSTATUS(status) == 127;
      return missing ? launch_.name + " is not installed"
                     : launch_.name + " exited: " + ReadFile(out_file_);
    }
    if (Accepts(port_)) return "";
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // The child is still running here; without this, the next attempt would lose track of it.
  Stop();
  return launch_.name + " did not accept connections within 5 s";
}

void Daemon::Stop() {
  // Beyond saving work, this keeps -1 away from kill, which would signal every process it may.
  if (pid_ <= 0) return;
  kill(pid_, SIGTERM);
  const auto deadline = std::chrono::steady_clock::now() + kStopLimit;
  // Zero means still running; the child's id or an error ends the loop.
  while (waitpid(pid_, nullptr, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() >= deadline) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  pid_ = -1;
}

}  // namespace corvan::standin
