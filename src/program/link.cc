#include "program/link.h"

#include <string>

#include "base/quote.h"
#include "net/url.h"

namespace corvan::program::link {
namespace {

constexpr size_t kMaxBytes = 2048;

}  // namespace

base::Status Check(std::string_view text) {
  if (text.size() > kMaxBytes) {
    return base::Error("url is " + std::to_string(text.size()) + " bytes, over the " +
                       std::to_string(kMaxBytes) + "-byte limit");
  }
  auto u = net::url::Parse(text);
  // The parser's own reason stays out of the message: the user needs to know what is wanted.
  if (!u.Ok() || (u.Value().scheme != "http" && u.Value().scheme != "https") ||
      u.Value().host.empty()) {
    // A password or a signature in the link is no part of what the user needs to see.
    return base::Error("invalid url " + base::text::Quote(net::url::RedactedLink(text)) +
                       ": want an absolute http:// or https:// URL");
  }
  return {};
}

}  // namespace corvan::program::link
