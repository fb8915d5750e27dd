// corvan-send: posts one event (or one heartbeat) to a Corvan server and prints the answer.
#include <sys/prctl.h>
#include <unistd.h>

#include <csignal>
#include <cstring>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/quote.h"
#include "base/trace.h"
#include "program/commands.h"

int main(int argc, char** argv) {
  // The token will be in this process's memory: no core file holds it, and other processes of the
  // same user cannot read it, nor the environment, through /proc or a debugger.
  prctl(PR_SET_DUMPABLE, 0);
  // A reader that went away must show up as a write error, not end the process.
  std::signal(SIGPIPE, SIG_IGN);
  std::vector<std::string> args(argv + 1, argv + argc);
  // The one read of the environment: every part below gets its variables from here.
  corvan::base::Environment env = corvan::base::Environment::FromProcess();
  // A person finding out where a run went wrong asks for its trace; without it nothing is traced.
  std::optional<corvan::base::Trace> trace;
  if (!env.Get("CORVAN_SEND_TRACE").empty()) trace.emplace(STDERR_FILENO);
  // The tree lives until the process ends: tearing it down at exit would be work for no one. The
  // pointer is static, so the tree stays reachable and a leak check does not report it.
  static corvan::cli::Command* const kRoot =
      corvan::program::newCommand(trace ? &*trace : nullptr).release();
  kRoot->SetEnv(std::move(env));
  // Every user can read a process's arguments (ps, /proc/PID/cmdline) while it runs: a token given
  // as a flag is overwritten there as soon as the flags are parsed.
  kRoot->hide_secret = [argv](size_t word, size_t offset, size_t length) {
    std::memset(argv[word + 1] + offset, 'x', length);
  };
  corvan::base::Status status = kRoot->Execute(args);
  if (status.Ok()) return 0;
  // An error text may hold what a server sent (its message, a reason phrase, a redirect's host):
  // it reaches the terminal escaped, as one line. Our own parts of it hold no control characters.
  (void)corvan::cli::Stderr().Write(corvan::base::text::EscapeRemote(status.Failure().Text()) +
                                    "\n");
  return 1;
}
