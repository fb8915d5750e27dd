#include "net/host.h"

#include <arpa/inet.h>

#include <charconv>
#include <utility>

#include "base/ascii.h"
#include "base/quote.h"
#include "net/idna.h"

namespace corvan::net {

std::string PortOf(const url::URL& u) {
  if (!u.Port().empty()) return u.Port();
  if (u.scheme == "https") return "443";
  // A SOCKS proxy's URL names its port by convention only.
  if (u.scheme == "socks5" || u.scheme == "socks5h") return "1080";
  return "80";
}

std::optional<std::uint16_t> PortNumber(std::string_view digits) {
  const char* end = digits.data() + digits.size();
  std::uint16_t port = 0;
  if (digits.size() > 5 ||
      std::from_chars(digits.data(), end, port) != std::from_chars_result{end, std::errc()}) {
    return std::nullopt;
  }
  return port;
}

bool IsIPv4(std::string_view host) {
  in_addr address{};
  return inet_pton(AF_INET, std::string(host).c_str(), &address) == 1;
}

bool IsDomainOrSubdomain(std::string_view sub, std::string_view parent) {
  // "example.com." is example.com written fully qualified.
  for (std::string_view* name : {&sub, &parent}) {
    if (name->ends_with('.')) name->remove_suffix(1);
  }
  if (base::text::EqualIgnoringCase(sub, parent)) return true;
  // An IP address has no subdomains: "x.127.0.0.1" is a name of its own.
  if (parent.empty() || sub.find(':') != std::string_view::npos || IsIPv4(parent)) return false;
  if (sub.size() <= parent.size() + 1) return false;
  const std::size_t dot = sub.size() - parent.size() - 1;
  return sub[dot] == '.' && base::text::EqualIgnoringCase(sub.substr(dot + 1), parent);
}

Carried CredentialsFollow(const url::URL& first, const url::URL& next) {
  const std::string host = next.Hostname();
  const std::string first_host = first.Hostname();
  const std::string port = PortOf(next);
  const std::string first_port = PortOf(first);
  if (!IsDomainOrSubdomain(host, first_host)) {
    return {false, "neither the first host nor a subdomain of it"};
  }
  if (next.scheme != first.scheme) {
    // The one way up: the same host from http's default port to https's.
    if (first.scheme == "http" && first_port == "80" && next.scheme == "https" && port == "443" &&
        IsDomainOrSubdomain(first_host, host)) {
      return {true, "the same host, upgraded from http on port 80 to https on 443"};
    }
    return {false, "another scheme: " + next.scheme + ", not " + first.scheme};
  }
  if (port != first_port) return {false, "another port: " + port + ", not " + first_port};
  return {true, "the first host or a subdomain of it"};
}

bool IsLocalhost(std::string_view host) { return IsDomainOrSubdomain(host, "localhost"); }

std::string DottedIPv4(std::string host) {
  in_addr address{};
  if (inet_aton(host.c_str(), &address) == 0) return host;
  char dotted[INET_ADDRSTRLEN];
  return inet_ntop(AF_INET, &address, dotted, sizeof dotted);
}

base::Result<url::URL> ForTheWire(const url::URL& u) {
  if (u.host.starts_with("[")) return u;
  const std::string name = u.Hostname();
  auto ascii = idna::ToASCII(name);
  if (!ascii.Ok()) {
    return base::Error::Wrap("invalid host name " + base::text::Quote(name), ascii.Failure());
  }
  // "127.1", "0x7f.0.0.1" and "2130706433" are 127.0.0.1 to the C library, browsers and curl: the
  // rules for loopback, NO_PROXY and redirects, and the resolver, see the dotted form.
  const std::string host = DottedIPv4(std::move(ascii.Value()));
  if (host == name) return u;
  url::URL wire = u;
  // Such a name is never bracketed: a colon after it starts the port.
  const std::size_t colon = u.host.rfind(':');
  wire.host = host + (colon == std::string::npos ? "" : u.host.substr(colon));
  return wire;
}

}  // namespace corvan::net
