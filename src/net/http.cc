#include "net/http.h"

#include <algorithm>
#include <array>
#include <span>
#include <string_view>
#include <utility>

#include "base/ascii.h"
#include "base/quote.h"
#include "net/host.h"
#include "net/request.h"
#include "net/transport.h"
#include "net/url.h"

namespace corvan::net {
namespace {

using Clock = std::chrono::steady_clock;

// Headers that hold credentials: they follow a redirect only as CredentialsFollow allows.
constexpr std::array<std::string_view, 4> kSensitiveHeaders = {"Authorization", "Www-Authenticate",
                                                               "Cookie", "Cookie2"};

// What a request whose body is dropped no longer has.
constexpr std::array<std::string_view, 2> kBodyHeaders = {"Content-Type", "Content-Length"};

// One request of the call: the first, then each redirect's.
struct Hop {
  url::URL url;   // as written, for messages
  url::URL wire;  // as sent: the host in its ASCII form
  std::string method;
  std::vector<Header> headers;
  std::string body;
};

// "POST" becomes "Post", as error texts name the call.
std::string OperationName(std::string_view method) {
  std::string name(method);
  for (std::size_t i = 1; i < name.size(); ++i) {
    name[i] = base::text::ToLower(name[i]);
  }
  return name;
}

void RemoveHeaders(std::vector<Header>& headers, std::span<const std::string_view> names) {
  std::erase_if(headers, [&](const Header& h) { return HasName(h, names); });
}

bool IsRedirect(int status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

base::Status CheckTarget(const url::URL& u) {
  if (u.scheme != "http" && u.scheme != "https") {
    return base::Error("unsupported protocol scheme " + base::text::Quote(u.scheme));
  }
  if (u.Hostname().empty()) return base::Error("no Host in request URL");
  return {};
}

base::Result<Response> Send(const Hop& hop, const Options& options, const Limits& limits) {
  const url::URL& u = hop.wire;
  std::string why;
  auto proxy = ProxyFor(options.proxies, u, options.trace ? &why : nullptr);
  if (options.trace) {
    if (!proxy.Ok()) {
      options.trace->Line("proxy: " + why + ": " + proxy.Failure().Text());
    } else if (proxy.Value()) {
      options.trace->Line("proxy: " + proxy.Value()->url.String(true) + " (" + why + ")");
    } else {
      options.trace->Line("proxy: " + why);
    }
  }
  if (!proxy.Ok()) return proxy.Failure();
  const Route route = RouteTo(u, std::move(proxy.Value()));
  Outgoing out;
  out.method = hop.method;
  out.target = u.RequestTarget();
  out.host = HostHeader(u);
  out.user_agent = options.user_agent;
  out.headers = hop.headers;
  out.body = hop.body;
  if (auto authorization = Forwarding(route)) {
    // A proxy that forwards the request itself needs the whole URL.
    out.target = u.scheme + "://" + out.host + out.target;
    out.proxy_authorization = std::move(*authorization);
  }
  return RoundTrip(route, Serialize(out), hop.method == "HEAD", limits, options.trust,
                   options.trace);
}

// Turns hop into the request that follows a redirect answer with status to next (as written, and
// as sent), and says what became of its credentials and, when it changed, of its method.
std::string Follow(Hop& hop, int status, url::URL next, url::URL next_wire,
                   const url::URL& first_wire) {
  // Credentials go no further than the first request's origin and its subdomains. Once dropped
  // they stay dropped.
  std::string credentials;
  if (std::none_of(hop.headers.begin(), hop.headers.end(),
                   [](const Header& h) { return HasName(h, kSensitiveHeaders); })) {
    credentials = "no token to carry";
  } else if (Carried carried = CredentialsFollow(first_wire, next_wire); carried.kept) {
    credentials = "token kept (" + carried.why + ")";
  } else {
    credentials = "token dropped (" + carried.why + ")";
    RemoveHeaders(hop.headers, kSensitiveHeaders);
  }
  // 301, 302 and 303 turn the request into a bodiless GET; 307 and 308 repeat it as it was.
  std::string said = std::move(credentials);
  if (status == 301 || status == 302 || status == 303) {
    if (hop.method != "GET" && hop.method != "HEAD") {
      said += "; " + hop.method + " became GET";
      hop.method = "GET";
    }
    if (!hop.body.empty()) said += "; the body was dropped";
    hop.body.clear();
    RemoveHeaders(hop.headers, kBodyHeaders);
  }
  hop.url = std::move(next);
  hop.wire = std::move(next_wire);
  return said;
}

}  // namespace

std::string Response::HeaderValue(std::string_view name) const {
  for (const Header& h : headers) {
    if (base::text::EqualIgnoringCase(h.name, name)) return h.value;
  }
  return "";
}

TrustPaths TrustPathsFrom(const base::Environment& env) {
  return {env.Get("SSL_CERT_FILE"), env.Get("SSL_CERT_DIR")};
}

base::Result<Response> Do(const Request& request, const Options& options) {
  const std::string op = OperationName(request.method);
  auto parsed = url::Parse(request.url);
  if (!parsed.Ok()) return base::Error::Wrap(op, parsed.Failure());
  Hop hop{parsed.Value(), parsed.Value(), request.method, request.headers, request.body};
  // Set once a redirect turned the request into a GET: the server that answered it had it whole.
  bool delivered = false;
  const auto failed = [&](const url::URL& at, const base::Error& cause) {
    base::Error error = base::Error::Wrap(op + " " + base::text::Quote(at.String(true)), cause);
    return delivered ? std::move(error).Reached(base::Reach::kWritten) : error;
  };

  // Refused before anything is sent: a line break in a value would let it forge headers.
  for (const Header& h : hop.headers) {
    if (auto checked = CheckHeader(h); !checked.Ok()) return failed(hop.url, checked.Failure());
  }
  if (auto checked = CheckHeader({"User-Agent", options.user_agent}); !checked.Ok()) {
    return failed(hop.url, checked.Failure());
  }

  Limits limits;
  limits.connect = options.connect_timeout;
  limits.handshake = options.handshake_timeout;
  limits.end = Clock::now() + options.overall_timeout;
  limits.max_body = options.max_body;
  limits.names = options.names;

  auto wire = ForTheWire(hop.url);
  if (!wire.Ok()) return failed(hop.url, wire.Failure());
  hop.wire = std::move(wire.Value());
  const url::URL first_wire = hop.wire;
  for (int redirects = 0;;) {
    if (options.trace) {
      const bool converted = hop.wire.host != hop.url.host;
      options.trace->Line(hop.method + " " + base::text::EscapeRemote(hop.url.String(true)) +
                          (converted ? " (host sent as " + hop.wire.Hostname() + ")" : ""));
    }
    if (auto checked = CheckTarget(hop.url); !checked.Ok())
      return failed(hop.url, checked.Failure());
    auto answer = Send(hop, options, limits);
    if (!answer.Ok()) return failed(hop.url, answer.Failure());
    answer.Value().delivered = delivered;
    const Response& response = answer.Value();
    const std::string location = response.HeaderValue("Location");
    // A redirect without a target is an answer like any other.
    if (!IsRedirect(response.status) || location.empty()) return answer;
    auto next = url::ResolveReference(hop.url, location);
    if (!next.Ok()) return failed(hop.url, base::Error::Wrap("following redirect", next.Failure()));
    // The event itself would travel in the clear after the user chose https.
    if (hop.url.scheme == "https" && next.Value().scheme == "http") {
      return failed(hop.url,
                    base::Error("redirect to " + base::text::Quote(next.Value().String(true)) +
                                " refused: it leaves https for plain http"));
    }
    if (++redirects >= options.max_redirects) {
      return failed(next.Value(),
                    base::Error("stopped after " + std::to_string(redirects) + " redirects"));
    }
    auto next_wire = ForTheWire(next.Value());
    if (!next_wire.Ok()) return failed(next.Value(), next_wire.Failure());
    const std::string followed = Follow(hop, response.status, std::move(next.Value()),
                                        std::move(next_wire.Value()), first_wire);
    delivered = delivered || hop.method != request.method;
    if (options.trace) {
      options.trace->Line("redirect " + std::to_string(response.status) + " to " +
                          base::text::EscapeRemote(hop.url.String(true)) + ": " + followed);
    }
  }
}

}  // namespace corvan::net
