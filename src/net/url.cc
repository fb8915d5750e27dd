#include "net/url.h"

#include <algorithm>
#include <optional>

#include "base/ascii.h"
#include "base/quote.h"

namespace corvan::net::url {
namespace {

using base::text::IsAlpha;
using base::text::IsDigit;

bool IsUnreserved(char c) {
  return IsAlpha(c) || IsDigit(c) || c == '-' || c == '.' || c == '_' || c == '~';
}
bool IsSubDelim(char c) {
  switch (c) {
    case '!':
    case '$':
    case '&':
    case '\'':
    case '(':
    case ')':
    case '*':
    case '+':
    case ',':
    case ';':
    case '=':
      return true;
    default:
      return false;
  }
}
bool IsNonAscii(char c) { return static_cast<unsigned char>(c) >= 0x80; }

bool IsHttp(std::string_view scheme) { return scheme == "http" || scheme == "https"; }

// The first "%" of s that is not followed by two hexadecimal digits, with what follows it (at
// most three bytes), or nothing when every escape is well formed.
std::optional<std::string_view> BadEscape(std::string_view s) {
  for (size_t i = s.find('%'); i != std::string_view::npos; i = s.find('%', i + 1)) {
    if (i + 2 >= s.size() || !base::text::IsHexDigit(s[i + 1]) || !base::text::IsHexDigit(s[i + 2]))
      return s.substr(i, 3);
  }
  return std::nullopt;
}

// The byte that the escape "%XY" at s[i] stands for; the caller has checked its two hex digits.
char EscapedByte(std::string_view s, size_t i) {
  return static_cast<char>(base::text::DigitValue(s[i + 1]) * 16 +
                           base::text::DigitValue(s[i + 2]));
}

// s with its percent escapes decoded; the escapes are known to be well formed.
std::string Unescape(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%' && i + 2 < s.size() && base::text::IsHexDigit(s[i + 1]) &&
        base::text::IsHexDigit(s[i + 2])) {
      out += EscapedByte(s, i);
      i += 2;
    } else {
      out += s[i];
    }
  }
  return out;
}

// s with every byte that keep refuses written as a percent escape.
std::string Escape(std::string_view s, bool (*keep)(char)) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(s.size());
  for (char c : s) {
    if (keep(c)) {
      out += c;
    } else {
      auto b = static_cast<unsigned char>(c);
      out += '%';
      out += kHex[b >> 4];
      out += kHex[b & 15];
    }
  }
  return out;
}

bool KeepInPath(char c) {
  return IsUnreserved(c) || IsSubDelim(c) || c == ':' || c == '@' || c == '/' || c == '%';
}
bool KeepInQuery(char c) { return KeepInPath(c) || c == '?'; }

// userinfo as messages show it: a password as "xxxxx", and a user name given without one (often a
// token) as "xxxxx" too.
std::string RedactUserinfo(std::string_view userinfo) {
  const size_t colon = userinfo.find(':');
  if (colon != std::string_view::npos) return std::string(userinfo.substr(0, colon)) + ":xxxxx";
  return userinfo.empty() ? "" : "xxxxx";
}

// A query as messages show it: each value as "***", its name kept; a part without "=" as "***".
// Signed URLs carry their secret there.
std::string RedactQuery(std::string_view query) {
  std::string out;
  while (true) {
    const size_t amp = query.find('&');
    const std::string_view part = query.substr(0, amp);
    const size_t eq = part.find('=');
    if (eq != std::string_view::npos) {
      out += std::string(part.substr(0, eq)) + "=***";
    } else if (!part.empty()) {
      out += "***";
    }
    if (amp == std::string_view::npos) return out;
    out += '&';
    query.remove_prefix(amp + 1);
  }
}

// The length of the scheme and its ":" that text begins with, or 0.
size_t SchemeLength(std::string_view text) {
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == ':') return i == 0 ? 0 : i + 1;
    if (!IsAlpha(c) && (i == 0 || !(IsDigit(c) || c == '+' || c == '-' || c == '.'))) return 0;
  }
  return 0;
}

// Where the user information of text that may not parse ends: the last "@" before the first "?",
// or npos when there is none after the "//" that follows the scheme, which *start is set past.
size_t LooseUserinfoEnd(std::string_view text, size_t* start) {
  *start = SchemeLength(text) + 2;
  if (!text.substr(*start - 2).starts_with("//")) return std::string_view::npos;
  const size_t at = text.substr(0, text.find('?')).rfind('@');
  return at != std::string_view::npos && at >= *start ? at : std::string_view::npos;
}

