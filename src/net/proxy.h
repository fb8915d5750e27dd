// Which proxy a request goes through, decided from the environment as standard clients do.
#pragma once

#include <optional>
#include <string>

#include "base/error.h"
#include "net/url.h"

namespace corvan::http {

struct ProxySetting {
  std::string variable;  // where the value came from, for messages: "HTTPS_PROXY"
  std::string value;
};

struct ProxySettings {
  ProxySetting http;    // HTTP_PROXY, else http_proxy
  ProxySetting https;   // HTTPS_PROXY, else https_proxy
  std::string noProxy;  // NO_PROXY, else no_proxy

  static ProxySettings FromEnvironment();
};

// The proxy for target, or none when its scheme has no proxy set or NO_PROXY exempts its host.
// NO_PROXY holds comma-separated entries: "*" for every host, a domain that also covers its
// subdomains (with or without a leading "." or "*."), an IP address, a CIDR range, each
// optionally with ":port". A value without a scheme is an http:// proxy; any other scheme is an
// error, never a reason to connect directly.
Result<std::optional<url::URL>> ProxyFor(const ProxySettings& settings, const url::URL& target);

}  // namespace corvan::http
