// Ports and host names as the client reads them: the port a URL names, and which names are one
// domain's or this machine's.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "net/url.h"

namespace corvan::net {

// The port a connection for u goes to: the URL's own, else the scheme's default.
std::string PortOf(const url::URL& u);

// The port that digits name: one to five decimal digits, at most 65535; else nothing.
std::optional<std::uint16_t> PortNumber(std::string_view digits);

// Whether sub is parent or a subdomain of it, ignoring case and one final dot: "api.example.com"
// and "example.com." are of "example.com", "evil-example.com" is not.
bool IsDomainOrSubdomain(std::string_view sub, std::string_view parent);

// Whether host is this machine by name alone: "localhost" or a name under it, in any case, with or
// without a final dot (RFC 6761).
bool IsLocalhost(std::string_view host);

}  // namespace corvan::net
