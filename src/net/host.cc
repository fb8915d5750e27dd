#include "net/host.h"

#include <charconv>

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

bool IsDomainOrSubdomain(std::string_view sub, std::string_view parent) {
  // "example.com." is example.com written fully qualified.
  for (std::string_view* name : {&sub, &parent}) {
    if (name->ends_with('.')) name->remove_suffix(1);
  }
  if (base::text::EqualIgnoringCase(sub, parent)) return true;
  // An IPv6 address has no subdomains.
  if (parent.empty() || sub.find(':') != std::string_view::npos) return false;
  if (sub.size() <= parent.size() + 1) return false;
  const std::size_t dot = sub.size() - parent.size() - 1;
  return sub[dot] == '.' && base::text::EqualIgnoringCase(sub.substr(dot + 1), parent);
}

bool IsLocalhost(std::string_view host) { return IsDomainOrSubdomain(host, "localhost"); }

base::Result<url::URL> ForTheWire(const url::URL& u) {
  const std::string name = u.Hostname();
  auto ascii = idna::ToASCII(name);
  if (!ascii.Ok()) {
    return base::Error::Wrap("invalid host name " + base::text::Quote(name), ascii.Failure());
  }
  if (ascii.Value() == name) return u;
  url::URL wire = u;
  // Such a name is never bracketed: a colon after it starts the port.
  const std::size_t colon = u.host.rfind(':');
  wire.host = ascii.Value() + (colon == std::string::npos ? "" : u.host.substr(colon));
  return wire;
}

}  // namespace corvan::net