base::Error ParseError(std::string_view text, std::string_view reason) {
  // A "/" or "#" in a password ends the authority early: the reason would quote a piece of it.
  size_t start = 0;
  const size_t at = LooseUserinfoEnd(text, &start);
  const bool cut = at != std::string_view::npos &&
                   text.substr(start, at - start).find_first_of("/#") != std::string_view::npos;
  return base::Error("parse " + base::text::Quote(Redacted(text)) + ": " +
                     (cut ? "a \"/\" or \"#\" in the user information must be percent-encoded"
                          : std::string(reason)));
}

std::string EscapeError(std::string_view bad) {
  return "invalid URL escape " + base::text::Quote(bad);
}

bool ValidIPv4(std::string_view s) {
  int parts = 0;
  size_t i = 0;
  while (true) {
    size_t j = i;
    while (j < s.size() && IsDigit(s[j])) ++j;
    size_t len = j - i;
    if (len == 0 || len > 3 || (len > 1 && s[i] == '0')) return false;
    if (std::stoi(std::string(s.substr(i, len))) > 255) return false;
    ++parts;
    if (j == s.size()) return parts == 4;
    if (s[j] != '.' || parts == 4) return false;
    i = j + 1;
  }
}

bool ValidIPv6(std::string_view s) {
  int groups = 0;
  bool elided = false;
  size_t i = 0;
  if (s.starts_with("::")) {
    elided = true;
    i = 2;
  } else if (s.starts_with(":")) {
    return false;
  }
  while (i < s.size()) {
    size_t j = i;
    while (j < s.size() && base::text::IsHexDigit(s[j])) ++j;
    if (j < s.size() && s[j] == '.') {
      // A dotted IPv4 address fills the last two groups.
      if (!ValidIPv4(s.substr(i))) return false;
      groups += 2;
      break;
    }
    if (j == i || j - i > 4) return false;
    ++groups;
    i = j;
    if (i == s.size()) break;
    if (s[i] != ':') return false;
    ++i;
    if (i < s.size() && s[i] == ':') {
      if (elided) return false;
      elided = true;
      ++i;
    } else if (i == s.size()) {
      return false;
    }
  }
  return elided ? groups <= 7 : groups == 8;
}

// "v" 1*HEXDIG "." 1*( unreserved / sub-delims / ":" )
bool ValidIPvFuture(std::string_view s) {
  if (s.empty() || (s[0] != 'v' && s[0] != 'V')) return false;
  size_t dot = s.find('.');
  if (dot == std::string_view::npos || dot == 1 || dot + 1 == s.size()) return false;
  for (size_t i = 1; i < dot; ++i) {
    if (!base::text::IsHexDigit(s[i])) return false;
  }
  for (char c : s.substr(dot + 1)) {
    if (!IsUnreserved(c) && !IsSubDelim(c) && c != ':') return false;
  }
  return true;
}

// An IPv6 address with an optional zone ("%25" then the zone's name), or an IPvFuture literal.
std::optional<std::string> CheckIpLiteral(std::string_view literal) {
  if (literal.starts_with("v") || literal.starts_with("V")) {
    if (ValidIPvFuture(literal)) return std::nullopt;
    return "invalid IP literal " + base::text::Quote(literal) + " in host";
  }
  std::string_view address = literal;
  if (size_t pct = literal.find('%'); pct != std::string_view::npos) {
    address = literal.substr(0, pct);
    std::string_view zone = literal.substr(pct);
    if (!zone.starts_with("%25") || zone.size() == 3) {
      return "invalid IPv6 zone " + base::text::Quote(zone) + " in host";
    }
    if (auto bad = BadEscape(zone)) return EscapeError(*bad);
    for (char c : zone.substr(3)) {
      if (!IsUnreserved(c) && c != '%') {
        return "invalid IPv6 zone " + base::text::Quote(zone) + " in host";
      }
    }
  }
  if (!ValidIPv6(address)) return "invalid IPv6 address " + base::text::Quote(address) + " in host";
  return std::nullopt;
}

