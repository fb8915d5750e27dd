/*
 * Turns a prepared request into HTTP/1.1 bytes and supplies the small rules needed to prepare it.
 * Serialize copies header names and values as they stand, so they must have passed CheckHeader
 * beforehand. PortOf and HostHeader derive the connection port and the Host value from a URL,
 * IsDomainOrSubdomain matches host names, and BasicCredentials builds an authorization value. The
 * functions keep no state between calls.
 */
#include "internal/http/request.h"

#include <algorithm>
#include <cstdint>

#include "internal/text/ascii.h"
#include "internal/text/quote.h"

namespace corvan::http {
namespace {

// RFC 9110 token characters, the only ones a header name may hold.
bool isTokenChar(unsigned char c) {
  if ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) return true;
  return std::string_view("!#$%&'*+-.^_`|~").find(static_cast<char>(c)) != std::string_view::npos;
}

// Carriage return and line feed count as controls, since either could end a header line early; tab
// is allowed. Bytes from 0x80 up pass, which relies on the parameter being unsigned.
bool isControl(unsigned char c) { return (c < 0x20 && c != '\t') || c == 0x7f; }

// Methods whose requests carry a body by nature: an empty one is still declared as length 0.
bool expectsBody(std::string_view method) {
  return method == "POST" || method == "PUT" || method == "PATCH";
}

// Packs three bytes into 24 bits and writes four digits, with "=" for missing bytes: "Ma" gives n
// = 0x4D6100, digits 19, 22 and 4, so "TWE=".
std::string base64(std::string_view in) {
  static constexpr char kDigits[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  for (std::size_t i = 0; i < in.size(); i += 3) {
    uint32_t n = static_cast<uint32_t>(static_cast<unsigned char>(in[i])) << 16;
    if (i + 1 < in.size()) n |= static_cast<uint32_t>(static_cast<unsigned char>(in[i + 1])) << 8;
    if (i + 2 < in.size()) n |= static_cast<unsigned char>(in[i + 2]);
    out += kDigits[(n >> 18) & 63];
    out += kDigits[(n >> 12) & 63];
    out += i + 1 < in.size() ? kDigits[(n >> 6) & 63] : '=';
    out += i + 2 < in.size() ? kDigits[n & 63] : '=';
  }
  return out;
}

}  // namespace

std::string Serialize(const Outgoing& request) {
  std::string out = request.method + " " + request.target + " HTTP/1.1\r\n";
  out += "Host: " + request.host + "\r\n";
  // A caller's own User-Agent, in whatever letter case, replaces the default one instead of
  // joining it.
  const bool callerAgent =
      std::any_of(request.headers.begin(), request.headers.end(),
                  [](const Header& h) { return text::EqualFold(h.name, "User-Agent"); });
  if (!callerAgent && !request.userAgent.empty()) {
    out += "User-Agent: " + request.userAgent + "\r\n";
  }
  for (const Header& h : request.headers) {
    // The client writes these itself; a second copy would make the request ambiguous.
    if (text::EqualFold(h.name, "Host") || text::EqualFold(h.name, "Content-Length")) continue;
    out += h.name + ": " + h.value + "\r\n";
  }
  if (!request.proxyAuthorization.empty()) {
    out += "Proxy-Authorization: " + request.proxyAuthorization + "\r\n";
  }
  // An empty POST declares length 0, while a GET without a body gets no Content-Length.
  if (!request.body.empty() || expectsBody(request.method)) {
    out += "Content-Length: " + std::to_string(request.body.size()) + "\r\n";
  }
  out += "\r\n";
  out += request.body;
  return out;
}

std::string PortOf(const url::URL& u) {
  if (!u.port().empty()) return u.port();
  if (u.scheme == "https") return "443";
  // A SOCKS proxy's URL names its port by convention only.
  if (u.scheme == "socks5" || u.scheme == "socks5h") return "1080";
  return "80";
}

// The default port is left out: "host:443" becomes "host" under https but stays whole under http.
// With an empty port, a trailing colon as in "host:" is cut off too.
std::string HostHeader(const url::URL& u) {
  const std::string port = u.port();
  const bool dropPort = port.empty() || (u.scheme == "http" && port == "80") ||
                        (u.scheme == "https" && port == "443");
  if (!dropPort || !u.host.ends_with(":" + port)) return u.host;
  return u.host.substr(0, u.host.size() - port.size() - 1);
}

// An empty value is accepted, an empty name is not. Messages quote only the name, so a credential
// in the value stays out of them.
Status CheckHeader(const Header& header) {
  const bool nameOk =
      !header.name.empty() && std::all_of(header.name.begin(), header.name.end(), [](char c) {
        return isTokenChar(static_cast<unsigned char>(c));
      });
  if (!nameOk) return Error("invalid header field name " + text::Quote(header.name));
  const bool valueOk = std::none_of(header.value.begin(), header.value.end(), [](char c) {
    return isControl(static_cast<unsigned char>(c));
  });
  if (!valueOk) return Error("invalid header field value for " + text::Quote(header.name));
  return {};
}

bool IsDomainOrSubdomain(std::string_view sub, std::string_view parent) {
  if (text::EqualFold(sub, parent)) return true;
  // An IPv6 address has no subdomains.
  if (parent.empty() || sub.find(':') != std::string_view::npos) return false;
  // Keeps the subtraction below from wrapping and requires at least one character before the dot.
  if (sub.size() <= parent.size() + 1) return false;
  // For "api.host" and "host" this is 8 - 4 - 1 = 3, the dot. For "myhost" it is 1, a "y", so a
  // mere common ending does not match.
  const std::size_t dot = sub.size() - parent.size() - 1;
  return sub[dot] == '.' && text::EqualFold(sub.substr(dot + 1), parent);
}

// The receiver splits at the first colon, so user must not contain one. "a" and "b" give "Basic
// YTpi".
std::string BasicCredentials(std::string_view user, std::string_view password) {
  std::string pair(user);
  pair += ':';
  pair += password;
  return "Basic " + base64(pair);
}

}  // namespace corvan::http
