/*
 * Starts a program in a child process, collects its two output streams through pipes and turns its
 * end into a Ran. RunSend and the fixture's methods all lead to RunProgram: SendCommand builds a
 * command line, its first word becomes the program and the rest its arguments. RunWithNames adds
 * one step, passing that command through standin::InPrivateNames first. The child sees just the
 * environment it is handed, so the fixture's BaseEnv and ConnEnv decide which settings reach it.
 */
#include "tests/e2e/harness.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include "base/file.h"
#include "tests/standin/daemon.h"

namespace corvan::e2e {

const std::string& SendBinary() {
  // Worked out once, on the first call, so a later change to the variable in this process has no
  // effect. An empty value counts as unset.
  static const std::string kPath = [] {
    const char* other = std::getenv("CORVAN_SEND_BIN");
    return std::string(other != nullptr && *other != '\0' ? other : CORVAN_SEND_BIN);
  }();
  return kPath;
}

std::vector<std::string> SendCommand(const std::vector<std::string>& args) {
  std::vector<std::string> command;
  const char* runner = std::getenv("CORVAN_SEND_RUNNER");
  // With a runner set, the binary becomes the runner's first argument: {runner, binary, args...}.
  // Unlike the binary's path, this variable is read afresh on each call.
  if (runner != nullptr && *runner != '\0') command.emplace_back(runner);
  command.push_back(SendBinary());
  command.insert(command.end(), args.begin(), args.end());
  return command;
}

Ran RunProgram(const std::string& program, const std::vector<std::string>& args, const Env& env,
               std::chrono::milliseconds timeout, Output output) {
  using Clock = std::chrono::steady_clock;
  std::vector<std::string> arg_strings{program};
  arg_strings.insert(arg_strings.end(), args.begin(), args.end());
  std::vector<std::string> env_strings;
  for (const auto& [k, v] : env) env_strings.push_back(k + "=" + v);
  // These pointers lead into the strings above, so both string vectors must be complete first:
  // growing one later could move its strings and leave the pointers dangling. execve needs the
  // null at the end of each array.
  std::vector<char*> argv, envp;
  for (auto& s : arg_strings) argv.push_back(s.data());
  for (auto& s : env_strings) envp.push_back(s.data());
  argv.push_back(nullptr);
  envp.push_back(nullptr);

  int out_pipe[2], err_pipe[2];
  if (pipe2(out_pipe, O_CLOEXEC) != 0 || pipe2(err_pipe, O_CLOEXEC) != 0) return {};
  // kClosed still reads the pipe. The child's copies of the writing end go at close_range, so the
  // parent sees an immediate end of file and empty output.
  const bool out_captured = output == Output::kCapture || output == Output::kClosed;
  // No reader from the start: closed only after the fork, a quick child could write before it is.
  if (!out_captured) close(out_pipe[0]);
  auto start = Clock::now();
  pid_t pid = fork();
  if (pid == 0) {
    int devnull = open("/dev/null", O_RDONLY);
    // dup2 leaves close-on-exec off on the new descriptor, so 0, 1 and 2 survive execve although
    // the pipes were opened with O_CLOEXEC.
    dup2(devnull, 0);
    if (output == Output::kClosed) {
      close(1);
    } else if (output == Output::kFull) {
      dup2(open("/dev/full", O_WRONLY), 1);
    } else {
      dup2(out_pipe[1], 1);
    }
    dup2(err_pipe[1], 2);
    // The test's own sockets stay the test's: a server's connection a child held open would
    // outlive its close, so that a reset or an end never reached the client.
    close_range(3, ~0U, 0);
    // An ignored signal stays ignored across execve. With the default restored, a write to the
    // broken pipe can end the child, giving status 128 + 13 = 141, unless the program handles
    // SIGPIPE itself.
    signal(SIGPIPE, SIG_DFL);
    // No PATH search happens here, so program must be a path. If execve fails, the child exits
    // with 127.
    execve(program.c_str(), argv.data(), envp.data());
    _exit(127);
  }
  // The parent must drop its own writing ends, or the reads below would never reach end of file.
  close(out_pipe[1]);
  close(err_pipe[1]);

  Ran ran;
  // poll skips an entry whose fd is negative; that is how an uncaptured or finished stream is left
  // out.
  pollfd fds[2] = {{out_captured ? out_pipe[0] : -1, POLLIN, 0}, {err_pipe[0], POLLIN, 0}};
  std::string* sinks[2] = {&ran.out, &ran.err};
  auto deadline = start + timeout;
  int remaining = out_captured ? 2 : 1;
  while (remaining > 0) {
    // The time left is recomputed on each pass from one fixed deadline, so a child that keeps
    // writing can't extend its timeout.
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) {
      ran.timed_out = true;
      kill(pid, SIGKILL);
      break;
    }
    if (poll(fds, 2, static_cast<int>(left.count())) < 0 && errno != EINTR) break;
    for (int i = 0; i < 2; ++i) {
      // Any event leads to a read, not just POLLIN: a hangup without data then shows up as end of
      // file and closes the stream.
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      char buf[65536];
      const ssize_t n = base::ReadSome(fds[i].fd, buf, sizeof buf);
      if (n > 0) {
        sinks[i]->append(buf, static_cast<size_t>(n));
      } else {
        close(fds[i].fd);
        fds[i].fd = -1;
        --remaining;
      }
    }
  }
  for (auto& f : fds) {
    if (f.fd >= 0) close(f.fd);
  }
  int wstatus = 0;
  // The child is reaped after a timeout too. If the SIGKILL ended it, signalled is set and status
  // is 128 + 9 = 137.
  waitpid(pid, &wstatus, 0);
  ran.took = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
  if (WIFEXITED(wstatus)) {
    ran.status = WEXITSTATUS(wstatus);
  } else if (WIFSIGNALED(wstatus)) {
    ran.signalled = true;
    ran.status = 128 + WTERMSIG(wstatus);
  }
  return ran;
}

