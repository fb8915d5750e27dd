// Feeds proxy URLs, NO_PROXY lists and targets to the proxy choice, as the environment and the
// command line give them: a chosen proxy's host goes out in ASCII, and a loopback target never
// goes through one.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "net/proxy.h"
#include "net/url.h"
#include "tests/fuzz/fuzz_support.h"

namespace {

namespace net = corvan::net;
using corvan::fuzz::Expect;
using corvan::fuzz::IsAscii;

void Check(const net::ProxySettings& settings, const std::string& target) {
  auto parsed = net::url::Parse(target);
  if (!parsed.Ok()) return;
  std::string why;
  auto chosen = net::ProxyFor(settings, parsed.Value(), &why);
  if (!chosen.Ok() || !chosen.Value()) return;
  Expect(IsAscii(chosen.Value()->url.host), "a proxy's host is not in ASCII");
  Expect(!why.empty(), "a proxy chosen with no reason given");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  FuzzedDataProvider in(data, size);
  net::ProxySettings settings;
  settings.http = {"HTTP_PROXY", in.ConsumeRandomLengthString(256)};
  settings.https = {"HTTPS_PROXY", in.ConsumeRandomLengthString(256)};
  settings.no_proxy = in.ConsumeRandomLengthString(512);
  settings.cgi = in.ConsumeBool();
  const std::string host = in.ConsumeRemainingBytesAsString();
  Check(settings, "http://" + host + "/");
  Check(settings, "https://" + host + ":8443/");
  for (const char* loopback : {"http://127.0.0.1/", "https://[::1]/", "http://localhost/"}) {
    auto target = net::url::Parse(loopback);
    Expect(target.Ok(), "a loopback target does not parse");
    auto chosen = net::ProxyFor(settings, target.Value());
    Expect(!chosen.Ok() || !chosen.Value(), "a loopback target goes through a proxy");
  }
  return 0;
}
