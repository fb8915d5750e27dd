// How the client writes a request on the wire, which headers it refuses, and what a trace shows of
// it.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "net/http.h"
#include "net/url.h"

namespace corvan::net {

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

// Whether the header's name is one of names, in any letter case.
bool HasName(const Header& header, std::span<const std::string_view> names);

// Refuses a header that cannot go on the wire as it is: a name that is not a token, or a value
// holding a control character. The text names the header but never shows its value.
base::Status CheckHeader(const Header& header);

// A header's value as a trace shows it: Authorization and Proxy-Authorization by their scheme alone
// ("Bearer ***"), or as "***" when the value has no blank; Cookie, Set-Cookie, X-Api-Key and
// X-Auth-Token as "***"; a Location as url::Redacted shows it; any other value as it is.
std::string ShownValue(const Header& header);

// The lines of a request's head (the complete bytes of a request, or of a CONNECT) as a trace shows
// them, the target's query and credentials hidden as url::Redacted and ShownValue hide them, and
// the size of the body after the head.
struct ShownRequest {
  std::vector<std::string> head;
  std::size_t body = 0;
};
ShownRequest Show(std::string_view request);

}  // namespace corvan::net
