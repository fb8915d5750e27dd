// Runs the real corvan-send binary as a child process, with an environment of the test's making,
// and captures what it writes.
#pragma once

#include <chrono>
#include <map>
#include <string>
#include <vector>

#include "tests/standin/standin.h"

namespace corvan::e2e {

using Env = std::map<std::string, std::string>;

// The flags of a minimal event, as a cron job sends one.
inline const std::vector<std::string> kEvent = {"--source", "cron", "--severity", "info",
                                                "--title",  "done", "--to",       "ops"};

// What standard output is for the child.
enum class Output {
  kCapture,     // a pipe the test reads
  kClosed,      // file descriptor 1 is closed
  kBrokenPipe,  // a pipe whose reading end is already closed
  kFull,        // /dev/full, where every write fails for want of space
};

struct Ran {
  int status = -1;  // exit status, or 128 + signal number
  bool signalled = false;
  bool timed_out = false;
  std::string out;
  std::string err;
  std::chrono::milliseconds took{0};
};

// Runs program with args (program name excluded) and exactly env as its environment. The child
// is killed after timeout.
Ran RunProgram(const std::string& program, const std::vector<std::string>& args, const Env& env,
               std::chrono::milliseconds timeout = std::chrono::seconds(30),
               Output output = Output::kCapture);

// The corvan-send binary under test: the build's own, or the one CORVAN_SEND_BIN names (an
// executable of another architecture, say, which CORVAN_SEND_RUNNER then runs, e.g.
// qemu-aarch64-static).
const std::string& SendBinary();
// The command that runs the binary under test with args.
std::vector<std::string> SendCommand(const std::vector<std::string>& args);
// Runs that command.
Ran RunSend(const std::vector<std::string>& args, const Env& env,
            std::chrono::milliseconds timeout = std::chrono::seconds(30),
            Output output = Output::kCapture);

// A home directory of the test's own, a stand-in server, and a way to run the binary.
class Fixture {
 public:
  explicit Fixture(standin::Options server = {});

  standin::Server& Server() { return server_; }
  const std::string& Home() const { return home_.Path(); }
  // The settings file's path under the test's HOME, written with content.
  std::string WriteSettings(const std::string& content);

  // The base environment: PATH and HOME only.
  Env BaseEnv() const;
  // The base environment with CORVAN_SERVER and CORVAN_TOKEN pointing at the stand-in.
  Env ConnEnv() const;

  Ran Run(const std::vector<std::string>& args, const Env& env,
          std::chrono::milliseconds timeout = std::chrono::seconds(30),
          Output output = Output::kCapture);
  Ran Run(const std::vector<std::string>& args) { return Run(args, ConnEnv()); }
  // Runs the binary with /etc/hosts holding hosts and /etc/resolv.conf naming only nameserver
  // and the search domains given (standin::InPrivateNames).
  Ran RunWithNames(const std::vector<std::string>& args, const Env& env, const std::string& hosts,
                   const std::string& nameserver, const std::string& search = "");

  static constexpr const char* kToken = "s3cr3t-t0ken";

 private:
  standin::TempDir home_;
  standin::Server server_;
};

}  // namespace corvan::e2e
