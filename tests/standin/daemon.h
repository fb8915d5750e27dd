// A server nobody here wrote (tinyproxy, nginx), run for a test: started on a free loopback port
// with a configuration the test wrote, waited for until it accepts connections, and stopped with
// the object.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace corvan::standin {

class Daemon {
 public:
  // The command line for a port, after writing whatever configuration names that port.
  using Command = std::function<std::vector<std::string>(uint16_t port)>;

  // program names the server in messages; its output goes to outFile.
  Daemon(std::string program, std::string outFile, Command command);
  ~Daemon();
  Daemon(const Daemon&) = delete;
  Daemon& operator=(const Daemon&) = delete;

  // Why it did not start (not installed, exited, never accepted), or "" when it runs.
  const std::string& error() const { return error_; }
  uint16_t port() const { return port_; }

 private:
  std::string launch();
  void stop();

  std::string program_;
  std::string outFile_;
  Command command_;
  pid_t pid_ = -1;
  uint16_t port_ = 0;
  std::string error_;
};

// The whole content of a file, or "" when it cannot be read.
std::string ReadFile(const std::string& path);

}  // namespace corvan::standin
