#include "net/request.h"

#include <algorithm>
#include <array>

#include "base/ascii.h"
#include "base/quote.h"
#include "net/decoding.h"

namespace corvan::net {
namespace {

// RFC 9110 token characters, the only ones a header name may hold.
bool IsTokenChar(unsigned char c) {
  if (base::text::IsAlnum(static_cast<char>(c))) return true;
  return std::string_view("!#$%&'*+-.^_`|~").find(static_cast<char>(c)) != std::string_view::npos;
}

bool IsControl(unsigned char c) { return (c < 0x20 && c != '\t') || c == 0x7f; }

// Methods whose requests carry a body by nature: an empty one is still declared as length 0.
bool ExpectsBody(std::string_view method) {
  return method == "POST" || method == "PUT" || method == "PATCH";
}

// The headers whose values a trace never shows: of a credential, only its scheme; of the others
// nothing, since a cookie's first word is a cookie and a key has no scheme.
constexpr std::array<std::string_view, 2> kCredentialHeaders = {"Authorization",
                                                                "Proxy-Authorization"};
constexpr std::array<std::string_view, 6> kHiddenHeaders = {
    "Cookie",    "Set-Cookie",  "Set-Cookie2", "Proxy-Authentication-Info",
    "X-Api-Key", "X-Auth-Token"};

// "POST /events?sig=*** HTTP/1.1": the target's query may hold a signed URL's secret.
std::string ShownRequestLine(std::string_view line) {
  const std::size_t start = line.find(' ');
  const std::size_t end = line.rfind(' ');
  if (start == std::string_view::npos || end <= start) return std::string(line);
  return std::string(line.substr(0, start + 1)) +
         url::Redacted(line.substr(start + 1, end - start - 1)) + std::string(line.substr(end));
}

// A Refresh value ("5; url=https://h/next?sig=1") with its URL redacted.
std::string ShownRefresh(std::string_view value) {
  const std::string lower = base::text::ToLower(value);
  const std::size_t url = lower.find("url=");
  if (url == std::string::npos) return std::string(value);
  return std::string(value.substr(0, url + 4)) + url::Redacted(value.substr(url + 4));
}

// A Link value ("<https://h/x?sig=1>; rel=next, <…>") with each URL between "<" and ">" redacted.
std::string ShownLink(std::string_view value) {
  std::string out;
  for (std::size_t open; (open = value.find('<')) != std::string_view::npos;) {
    const std::size_t close = value.find('>', open);
    if (close == std::string_view::npos) break;
    out += std::string(value.substr(0, open + 1)) +
           url::Redacted(value.substr(open + 1, close - open - 1)) + ">";
    value.remove_prefix(close + 1);
  }
  return out.append(value);
}

}  // namespace

std::string ShownValue(const Header& header) {
  if (HasName(header, kHiddenHeaders)) return "***";
  if (HasName(header, kCredentialHeaders)) {
    // "Bearer ***": a scheme names no secret; a value without one may be the secret itself.
    const std::size_t blank = header.value.find(' ');
    return blank == std::string::npos ? "***" : header.value.substr(0, blank) + " ***";
  }
  // A URL the server names may carry credentials in its user information, query or fragment.
  if (base::text::EqualIgnoringCase(header.name, "Location") ||
      base::text::EqualIgnoringCase(header.name, "Content-Location")) {
    return url::Redacted(header.value);
  }
  if (base::text::EqualIgnoringCase(header.name, "Refresh")) return ShownRefresh(header.value);
  if (base::text::EqualIgnoringCase(header.name, "Link")) return ShownLink(header.value);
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
    if (first) {
      shown.head.push_back(ShownRequestLine(line));
      continue;
    }
    if (colon == std::string_view::npos) {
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
  const bool caller_agent = std::any_of(
      request.headers.begin(), request.headers.end(),
      [](const Header& h) { return base::text::EqualIgnoringCase(h.name, "User-Agent"); });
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
  if (!request.body.empty() || ExpectsBody(request.method)) {
    out += "Content-Length: " + std::to_string(request.body.size()) + "\r\n";
  }
  out += "Accept-Encoding: " + std::string(kAcceptEncoding) + "\r\n\r\n";
  out += request.body;
  return out;
}

bool HasName(const Header& header, std::span<const std::string_view> names) {
  return std::any_of(names.begin(), names.end(), [&](std::string_view name) {
    return base::text::EqualIgnoringCase(header.name, name);
  });
}

std::string HostHeader(const url::URL& u) {
  std::string host = u.host;
  // An IPv6 zone names an interface of this machine and means nothing to the server (RFC 6874).
  if (const auto zone = host.find("%25"); host.starts_with("[") && zone != std::string::npos) {
    host.erase(zone, host.find(']') - zone);
  }
  const std::string port = u.Port();
  const bool drop_port = port.empty() || (u.scheme == "http" && port == "80") ||
                         (u.scheme == "https" && port == "443");
  if (!drop_port || !host.ends_with(":" + port)) return host;
  return host.substr(0, host.size() - port.size() - 1);
}

base::Status CheckHeader(const Header& header) {
  const bool name_ok =
      !header.name.empty() && std::all_of(header.name.begin(), header.name.end(), [](char c) {
        return IsTokenChar(static_cast<unsigned char>(c));
      });
  if (!name_ok) return base::Error("invalid header field name " + base::text::Quote(header.name));
  const bool value_ok = std::none_of(header.value.begin(), header.value.end(), [](char c) {
    return IsControl(static_cast<unsigned char>(c));
  });
  if (!value_ok)
    return base::Error("invalid header field value for " + base::text::Quote(header.name));
  return {};
}

}  // namespace corvan::net
