// corvan-send: posts one event (or one heartbeat) to a Corvan server and prints the answer.
#include <csignal>
#include <string>
#include <vector>

#include "program/commands.h"

int main(int argc, char** argv) {
  // A reader that went away must show up as a write error, not end the process.
  std::signal(SIGPIPE, SIG_IGN);
  std::vector<std::string> args(argv + 1, argv + argc);
  corvan::Status status = corvan::cmd::newCommand()->Execute(args);
  if (status.ok()) return 0;
  (void)corvan::cli::Stderr().Write(status.error().text() + "\n");
  return 1;
}
