/*
 * Decides from environment variables whether a request goes straight to its target or through a
 * proxy, and through which one. ProxySettingsFrom collects the variables; ProxyFor then picks the
 * setting for the target's scheme, lets loopback and NO_PROXY targets go direct, and only after
 * that examines the proxy address itself. For these comparisons the target is lower-cased,
 * NO_PROXY entries are brought to lower-case ASCII form, and IP addresses are compared as bytes,
 * not as text. BasicCredentials stands apart and builds a credentials value from a user and
 * password.
 */
#include "net/proxy.h"

#include <arpa/inet.h>
#include <openssl/evp.h>

#include <algorithm>
#include <array>
#include <string_view>
#include <utility>

#include "base/ascii.h"
#include "base/quote.h"
#include "net/host.h"
#include "net/idna.h"

namespace corvan::net {
namespace {

constexpr std::array<std::pair<std::string_view, ProxyKind>, 4> kKinds = {{
    {"http", ProxyKind::kHttp},
    {"https", ProxyKind::kHttps},
    {"socks5", ProxyKind::kSocks5},
    {"socks5h", ProxyKind::kSocks5h},
}};

struct IpAddress {
  int family = 0;
  std::array<unsigned char, 16> bytes{};

  int Bits() const { return family == AF_INET ? 32 : 128; }
  bool operator==(const IpAddress&) const = default;
};

// inet_pton takes only the full dotted form of IPv4: "10.1" gives nothing here, which is why
// AsciiEntry expands it first. Brackets and ports are refused too, so callers strip them
// beforehand.
std::optional<IpAddress> ParseIp(const std::string& text) {
  IpAddress ip;
  for (int family : {AF_INET, AF_INET6}) {
    if (inet_pton(family, text.c_str(), ip.bytes.data()) == 1) {
      ip.family = family;
      return ip;
    }
  }
  return std::nullopt;
}

// Whether ip lies in range, written "address/bits".
bool InRange(const IpAddress& ip, std::string_view range) {
  // The caller has made sure there is a slash; without one, slash + 1 would wrap to 0 and the
  // whole text would be taken for the bit count.
  const std::size_t slash = range.find('/');
  const auto network = ParseIp(std::string(range.substr(0, slash)));
  const std::string_view bits_text = range.substr(slash + 1);
  // At most three digits, so std::stoi cannot overflow; a count such as 999 is then turned down
  // against the family's width. An IPv4 range never covers an IPv6 address, nor the reverse.
  if (!network || network->family != ip.family || bits_text.empty() || bits_text.size() > 3 ||
      !std::all_of(bits_text.begin(), bits_text.end(), base::text::IsDigit)) {
    return false;
  }
  const int bits = std::stoi(std::string(bits_text));
  if (bits > ip.Bits()) return false;
  for (int i = 0; i < bits; ++i) {
    const int mask = 0x80 >> (i % 8);
    if ((ip.bytes[i / 8] & mask) != (network->bytes[i / 8] & mask)) return false;
  }
  return true;
}

std::string_view Trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

// "host:port" and "[v6]:port" give their port; a bare IPv6 address has none.
std::pair<std::string, std::string> SplitHostPort(std::string_view entry) {
  if (entry.starts_with('[')) {
    const std::size_t close = entry.find(']');
    // An unclosed bracket leaves the entry whole as a name, without a port.
    if (close == std::string_view::npos) return {std::string(entry), ""};
    const std::string_view rest = entry.substr(close + 1);
    return {std::string(entry.substr(1, close - 1)),
            rest.starts_with(':') ? std::string(rest.substr(1)) : ""};
  }
  const std::size_t colon = entry.find(':');
  // Exactly one colon separates a port; two or more mean an IPv6 address.
  if (colon == std::string_view::npos || entry.find(':', colon + 1) != std::string_view::npos) {
    return {std::string(entry), ""};
  }
  return {std::string(entry.substr(0, colon)), std::string(entry.substr(colon + 1))};
}

// Whether a NO_PROXY entry covers host (lower case, no brackets) on port.
bool Covers(std::string_view entry, const std::string& host, const std::optional<IpAddress>& ip,
            const std::string& port) {
  if (entry == "*") return true;
  // Ranges apply only when the target is a literal address; a host name is not resolved to test
  // it. No port is split off such an entry.
  if (entry.find('/') != std::string_view::npos) return ip && InRange(*ip, entry);
  const auto [name, entry_port] = SplitHostPort(entry);
  // An entry without a port covers the host on every port.
  if (!entry_port.empty() && entry_port != port) return false;
  // Compared as bytes, so "0:0:0:0:0:0:0:1" covers ::1.
  if (const auto entry_ip = ParseIp(name)) return ip && *ip == *entry_ip;
  // An address has no subdomains: ".40" is no entry for 10.20.30.40.
  if (ip) return false;
  std::string_view domain = name;
  // "*.example.com" loses "*" here and "." on the next line, so it, ".example.com" and
  // "example.com" cover the same hosts. A lone "." or "*." ends up empty and covers nothing.
  if (domain.starts_with("*.")) domain.remove_prefix(1);
  if (domain.starts_with('.')) domain.remove_prefix(1);
  return !domain.empty() && IsDomainOrSubdomain(host, domain);
}

// Whether host (lower case, no brackets) names this machine: a proxy would reach its own loopback,
// and would see the request's credentials for nothing. The unspecified addresses (0.0.0.0, ::)
// reach this machine too.
bool Loopback(std::string_view host, const std::optional<IpAddress>& ip) {
  if (IsLocalhost(host)) return true;
  if (!ip) return false;
  if (ip->family == AF_INET) return ip->bytes[0] == 127 || ip->bytes == IpAddress().bytes;
  static constexpr std::array<unsigned char, 12> kV4Mapped = {0, 0, 0, 0, 0,    0,
                                                              0, 0, 0, 0, 0xff, 0xff};
  const bool mapped = std::equal(kV4Mapped.begin(), kV4Mapped.end(), ip->bytes.begin());
  // Fifteen zero bytes leave the last one to tell: 0 is "::", 1 is "::1".
  const bool zeros = std::all_of(ip->bytes.begin(), ip->bytes.begin() + 15,
                                 [](unsigned char b) { return b == 0; });
  return (zeros && ip->bytes[15] <= 1) ||
         (mapped && (ip->bytes[12] == 127 || std::all_of(ip->bytes.begin() + 12, ip->bytes.end(),
                                                         [](unsigned char b) { return b == 0; })));
}

// host without what does not change the machine it names: one final dot, an IPv6 zone ("%lo").
std::string Bare(std::string host) {
  if (host.ends_with('.')) host.pop_back();
  // Only a host with a colon is an IPv6 address, so "%" is left alone in other names. With no "%",
  // find gives npos and substr keeps everything.
  if (host.find(':') != std::string::npos) host = host.substr(0, host.find('%'));
  return host;
}

// entry with its host in the ASCII form hosts are compared in ("bücher.test" gives
// "xn--bcher-kva.test"), its leading "." or "*." and its ":port" kept; or why it has none.
base::Result<std::string> AsciiEntry(const std::string& entry) {
  // Prefix and port are set aside because ToASCII refuses "*" and ":" in a name it has to map.
  // ".bücher.test:8080" splits into ".", "bücher.test" and ":8080", and comes back as
  // ".xn--bcher-kva.test:8080".
  std::string_view rest = entry;
  const std::size_t lead = rest.starts_with("*.") ? 2 : rest.starts_with('.') ? 1 : 0;
  rest.remove_prefix(lead);
  std::string port;
  if (const std::size_t colon = rest.find(':');
      colon != std::string_view::npos && rest.find(':', colon + 1) == std::string_view::npos) {
    // Keeps the colon, so the pieces can simply be joined again.
    port = rest.substr(colon);
    rest = rest.substr(0, colon);
  }
  auto ascii = idna::ToASCII(std::string(rest));
  if (!ascii.Ok()) return ascii.Failure();
  // "10.1" is 10.0.0.1 here as in a host.
  return entry.substr(0, lead) + DottedIPv4(std::move(ascii.Value())) + port;
}

// The NO_PROXY entry that covers host, if one does. An entry whose host has no ASCII form covers
// nothing; skipped, when not null, gets a note on each such entry for the trace.
std::optional<std::string> Exempt(std::string_view no_proxy, const std::string& host,
                                  const std::optional<IpAddress>& ip, const std::string& port,
                                  std::string* skipped) {
  while (!no_proxy.empty()) {
    const std::size_t comma = no_proxy.find(',');
    const std::string entry = base::text::ToLower(Trim(no_proxy.substr(0, comma)));
    // Moves past the comma before any continue below, so the loop advances whatever becomes of the
    // entry; after the last one the view is empty and the loop ends.
    no_proxy = comma == std::string_view::npos ? std::string_view() : no_proxy.substr(comma + 1);
    if (entry.empty()) continue;
    auto ascii = AsciiEntry(entry);
    if (!ascii.Ok()) {
      if (skipped != nullptr) {
        *skipped += "; NO_PROXY entry " + base::text::Quote(entry) +
                    " matches nothing: " + ascii.Failure().Text();
      }
      continue;
    }
    // The first match wins, and the entry is returned as trimmed and lower-cased, not in its ASCII
    // form, so the trace shows something close to what the user wrote.
    if (Covers(ascii.Value(), host, ip, port)) return entry;
  }
  return std::nullopt;
}

// The upper-case name wins, and a variable with an empty value counts as not set. The name found
// is kept for messages and for the CGI check in ProxyFor; when neither has a value, the upper-case
// one is reported.
ProxySetting FromEnvironment(const base::Environment& env, const char* upper, const char* lower) {
  for (const char* name : {upper, lower}) {
    std::string value = env.Get(name);
    if (!value.empty()) return {name, std::move(value)};
  }
  return {upper, ""};
}

std::string Base64(std::string_view in) {
  // Four characters for each started group of three bytes, plus one for the NUL that
  // EVP_EncodeBlock adds. Five bytes need 4 * (7 / 3) + 1 = 9; the call returns 8, and resize
  // drops the NUL.
  std::string out(4 * ((in.size() + 2) / 3) + 1, '\0');
  const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                reinterpret_cast<const unsigned char*>(in.data()),
                                static_cast<int>(in.size()));
  out.resize(static_cast<std::size_t>(n));
  return out;
}

}  // namespace

