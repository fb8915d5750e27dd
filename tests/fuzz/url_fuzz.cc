// Feeds bytes to the URL parser, to reference resolution (the first half of the input as the base,
// the second half as the reference) and to the link check.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "net/url.h"
#include "program/link.h"
#include "tests/fuzz/fuzz_support.h"

namespace {

namespace url = corvan::net::url;
using corvan::fuzz::Expect;

// What the text form of u reads back as must give the same text again.
void CheckRoundTrip(const url::URL& u) {
  const std::string s = u.String();
  auto again = url::Parse(s);
  Expect(again.Ok(), "the text of a parsed URL does not parse");
  Expect(again.Value().String() == s, "the text of a parsed URL reads back differently");
  Expect(url::Redacted(s) == u.String(true), "the text and the parsed URL are hidden differently");
  if (u.userinfo.empty() && !u.has_query && !u.has_fragment) {
    Expect(u.String(true) == s,
           "redaction changes a URL without credentials, a query or a fragment");
  }
}

void CheckParts(const url::URL& u) {
  CheckRoundTrip(u);
  const std::string target = u.RequestTarget();
  Expect(!target.empty(), "empty request target");
  for (char c : target) {
    const auto b = static_cast<unsigned char>(c);
    Expect(b > 0x20 && b < 0x7f && c != '#', "request target holds a byte HTTP does not allow");
  }
  if (u.path.empty() || u.path.front() == '/') {
    Expect(target.front() == '/', "request target of an absolute path lacks its '/'");
  }
  (void)u.Hostname();
  (void)u.Username();
  (void)u.Password();
  Expect(u.Port().find_first_not_of("0123456789") == std::string::npos, "port holds a non-digit");
}

// The path after resolution has no "." or ".." segments left.
bool NoDotSegments(std::string_view path) {
  std::size_t start = 0;
  for (;;) {
    std::size_t end = path.find('/', start);
    std::string_view segment = path.substr(start, end - start);
    if (segment == "." || segment == "..") return false;
    if (end == std::string_view::npos) return true;
    start = end + 1;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);

  if (auto whole = url::Parse(input); whole.Ok()) CheckParts(whole.Value());

  const std::string_view base_text = input.substr(0, size / 2);
  const std::string_view ref_text = input.substr(size / 2);
  auto base = url::Parse(base_text);
  if (base.Ok()) {
    CheckParts(base.Value());
    auto ref = url::Parse(ref_text);
    auto resolved = url::ResolveReference(base.Value(), ref_text);
    // A reference fails to resolve when it does not parse, or when it names a host that the
    // base's scheme does not allow ("//a:b:1/" under http).
    const bool host_refused = ref.Ok() && ref.Value().scheme.empty() && ref.Value().has_authority &&
                              !base.Value().scheme.empty() &&
                              !url::Parse(base.Value().scheme + ":" + std::string(ref_text)).Ok();
    Expect(resolved.Ok() == (ref.Ok() && !host_refused),
           "resolution fails other than for a bad reference");
    if (resolved.Ok()) {
      CheckParts(resolved.Value());
      if (!base.Value().scheme.empty()) {
        Expect(!resolved.Value().scheme.empty(),
               "resolution against an absolute URL lost the scheme");
      }
      if (!ref.Value().path.empty()) {
        Expect(NoDotSegments(resolved.Value().path), "resolution left a dot segment");
      }
    }
  }

  if (corvan::program::link::Check(input).Ok()) {
    Expect(size <= 2048, "the link check accepts more than 2048 bytes");
    auto u = url::Parse(input);
    Expect(u.Ok(), "the link check accepts a text the URL parser refuses");
    Expect(u.Value().scheme == "http" || u.Value().scheme == "https",
           "the link check accepts a scheme other than http and https");
    Expect(!u.Value().host.empty(), "the link check accepts a URL without a host");
  }
  return 0;
}
