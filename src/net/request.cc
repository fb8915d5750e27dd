#include "net/request.h"

#include <openssl/evp.h>

#include <algorithm>
#include <array>
#include <charconv>

#include "base/ascii.h"
#include "base/quote.h"
#include "net/decoding.h"

namespace corvan::http {
namespace {

// RFC 9110 token characters, the only ones a header name may hold.
bool isTokenChar(unsigned char c) {
  if (text::IsAlnum(static_cast<char>(c))) return true;
  return std::string_view("!#$%&'*+-.^_`|~").find(static_cast<char>(c)) != std::string_view::npos;
}

bool isControl(unsigned char c) { return (c < 0x20 && c != '\t') || c == 0x7f; }

// Methods whose requests carry a body by nature: an empty one is still declared as length 0.
bool expectsBody(std::string_view method) {
  return method == "POST" || method == "PUT" || method == "PATCH";
}

std::string base64(std::string_view in) {
  std::string out(4 * ((in.size() + 2) / 3) + 1, '\0');
  const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                reinterpret_cast<const unsigned char*>(in.data()),
                                static_cast<int>(in.size()));
  out.resize(static_cast<std::size_t>(n));
  return out;
}

// What a trace never shows of a header: all of a cookie's value, all of a credential's but its
// scheme.
constexpr std::array<std::string_view, 4> kCookieHeaders = {"Cookie", "Cookie2", "Set-Cookie",
                                                            "Set-Cookie2"};
constexpr std::array<std::string_view, 2> kCredentialHeaders = {"Authorization",
                                                                "Proxy-Authorization"};

}  // namespace

std::string ShownValue(const Header& header) {
  if (HasName(header, kCookieHeaders)) return "***";
  if (HasName(header, kCredentialHeaders)) {
    return header.value.substr(0, header.value.find(' ')) + " ***";
  }
  return header.value;
}

ShownRequest Show(std::string_view request) {
  ShownRequest shown;
  const std::size_t end = request.find("\r\n\r\n");
  std::string_view head = request.substr(0, end);
  shown.body = end == std::string_view::npos ? 0 : request.size() - end - 4;
  for (bool first = true; !head.empty(); first = false) {
    const std::size_t eol = head.find("\r\n");
    const std::string_view line = head.substr(0, eol);
    head = eol == std::string_view::npos ? std::string_view() : head.substr(eol + 2);
    const std::size_t colon = line.find(':');
    if (first || colon == std::string_view::npos) {
      shown.head.emplace_back(line);
      continue;
    }
    // Written here as "name: value".
    const Header header{std::string(line.substr(0, colon)),
                        std::string(line.substr(std::min(colon + 2, line.size())))};
    shown.head.push_back(header.name + ": " + ShownValue(header));
  }
  return shown;
}

// Written here rather than through Beast's fields, which trim the blanks around a value (a token
// ending in one would lose it) and throw on a value longer than 65,533 bytes.
std::string Serialize(const Outgoing& request) {
  std::string out = request.method + " " + request.target + " HTTP/1.1\r\n";
  out += "Host: " + request.host + "\r\n";
  const bool caller_agent =
      std::any_of(request.headers.begin(), request.headers.end(),
                  [](const Header& h) { return text::EqualIgnoringCase(h.name, "User-Agent"); });
  if (!caller_agent && !request.user_agent.empty()) {
    out += "User-Agent: " + request.user_agent + "\r\n";
  }
  // The client writes these itself; a second copy would make the request ambiguous.
  constexpr std::array<std::string_view, 3> kWrittenHere = {"Host", "Content-Length",
                                                            "Accept-Encoding"};
  for (const Header& h : request.headers) {
    if (!HasName(h, kWrittenHere)) out += h.name + ": " + h.value + "\r\n";
  }
  if (!request.proxy_authorization.empty()) {
    out += "Proxy-Authorization: " + request.proxy_authorization + "\r\n";
  }
  if (!request.body.empty() || expectsBody(request.method)) {
    out += "Content-Length: " + std::to_string(request.body.size()) + "\r\n";
  }
  out += "Accept-Encoding: " + std::string(kAcceptEncoding) + "\r\n\r\n";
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

bool HasName(const Header& header, std::span<const std::string_view> names) {
  return std::any_of(names.begin(), names.end(), [&](std::string_view name) {
    return text::EqualIgnoringCase(header.name, name);
  });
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

std::string HostHeader(const url::URL& u) {
  std::string host = u.host;
  // An IPv6 zone names an interface of this machine and means nothing to the server (RFC 6874).
  if (const auto zone = host.find("%25"); host.starts_with("[") && zone != std::string::npos) {
    host.erase(zone, host.find(']') - zone);
  }
  const std::string port = u.port();
  const bool drop_port = port.empty() || (u.scheme == "http" && port == "80") ||
                         (u.scheme == "https" && port == "443");
  if (!drop_port || !host.ends_with(":" + port)) return host;
  return host.substr(0, host.size() - port.size() - 1);
}

Status CheckHeader(const Header& header) {
  const bool name_ok =
      !header.name.empty() && std::all_of(header.name.begin(), header.name.end(), [](char c) {
        return isTokenChar(static_cast<unsigned char>(c));
      });
  if (!name_ok) return Error("invalid header field name " + text::Quote(header.name));
  const bool value_ok = std::none_of(header.value.begin(), header.value.end(), [](char c) {
    return isControl(static_cast<unsigned char>(c));
  });
  if (!value_ok) return Error("invalid header field value for " + text::Quote(header.name));
  return {};
}

bool IsDomainOrSubdomain(std::string_view sub, std::string_view parent) {
  // "example.com." is example.com written fully qualified.
  for (std::string_view* name : {&sub, &parent}) {
    if (name->ends_with('.')) name->remove_suffix(1);
  }
  if (text::EqualIgnoringCase(sub, parent)) return true;
  // An IPv6 address has no subdomains.
  if (parent.empty() || sub.find(':') != std::string_view::npos) return false;
  if (sub.size() <= parent.size() + 1) return false;
  const std::size_t dot = sub.size() - parent.size() - 1;
  return sub[dot] == '.' && text::EqualIgnoringCase(sub.substr(dot + 1), parent);
}

bool IsLocalhost(std::string_view host) { return IsDomainOrSubdomain(host, "localhost"); }

std::string BasicCredentials(std::string_view user, std::string_view password) {
  std::string pair(user);
  pair += ':';
  pair += password;
  return "Basic " + base64(pair);
}

}  // namespace corvan::http