std::optional<std::string> CheckPort(std::string_view colon_port) {
  for (char c : colon_port.substr(1)) {
    if (!IsDigit(c)) return "invalid port " + base::text::Quote(colon_port) + " after host";
  }
  return std::nullopt;
}

// A registered name: unreserved characters, sub-delimiters, escapes of those and non-ASCII bytes
// (internationalised names); for schemes other than http and https also ":".
std::optional<std::string> CheckRegName(std::string_view name, bool colon_allowed) {
  for (size_t i = 0; i < name.size(); ++i) {
    char c = name[i];
    if (c == '%') {
      if (auto bad = BadEscape(name.substr(i, 3))) return EscapeError(*bad);
      const char decoded = EscapedByte(name, i);
      if (!IsUnreserved(decoded) && !IsSubDelim(decoded) && !IsNonAscii(decoded)) {
        return EscapeError(name.substr(i, 3)) + " in host name";
      }
      i += 2;
      continue;
    }
    if (IsUnreserved(c) || IsSubDelim(c) || IsNonAscii(c) || (colon_allowed && c == ':')) continue;
    if (c == ':') return "too many colons in host " + base::text::Quote(name);
    return "invalid character " + base::text::Quote(std::string_view(&name[i], 1)) +
           " in host name";
  }
  return std::nullopt;
}

std::optional<std::string> CheckHost(std::string_view scheme, std::string_view host) {
  if (host.starts_with("[")) {
    size_t close = host.find(']');
    if (close == std::string_view::npos) return "missing ']' in host";
    if (auto bad = CheckIpLiteral(host.substr(1, close - 1))) return bad;
    std::string_view after = host.substr(close + 1);
    if (after.empty()) return std::nullopt;
    if (after[0] != ':') return "invalid port " + base::text::Quote(after) + " after host";
    return CheckPort(after);
  }
  std::string_view name = host;
  if (size_t colon = host.rfind(':'); colon != std::string_view::npos) {
    if (auto bad = CheckPort(host.substr(colon))) return bad;
    name = host.substr(0, colon);
  }
  return CheckRegName(name, !IsHttp(scheme));
}

// userinfo = *( unreserved / pct-encoded / sub-delims / ":" ); an "@" is let through because the
// authority is split at its last one and user names are often mail addresses.
std::optional<std::string> CheckUserinfo(std::string_view userinfo) {
  if (auto bad = BadEscape(userinfo)) return EscapeError(*bad);
  for (char c : userinfo) {
    if (!IsUnreserved(c) && !IsSubDelim(c) && c != ':' && c != '@' && c != '%') {
      return std::string("invalid userinfo");
    }
  }
  return std::nullopt;
}

// RFC 3986 section 5.2.4.
std::string RemoveDotSegments(std::string_view in) {
  std::string out;
  auto drop_last_segment = [&out] {
    size_t slash = out.rfind('/');
    out.erase(slash == std::string::npos ? 0 : slash);
  };
  while (!in.empty()) {
    if (in.starts_with("../")) {
      in.remove_prefix(3);
    } else if (in.starts_with("./") || in.starts_with("/./")) {
      in.remove_prefix(2);  // "./" goes; "/./" becomes "/"
    } else if (in == "/.") {
      in = "/";
    } else if (in.starts_with("/../")) {
      in.remove_prefix(3);
      drop_last_segment();
    } else if (in == "/..") {
      in = "/";
      drop_last_segment();
    } else if (in == "." || in == "..") {
      in = {};
    } else {
      size_t end = in.find('/', 1);
      if (end == std::string_view::npos) end = in.size();
      out += in.substr(0, end);
      in.remove_prefix(end);
    }
  }
  return out;
}

// The steps of Parse. Each takes its part off rest into u, or says what is wrong with it.

// "#" and what follows, set aside first: a fragment may hold any of the other delimiters.
std::optional<std::string> TakeFragment(std::string_view& rest, URL& u) {
  const size_t hash = rest.find('#');
  if (hash == std::string_view::npos) return std::nullopt;
  u.has_fragment = true;
  u.fragment = rest.substr(hash + 1);
  rest = rest.substr(0, hash);
  if (auto bad = BadEscape(u.fragment)) return EscapeError(*bad);
  return std::nullopt;
}

std::optional<std::string> CheckControls(std::string_view rest) {
  for (char c : rest) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) {
      return std::string("invalid control character in URL");
    }
  }
  return std::nullopt;
}

