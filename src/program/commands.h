// The program's two commands: the root command, which sends an event, and `heartbeat`.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "api/api.h"
#include "api/client.h"
#include "base/environment.h"
#include "base/error.h"
#include "base/trace.h"
#include "cli/cli.h"

namespace corvan::program {

// The root command `corvan-send`, with `heartbeat` beneath it; their runs write to trace when it is
// not null.
std::unique_ptr<cli::Command> newCommand(base::Trace* trace = nullptr);
std::unique_ptr<cli::Command> newHeartbeatCommand(base::Trace* trace = nullptr);

// The acknowledgement policy of --ack-every, --ack-max, --ack-escalate-to and --ack-escalate-after:
// none when no interval is given.
base::Result<std::optional<api::AckPolicy>> ackPolicy(std::string_view every, int64_t max,
                                                      const std::vector<std::string>& escalate_to,
                                                      int64_t escalate_after);

// The map of key=value --tag entries: none for an empty list; a later key replaces an earlier one.
base::Result<std::optional<std::map<std::string, std::string>>> parseTags(
    const std::vector<std::string>& tags);

// The server base URL and token: as their flags give them, or resolved from the flags, the
// environment and the settings file.
struct Connection {
  std::string server;
  std::string token;
  std::string token_source;  // "--token", "CORVAN_TOKEN" or the settings file's path
};

// The --server and --token flags of a command that talks to the server, bound to flags; the token
// is a secret.
void AddConnectionFlags(cli::Command& cmd, Connection& flags);

// Reads the settings file and resolves both settings from env and the flags' values; fails when
// either is missing. Traces where each came from (of the token, only its length), and has the trace
// hide the token from then on.
base::Result<Connection> ResolveConnection(const base::Environment& env, const Connection& flags,
                                           base::Trace* trace);

// The sending error for a token that holds a byte a header cannot carry (a control character but
// tab, DEL, or a byte outside ASCII), naming where it came from, never its value; what names the
// call ("event"). Checked after the local checks and before anything connects.
base::Status CheckToken(const Connection& c, std::string_view what);

// The client of the server at c, named corvan-send/<version>, its calls made through the proxies
// and trusting the authorities that env names, and traced to trace when it is not null.
api::apiclient::Client NewClient(const base::Environment& env, const Connection& c,
                                 const base::Trace* trace);

}  // namespace corvan::program
