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
#include "cli/cli.h"

namespace corvan::cmd {

// The root command `corvan-send`, with `heartbeat` beneath it.
std::unique_ptr<cli::Command> newCommand();
std::unique_ptr<cli::Command> newHeartbeatCommand();

// The acknowledgement policy of --ack-every, --ack-max, --ack-escalate-to and --ack-escalate-after:
// none when no interval is given.
Result<std::optional<api::AckPolicy>> ackPolicy(std::string_view every, int64_t max,
                                                const std::vector<std::string>& escalate_to,
                                                int64_t escalate_after);

// The map of key=value --tag entries: none for an empty list; a later key replaces an earlier one.
Result<std::optional<std::map<std::string, std::string>>> parseTags(
    const std::vector<std::string>& tags);

// The server base URL and token, each from its flag, else the environment, else the settings file.
struct Connection {
  std::string server;
  std::string token;
};

// Reads the settings file and resolves both settings from env and the flags; fails when either is
// missing.
Result<Connection> resolveConnection(const Environment& env, std::string_view server_flag,
                                     std::string_view token_flag);

// The client of the server at c, named corvan-send/<version>, its calls made through the proxies
// and trusting the authorities that env names.
apiclient::Client newClient(const Environment& env, const Connection& c);

}  // namespace corvan::cmd
