// Our URL parser: RFC 3986 syntax with the rules that the link check and request building rely on.
#pragma once

#include <string>
#include <string_view>

#include "base/error.h"

namespace corvan::net::url {

struct URL {
  std::string scheme;          // lower-cased; empty when the text has none
  bool has_authority = false;  // the text after "scheme:" began with "//"
  bool has_userinfo = false;
  std::string userinfo;  // as written, percent escapes kept
  std::string host;      // host and port as written, e.g. "example.com:8080" or "[::1]:80"
  std::string path;      // as written, percent escapes kept
  bool has_query = false;
  std::string query;  // after "?", as written
  bool has_fragment = false;
  std::string fragment;  // after "#", as written

  std::string Hostname() const;  // host without port and brackets, percent escapes decoded
  std::string Port() const;      // digits after the host's last ":", or ""
  // The request target for HTTP: the path ("/" when empty), then "?" and the query when present;
  // bytes neither may hold as written (a blank, non-ASCII) are percent-encoded.
  std::string RequestTarget() const;
  // The user name and password, percent escapes decoded.
  std::string Username() const;
  std::string Password() const;
  // The URL as text. With redact, as messages show it: a password in the user information as
  // "xxxxx", a user name without a password as "xxxxx" too, and each value of the query and of the
  // fragment as "***" ("?sig=***&exp=***", "#access_token=***"; a part without "=" is "***").
  std::string String(bool redact = false) const;
};

// The text of a URL or reference, parsed or not (a Location header, a failed parse's input), with
// its user information, query and fragment hidden as URL::String(true) hides them. In text that
// did not parse, the user information is all between the "//" after the scheme and the last "@"
// before the first "?" (or the end, a fragment included).
std::string Redacted(std::string_view text);

// A link the user gave, parsed or not, as its error quotes it: only a password ("user:xxxxx") and
// the query's values hidden; a bare user name and the fragment stay.
std::string RedactedLink(std::string_view text);

// Parses text. The error text says what is wrong, e.g. `parse "http://a b": invalid character " "
// in host name`.
base::Result<URL> Parse(std::string_view text);

// The target of a reference (a Location header, say) relative to base, as RFC 3986 section 5.
base::Result<URL> ResolveReference(const URL& base, std::string_view ref);

}  // namespace corvan::net::url