// The values go in by position, and the first two have the same type: swapping them would still
// compile.
ProxySettings ProxySettingsFrom(const base::Environment& env) {
  return {FromEnvironment(env, "HTTP_PROXY", "http_proxy"),
          FromEnvironment(env, "HTTPS_PROXY", "https_proxy"),
          FromEnvironment(env, "NO_PROXY", "no_proxy").value, !env.Get("REQUEST_METHOD").empty()};
}

// An empty optional means a direct connection, an error means the request must not go out at all.
// Since exemptions come first, a malformed proxy address does no harm to a target that would not
// use it.
base::Result<std::optional<Proxy>> ProxyFor(const ProxySettings& settings, const url::URL& target,
                                            std::string* why) {
  const ProxySetting& setting = target.scheme == "https" ? settings.https : settings.http;
  if (setting.value.empty()) {
    if (why != nullptr) *why = "none (" + setting.variable + " is not set)";
    return std::optional<Proxy>();
  }
  const std::string host = base::text::ToLower(target.Hostname());
  // Only the address parse sees the bare form; names and messages keep the host's final dot or
  // zone.
  const auto ip = ParseIp(Bare(host));
  if (Loopback(host, ip)) {
    if (why != nullptr) *why = "none (" + base::text::EscapeRemote(host) + " is this machine)";
    return std::optional<Proxy>();
  }
  std::string skipped;
  if (const auto entry = Exempt(settings.no_proxy, host, ip, PortOf(target), &skipped)) {
    if (why != nullptr) {
      *why = "none (NO_PROXY entry " + base::text::Quote(*entry) + " covers " +
             base::text::EscapeRemote(host) + ")" + skipped;
    }
    return std::optional<Proxy>();
  }
  // Set before the checks that can fail, so the trace names the source even when an error follows.
  if (why != nullptr) *why = "from " + setting.variable + skipped;
  // CGI hands request headers over as "HTTP_" and the upper-case header name, so only the
  // upper-case variable is in doubt; a value taken from http_proxy is still used.
  if (settings.cgi && setting.variable == "HTTP_PROXY") {
    return base::Error(
        "refusing to use HTTP_PROXY under CGI (REQUEST_METHOD is set): a web client's Proxy header "
        "can set it");
  }
  auto proxy = url::Parse(setting.value);
  const bool schemeless = setting.value.find("://") == std::string::npos;
  // A first parse may also succeed with "proxy.local" taken as the scheme and no host, so an empty
  // host leads to the second try as well. If that fails, the first result goes on to the checks
  // below.
  if (schemeless && (!proxy.Ok() || proxy.Value().host.empty())) {
    // "proxy.local:3128" names an http proxy without saying so.
    if (auto assumed = url::Parse("http://" + setting.value); assumed.Ok()) proxy = assumed;
  }
  // The value may hold a password: messages name the variable instead.
  if (!proxy.Ok()) return base::Error("invalid proxy address in " + setting.variable);
  const auto kind = std::find_if(kKinds.begin(), kKinds.end(), [&](const auto& known) {
    return known.first == proxy.Value().scheme;
  });
  if (kind == kKinds.end()) {
    return base::Error("proxyconnect: unsupported proxy scheme " +
                       base::text::Quote(proxy.Value().scheme));
  }
  if (proxy.Value().Hostname().empty()) {
    return base::Error("invalid proxy address in " + setting.variable + ": no host");
  }
  auto wire = ForTheWire(proxy.Value());
  if (!wire.Ok()) {
    return base::Error::Wrap("invalid proxy address in " + setting.variable, wire.Failure());
  }
  return std::optional<Proxy>(Proxy{kind->second, wire.Value()});
}

// The reader splits at the first colon, so a password may contain colons but a user name may not;
// that is not checked here. "a" and "b" give "a:b" and thus "Basic YTpi".
std::string BasicCredentials(std::string_view user, std::string_view password) {
  std::string pair(user);
  pair += ':';
  pair += password;
  return "Basic " + Base64(pair);
}

}  // namespace corvan::net
