// How the client writes a request on the wire, which headers it refuses, and the host rule that
// decides whether credentials follow a redirect.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "net/http.h"
#include "net/url.h"

namespace corvan::http {

struct Outgoing {
  std::string method;
  std::string target;  // "/path?query", or the absolute URL when a proxy gets the request
  std::string host;    // the Host header: host and port as the URL has them
  std::string user_agent;
  std::vector<Header> headers;
  std::string proxy_authorization;  // "Basic …", or empty
  std::string body;
};

// The request line, Host, User-Agent (unless the caller sets one), the caller's headers in order,
// Proxy-Authorization, Content-Length, Accept-Encoding, a blank line and the body. Content-Length
// is left out only for a bodiless request whose method carries no body (GET after a redirect, say).
// A Host, Content-Length or Accept-Encoding among the caller's headers is dropped for the client's.
std::string Serialize(const Outgoing& request);

// The Host header for u: its host and port as written, without a port that is empty or the
// scheme's default ("example.com:80" for http gives "example.com") and without an IPv6 zone.
std::string HostHeader(const url::URL& u);

// The port a connection for u goes to: the URL's own, else the scheme's default.
std::string PortOf(const url::URL& u);

// The port that digits name: one to five decimal digits, at most 65535; else nothing.
std::optional<std::uint16_t> PortNumber(std::string_view digits);

// Whether the header's name is one of names, in any letter case.
bool HasName(const Header& header, std::span<const std::string_view> names);

// Refuses a header that cannot go on the wire as it is: a name that is not a token, or a value
// holding a control character. The text names the header but never shows its value.
Status CheckHeader(const Header& header);

// Whether sub is parent or a subdomain of it, ignoring case and one final dot: "api.example.com"
// and "example.com." are of "example.com", "evil-example.com" is not.
bool IsDomainOrSubdomain(std::string_view sub, std::string_view parent);

// Whether host is this machine by name alone: "localhost" or a name under it, in any case, with or
// without a final dot (RFC 6761).
bool IsLocalhost(std::string_view host);

// A header's value as a trace shows it: a credential by its scheme alone ("Bearer ***"), a cookie
// not at all ("***"), any other value as it is.
std::string ShownValue(const Header& header);

// The lines of a request's head (the complete bytes of a request, or of a CONNECT) as a trace shows
// them, credentials as ShownValue gives them, and the size of the body after the head.
struct ShownRequest {
  std::vector<std::string> head;
  std::size_t body = 0;
};
ShownRequest Show(std::string_view request);

// "Basic " and the base64 of "user:password".
std::string BasicCredentials(std::string_view user, std::string_view password);

}  // namespace corvan::http
