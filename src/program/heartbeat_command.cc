#include "api/client.h"
#include "base/quote.h"
#include "program/commands.h"
#include "program/retries.h"

namespace corvan::program {
namespace {

struct HeartbeatFlags {
  Connection connection;
  std::string name;
};

base::Status Run(cli::Command& cmd, const HeartbeatFlags& f, base::Trace* trace) {
  auto conn = ResolveConnection(cmd.Env(), f.connection, trace);
  if (!conn.Ok()) return conn.Failure();
  if (f.name.empty()) {
    return base::Error("--name is required; it must match a watchdog.expect entry on the server");
  }
  auto retries = RetriesFrom(cmd.Env());
  if (!retries.Ok()) return retries.Failure();
  if (auto token = CheckToken(conn.Value(), "heartbeat"); !token.Ok()) return token.Failure();
  const api::apiclient::Client client = NewClient(cmd.Env(), conn.Value(), trace);
  // A repeated beat records the same fact: every passing fault may be tried again.
  auto answer =
      api::retry::Run<api::HeartbeatResponse>({retries.Value(), true, "heartbeat"}, RealSeams(),
                                              trace, [&] { return client.Heartbeat(f.name); });
  if (!answer.Ok()) return answer.Failure();
  // The name is as the server wrote it back: escaped, so it cannot drive the terminal, and never
  // the token echoed.
  std::string line =
      base::text::HideSecret(base::text::EscapeRemote(answer.Value().Name), conn.Value().token) +
      (answer.Value().Recovered ? " ok (recovered)\n" : " ok\n");
  // The beat is counted: a result line that cannot be written does not make the run fail.
  (void)cmd.Out().Write(line);
  return {};
}

}  // namespace

std::unique_ptr<cli::Command> newHeartbeatCommand(base::Trace* trace) {
  auto cmd =
      std::make_unique<cli::Command>("heartbeat", "Report that a recurring job completed a run");
  cmd->long_desc =
      "Report that a recurring job completed a run.\n\n"
      "Send one per successful run. Chain it with && so a failed run sends\n"
      "nothing \u2014 the server alarms on the beat that does not arrive.";
  cmd->no_args = true;
  cmd->silence_errors = true;
  cmd->silence_usage = true;

  auto f = std::make_shared<HeartbeatFlags>();
  AddConnectionFlags(*cmd, f->connection);
  cmd->StringFlag(&f->name, "name",
                  "the reporter's name, matching a watchdog.expect entry (required)");
  cmd->run = [f, trace](cli::Command& c, const std::vector<std::string>&) {
    return Run(c, *f, trace);
  };
  return cmd;
}

}  // namespace corvan::program
