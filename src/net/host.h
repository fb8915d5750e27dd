// Ports and host names as the client reads them: the port a URL names, which names are one
// domain's or this machine's, and a name in the ASCII form it goes out in.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "net/url.h"

namespace corvan::net {

// The port a connection for u goes to: the URL's own, else the scheme's default.
std::string PortOf(const url::URL& u);

// The port that digits name: one to five decimal digits, at most 65535; else nothing.
std::optional<std::uint16_t> PortNumber(std::string_view digits);

// Whether host is an IPv4 address in dotted form ("127.0.0.1").
bool IsIPv4(std::string_view host);

// Whether sub is parent or a subdomain of it, ignoring case and one final dot: "api.example.com"
// and "example.com." are of "example.com", "evil-example.com" is not. An IP address is only
// itself: "x.127.0.0.1" is not of "127.0.0.1".
bool IsDomainOrSubdomain(std::string_view sub, std::string_view parent);

// Whether credentials sent with first go along to next, a redirect's target (both as on the wire),
// and why: the same scheme, the same host or a subdomain of it and the same port, or the one
// upgrade from http on port 80 to https on 443 of the same host.
struct Carried {
  bool kept;
  std::string why;  // e.g. "another port: 8081, not 8080"
};
Carried CredentialsFollow(const url::URL& first, const url::URL& next);

// Whether host is this machine by name alone: "localhost" or a name under it, in any case, with or
// without a final dot (RFC 6761).
bool IsLocalhost(std::string_view host);

// host in the dotted form when inet_aton reads it as an IPv4 address in a short or numeric form
// ("127.1", "0x7f.0.0.1", "2130706433"); otherwise host as it is.
std::string DottedIPv4(std::string host);

// u as it goes on the wire: a host with non-ASCII letters in its ASCII form (IDNA), an IPv4
// address in a short or numeric form that inet_aton reads ("127.1", "0x7f.0.0.1", "2130706433") in
// its dotted form, the rest as written. Converted once, where a URL is taken up: the server's, each
// redirect's and a proxy's, so that lookup, SNI, the certificate check, Host, CONNECT, NO_PROXY,
// the loopback and redirect rules all see that form.
base::Result<url::URL> ForTheWire(const url::URL& u);

}  // namespace corvan::net
