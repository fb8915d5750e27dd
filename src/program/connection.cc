#include <utility>

#include "program/clientconfig.h"
#include "program/commands.h"
#include "program/version.h"

namespace corvan::cmd {

constexpr std::string_view kSettingsFile = "client.env";

Result<Connection> resolveConnection(const Environment& env, std::string_view server_flag,
                                     std::string_view token_flag) {
  auto loaded = clientconfig::Load(env, kSettingsFile);
  if (loaded.error) return Error::Wrap("reading settings", *loaded.error);
  Connection c{clientconfig::Resolve(env, server_flag, "CORVAN_SERVER", loaded.settings),
               clientconfig::Resolve(env, token_flag, "CORVAN_TOKEN", loaded.settings)};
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