Fixture::Fixture(standin::Options server) : server_(std::move(server)) {}

std::string Fixture::WriteSettings(const std::string& content) {
  std::string dir = Home() + "/.config/corvan";
  // mkdir makes one level at a time, so the parent comes first. Its result is ignored, which lets
  // a second call find the directories already there.
  mkdir((Home() + "/.config").c_str(), 0755);
  mkdir(dir.c_str(), 0755);
  std::string path = dir + "/client.env";
  standin::WriteFile(path, content);
  return path;
}

Env Fixture::BaseEnv() const { return {{"PATH", "/usr/bin:/bin"}, {"HOME", Home()}}; }

Env Fixture::ConnEnv() const {
  Env env = BaseEnv();
  env["CORVAN_SERVER"] = server_.BaseUrl();
  env["CORVAN_TOKEN"] = kToken;
  return env;
}

Ran RunSend(const std::vector<std::string>& args, const Env& env, std::chrono::milliseconds timeout,
            Output output) {
  const auto command = SendCommand(args);
  // RunProgram puts the program in argv[0] itself, so the first word is left out of the arguments.
  return RunProgram(command.front(), {command.begin() + 1, command.end()}, env, timeout, output);
}

Ran Fixture::Run(const std::vector<std::string>& args, const Env& env,
                 std::chrono::milliseconds timeout, Output output) {
  return RunSend(args, env, timeout, output);
}

Ran Fixture::RunWithNames(const std::vector<std::string>& args, const Env& env,
                          const std::string& hosts, const std::string& nameserver,
                          const std::string& search) {
  const auto command =
      standin::InPrivateNames(Home(), hosts, nameserver, SendCommand(args), search);
  return RunProgram(command.front(), {command.begin() + 1, command.end()}, env);
}

}  // namespace corvan::e2e
