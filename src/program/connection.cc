#include <algorithm>
#include <utility>

#include "base/quote.h"
#include "program/clientconfig.h"
#include "program/commands.h"
#include "program/version.h"

namespace corvan::program {

constexpr std::string_view kSettingsFile = "client.env";

void AddConnectionFlags(cli::Command& cmd, Connection& flags) {
  cmd.StringFlag(&flags.server, "server", "Corvan server base URL (or CORVAN_SERVER)");
  cmd.StringFlag(&flags.token, "token", "ingest API token (or CORVAN_TOKEN)");
  cmd.MarkSecret("token");
}

namespace {

// Where a setting came from, as the trace says it: "from CORVAN_SERVER". The settings file is named
// by its path, and nothing else of it is shown.
std::string Origin(clientconfig::Origin from, std::string_view flag, std::string_view variable,
                   const std::string& path) {
  switch (from) {
    case clientconfig::Origin::kFlag:
      return "from --" + std::string(flag);
    case clientconfig::Origin::kVariable:
      return "from " + std::string(variable);
    case clientconfig::Origin::kFile:
      return "from " + std::string(variable) + " in " + path;
    case clientconfig::Origin::kNone:
      break;
  }
  return "not set";
}

// What the trace says of the settings file: whether it was there, how many entries it holds and
// which of their keys nothing reads. A key is shown quoted, never a value.
std::string SettingsText(const clientconfig::Loaded& loaded) {
  if (loaded.missing) return "not found";
  const std::size_t entries = loaded.settings.size();
  std::string text = std::to_string(entries) + (entries == 1 ? " entry" : " entries");
  const clientconfig::Ignored ignored = clientconfig::IgnoredKeys(loaded.settings);
  if (!ignored.named.empty() || ignored.others > 0) {
    text += "; ignored (only CORVAN_SERVER and CORVAN_TOKEN are read):";
    for (std::size_t i = 0; i < ignored.named.size(); ++i) {
      text += (i == 0 ? " " : ", ") + base::text::Quote(ignored.named[i]);
    }
    if (ignored.others > 0) {
      text += std::string(ignored.named.empty() ? " " : " and ") + std::to_string(ignored.others) +
              (ignored.named.empty() ? "" : " other") + (ignored.others == 1 ? " key" : " keys");
    }
  }
  // A line that is no entry of a variable name may be a pasted secret: counted, never shown.
  const std::size_t lines = ignored.not_variables + loaded.unread_lines;
  if (lines > 0) {
    text += "; " + std::to_string(lines) +
            (lines == 1 ? " line that is not KEY=value" : " lines that are not KEY=value");
  }
  if (!loaded.warning.empty()) text += "; warning: " + loaded.warning;
  return text;
}

}  // namespace

base::Result<Connection> ResolveConnection(const base::Environment& env, const Connection& flags,
                                           base::Trace* trace) {
  auto loaded = clientconfig::Load(env, kSettingsFile);
  if (loaded.error) return base::Error::Wrap("reading settings", *loaded.error);
  auto server = clientconfig::Resolve(env, flags.server, "CORVAN_SERVER", loaded.settings);
  auto token = clientconfig::Resolve(env, flags.token, "CORVAN_TOKEN", loaded.settings);
  const std::string& path = loaded.path;
  Connection c{std::move(server.value), std::move(token.value)};
  c.token_source = token.from == clientconfig::Origin::kFlag       ? "--token"
                   : token.from == clientconfig::Origin::kVariable ? "CORVAN_TOKEN"
                                                                   : path;
  if (trace) {
    trace->Hide(c.token);
    trace->Line("settings file " + path + ": " + SettingsText(loaded));
    trace->Line("server: " + Origin(server.from, "server", "CORVAN_SERVER", path));
    trace->Line("token: " + Origin(token.from, "token", "CORVAN_TOKEN", path) + ", " +
                std::to_string(c.token.size()) + " bytes");
  }
  if (c.server.empty() || c.token.empty()) {
    std::string missing = c.server.empty() ? "--server/CORVAN_SERVER" : "--token/CORVAN_TOKEN";
    return base::Error(missing + " is required; set it, or put CORVAN_SERVER and CORVAN_TOKEN in " +
                       path);
  }
  return c;
}

base::Status CheckToken(const Connection& c, std::string_view what) {
  const bool carried = std::all_of(c.token.begin(), c.token.end(), [](char b) {
    const auto byte = static_cast<unsigned char>(b);
    return byte == '\t' || (byte >= 0x20 && byte < 0x7f);
  });
  if (carried) return {};
  return base::Error::Wrap(
      "sending " + std::string(what),
      base::Error("the token from " + c.token_source + " holds a byte a header cannot carry"));
}

api::apiclient::Client NewClient(const base::Environment& env, const Connection& c,
                                 const base::Trace* trace) {
  net::Options options;
  options.user_agent = "corvan-send/" + std::string(version::Number());
  options.proxies = net::ProxySettingsFrom(env);
  options.trust = net::TrustPathsFrom(env);
  options.trace = trace;
  return api::apiclient::New(c.server, c.token, std::move(options));
}

}  // namespace corvan::program