// scheme ":" with scheme = ALPHA *( ALPHA / DIGIT / "+" / "-" / "." ); text without one is a
// relative reference and keeps its colons.
std::optional<std::string> TakeScheme(std::string_view& rest, URL& u) {
  for (size_t i = 0; i < rest.size(); ++i) {
    const char c = rest[i];
    if (IsAlpha(c)) continue;
    if (c == ':') {
      if (i == 0) return std::string("missing protocol scheme");
      u.scheme = base::text::ToLower(rest.substr(0, i));
      rest.remove_prefix(i + 1);
      return std::nullopt;
    }
    if (i == 0 || !(IsDigit(c) || c == '+' || c == '-' || c == '.')) return std::nullopt;
  }
  return std::nullopt;
}

// Like the fragment, the query is set aside unchecked: "?q=100%" is a link people send.
void TakeQuery(std::string_view& rest, URL& u) {
  const size_t q = rest.find('?');
  if (q == std::string_view::npos) return;
  u.has_query = true;
  u.query = rest.substr(q + 1);
  rest = rest.substr(0, q);
}

// The user information before the authority's last "@", if any.
std::optional<std::string> TakeUserinfo(std::string_view& authority, URL& u) {
  const size_t at = authority.rfind('@');
  if (at == std::string_view::npos) return std::nullopt;
  u.has_userinfo = true;
  u.userinfo = authority.substr(0, at);
  authority.remove_prefix(at + 1);
  return CheckUserinfo(u.userinfo);
}

// "//", then user information, host and port up to the path's "/".
std::optional<std::string> TakeAuthority(std::string_view& rest, URL& u) {
  u.has_authority = true;
  rest.remove_prefix(2);
  const size_t slash = rest.find('/');
  std::string_view authority = rest.substr(0, slash);
  rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash);
  if (auto bad = TakeUserinfo(authority, u)) return bad;
  if (auto bad = CheckHost(u.scheme, authority)) return bad;
  u.host = authority;
  return std::nullopt;
}

// What is left is the path.
std::optional<std::string> TakePath(std::string_view rest, URL& u) {
  if (!u.has_authority && u.scheme.empty()) {
    // The colon would read back as the end of a scheme.
    if (rest.substr(0, rest.find('/')).find(':') != std::string_view::npos) {
      return std::string("first path segment in URL cannot contain colon");
    }
  }
  if (auto bad = BadEscape(rest)) return EscapeError(*bad);
  u.path = rest;
  return std::nullopt;
}

// From the ends inwards: fragment and query are cut off before the authority is looked for.
std::optional<std::string> ParseParts(std::string_view rest, URL& u) {
  if (auto bad = TakeFragment(rest, u)) return bad;
  if (auto bad = CheckControls(rest)) return bad;
  if (auto bad = TakeScheme(rest, u)) return bad;
  TakeQuery(rest, u);
  if (rest.starts_with("//")) {
    if (auto bad = TakeAuthority(rest, u)) return bad;
  }
  return TakePath(rest, u);
}

// RFC 3986 section 5.2.3: a relative path against the base's directory.
std::string MergePath(const URL& base, std::string_view path) {
  if (base.has_authority && base.path.empty()) return "/" + std::string(path);
  const size_t slash = base.path.rfind('/');
  return (slash == std::string::npos ? "" : base.path.substr(0, slash + 1)) + std::string(path);
}

void CopyAuthority(URL& to, const URL& from) {
  to.has_authority = from.has_authority;
  to.has_userinfo = from.has_userinfo;
  to.userinfo = from.userinfo;
  to.host = from.host;
}

}  // namespace

std::string URL::Hostname() const {
  if (host.starts_with("[")) {
    size_t close = host.find(']');
    return Unescape(std::string_view(host).substr(1, close - 1));
  }
  return Unescape(std::string_view(host).substr(0, host.rfind(':')));
}

std::string URL::Port() const {
  size_t close = host.starts_with("[") ? host.find(']') : 0;
  size_t colon = host.rfind(':');
  if (close == std::string::npos || colon == std::string::npos || colon < close) return "";
  return host.substr(colon + 1);
}

std::string URL::RequestTarget() const {
  std::string target = path.empty() ? "/" : Escape(path, KeepInPath);
  if (has_query) target += "?" + Escape(query, KeepInQuery);
  return target;
}

