#include <utility>

#include "program/clientconfig.h"
#include "program/commands.h"
#include "program/version.h"

namespace corvan::cmd {

constexpr std::string_view kSettingsFile = "client.env";

void addConnectionFlags(cli::Command& cmd, Connection& flags) {
  cmd.StringFlag(&flags.server, "server", "Corvan server base URL (or CORVAN_SERVER)");
  cmd.StringFlag(&flags.token, "token", "ingest API token (or CORVAN_TOKEN)");
  cmd.MarkSecret("token");
}

Result<Connection> resolveConnection(const Environment& env, const Connection& flags) {
  auto loaded = clientconfig::Load(env, kSettingsFile);
  if (loaded.error) return Error::Wrap("reading settings", *loaded.error);
  Connection c{clientconfig::Resolve(env, flags.server, "CORVAN_SERVER", loaded.settings),
               clientconfig::Resolve(env, flags.token, "CORVAN_TOKEN", loaded.settings)};
  if (c.server.empty() || c.token.empty()) {
    auto path = clientconfig::Path(env, kSettingsFile);
    std::string missing = c.server.empty() ? "--server/CORVAN_SERVER" : "--token/CORVAN_TOKEN";
    return Error(missing + " is required; set it, or put CORVAN_SERVER and CORVAN_TOKEN in " +
                 (path.ok() ? path.value() : std::string()));
  }
  return c;
}

apiclient::Client newClient(const Environment& env, const Connection& c) {
  http::Options options;
  options.user_agent = "corvan-send/" + std::string(version::Number());
  options.proxies = http::ProxySettingsFrom(env);
  options.trust = http::TrustPathsFrom(env);
  return apiclient::New(c.server, c.token, std::move(options));
}

}  // namespace corvan::cmd
