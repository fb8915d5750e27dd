// Which proxy a request goes through, decided from the environment's variables as standard
// clients do.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/environment.h"
#include "base/error.h"
#include "net/url.h"

namespace corvan::net {

struct ProxySetting {
  std::string variable;  // where the value came from, for messages: "HTTPS_PROXY"
  std::string value;
};

struct ProxySettings {
  ProxySetting http;     // HTTP_PROXY, else http_proxy
  ProxySetting https;    // HTTPS_PROXY, else https_proxy
  std::string no_proxy;  // NO_PROXY, else no_proxy
  // REQUEST_METHOD is set: under CGI a web client's "Proxy:" header arrives as HTTP_PROXY.
  bool cgi = false;
};

// The proxies env names: each variable in upper case, else in lower case, an empty value counting
// as unset.
ProxySettings ProxySettingsFrom(const base::Environment& env);

// How the client speaks to a proxy: an http:// or https:// proxy forwards the request (CONNECT for
// https targets); a SOCKS5 proxy opens a connection to an address (socks5://, resolved here) or to
// a name (socks5h://, resolved by the proxy).
enum class ProxyKind { kHttp, kHttps, kSocks5, kSocks5h };

struct Proxy {
  ProxyKind kind = ProxyKind::kHttp;
  url::URL url;  // its host in the ASCII form it goes out in
};

// The proxy for target, or none when its scheme has no proxy set, its host is loopback
// ("localhost", a name under ".localhost", 127.0.0.0/8, ::1) or NO_PROXY exempts it. NO_PROXY
// holds comma-separated entries: "*" for every host, a domain that also covers its subdomains
// (with or without a leading "." or "*."), an IP address, a CIDR range, each optionally with
// ":port"; a name with non-ASCII letters is compared in its ASCII form, and one that has none
// matches nothing (why notes it). target's host is in the form ForTheWire gives. A value without a
// scheme is an http:// proxy; an unsupported scheme, and HTTP_PROXY under CGI, are errors, never a
// reason to connect directly. When why is not null, it is set to the reason for the choice as a
// trace shows it: "from HTTPS_PROXY", "none (NO_PROXY entry \".test\" covers corvan.test)".
base::Result<std::optional<Proxy>> ProxyFor(const ProxySettings& settings, const url::URL& target,
                                            std::string* why = nullptr);

// "Basic " and the base64 of "user:password".
std::string BasicCredentials(std::string_view user, std::string_view password);

}  // namespace corvan::net