std::string URL::Username() const { return Unescape(userinfo.substr(0, userinfo.find(':'))); }

std::string URL::Password() const {
  size_t colon = userinfo.find(':');
  return colon == std::string::npos ? std::string() : Unescape(userinfo.substr(colon + 1));
}

std::string URL::String(bool redact) const {
  std::string s;
  if (!scheme.empty()) s += scheme + ":";
  if (has_authority) {
    s += "//";
    if (has_userinfo) s += (redact ? RedactUserinfo(userinfo) : userinfo) + "@";
    s += host;
  } else if (path.starts_with("//")) {
    // Without an authority such a path would read back as one.
    s += "/.";
  } else if (scheme.empty() && path.substr(0, path.find('/')).find(':') != std::string::npos) {
    // Without a scheme a colon in the first segment would read back as one.
    s += "./";
  }
  s += path;
  if (has_query) s += "?" + (redact ? RedactQuery(query) : query);
  if (has_fragment) s += "#" + (redact ? RedactQuery(fragment) : fragment);
  return s;
}

namespace {

// text, parsed or not, with the user information's password masked (and, with all, a bare user
// name and the fragment's values too) and the query's values. In text that does not parse, the user
// information runs from the "//" after the scheme to the last "@" before the first "?" (or the
// end), whatever a "/" or "#" in a password would make of it; in a URL, to the last "@" of the
// authority.
std::string RedactText(std::string_view text, bool all) {
  std::string out;
  size_t start = 0;
  size_t at = LooseUserinfoEnd(text, &start);
  if (URL parsed; at != std::string_view::npos && !ParseParts(text, parsed)) {
    // A URL's user information is all before the authority's last "@".
    const size_t end = std::min(text.find_first_of("/?#", start), text.size());
    at = text.substr(0, end).rfind('@');
    if (at < start) at = std::string_view::npos;
  }
  if (at != std::string_view::npos) {
    const std::string_view userinfo = text.substr(start, at - start);
    out += std::string(text.substr(0, start)) + (all || userinfo.find(':') != std::string_view::npos
                                                     ? RedactUserinfo(userinfo)
                                                     : std::string(userinfo));
    text.remove_prefix(at);
  }
  const size_t hash = std::min(text.find('#'), text.size());
  const std::string_view rest = text.substr(0, hash);
  const size_t q = std::min(rest.find('?'), rest.size());
  out += rest.substr(0, q);
  if (q < rest.size()) out += "?" + RedactQuery(rest.substr(q + 1));
  if (hash < text.size())
    out += "#" + (all ? RedactQuery(text.substr(hash + 1)) : std::string(text.substr(hash + 1)));
  return out;
}

}  // namespace

std::string Redacted(std::string_view text) { return RedactText(text, true); }

std::string RedactedLink(std::string_view text) { return RedactText(text, false); }

base::Result<URL> Parse(std::string_view text) {
  URL u;
  if (auto bad = ParseParts(text, u)) return ParseError(text, *bad);
  return u;
}

base::Result<URL> ResolveReference(const URL& base, std::string_view ref) {
  auto parsed = Parse(ref);
  if (!parsed.Ok()) return parsed.Failure();
  const URL& r = parsed.Value();
  if (!r.scheme.empty()) {
    URL t = r;
    t.path = RemoveDotSegments(r.path);
    return t;
  }
  URL t;
  t.scheme = base.scheme;
  if (r.has_authority) {
    // The reference's host was read without a scheme; it must also hold under the base's.
    if (auto bad = CheckHost(base.scheme, r.host)) return ParseError(ref, *bad);
    CopyAuthority(t, r);
    t.path = RemoveDotSegments(r.path);
    t.has_query = r.has_query;
    t.query = r.query;
  } else {
    CopyAuthority(t, base);
    if (r.path.empty()) {
      t.path = base.path;
      const URL& q = r.has_query ? r : base;
      t.has_query = q.has_query;
      t.query = q.query;
    } else {
      t.path = RemoveDotSegments(r.path.starts_with("/") ? r.path : MergePath(base, r.path));
      t.has_query = r.has_query;
      t.query = r.query;
    }
  }
  t.has_fragment = r.has_fragment;
  t.fragment = r.fragment;
  return t;
}

}  // namespace corvan::net::url
