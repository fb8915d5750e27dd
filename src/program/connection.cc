#include "program/commands.h"
#include "program/clientconfig.h"

namespace corvan::cmd {

constexpr std::string_view kSettingsFile = "client.env";

Result<Connection> resolveConnection(std::string_view serverFlag, std::string_view tokenFlag) {
  auto loaded = clientconfig::Load(kSettingsFile);
  if (loaded.error) return Error::Wrap("reading settings", *loaded.error);
  Connection c{clientconfig::Resolve(serverFlag, "CORVAN_SERVER", loaded.settings),
               clientconfig::Resolve(tokenFlag, "CORVAN_TOKEN", loaded.settings)};
  if (c.server.empty() || c.token.empty()) {
    auto path = clientconfig::Path(kSettingsFile);
    std::string missing = c.server.empty() ? "--server/CORVAN_SERVER" : "--token/CORVAN_TOKEN";
    return Error(missing + " is required; set it, or put CORVAN_SERVER and CORVAN_TOKEN in " +
                 (path.ok() ? path.value() : std::string()));
  }
  return c;
}

}  // namespace corvan::cmd
