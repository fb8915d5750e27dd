// Feeds bytes to the readers of an answer as it comes off the wire: the head reader and the body
// decoder must give the same result however the bytes are split into reads, and the decoded body
// never grows past the cap.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "net/decoding.h"
#include "net/head.h"
#include "tests/fuzz/fuzz_support.h"

namespace {

namespace net = corvan::net;
using corvan::fuzz::Expect;

constexpr std::size_t kCap = 8192;

// The head read in two pieces, the first n bytes and then the rest, as two reads would give them.
void CheckHead(std::string_view wire, std::size_t n) {
  net::HeadReader whole;
  std::string once;
  const std::size_t taken_once = whole.Take(wire, once);
  Expect(taken_once <= wire.size(), "the head reader takes more than it was given");
  Expect(once.empty() || once.ends_with("\r\n"), "the head reader leaves a line unfinished");

  net::HeadReader split;
  std::string twice;
  std::size_t taken = split.Take(wire.substr(0, n), twice);
  taken += split.Take(wire.substr(taken), twice);
  Expect(taken == taken_once && twice == once, "the head reads differently when split");
  Expect(split.Done() == whole.Done(), "the head ends differently when split");
}

struct Decoded {
  bool ok = true;
  std::string body;
};

Decoded Decode(std::string_view encoding, std::string_view wire, std::size_t n) {
  auto decoder = net::BodyDecoder::For(encoding, kCap);
  if (!decoder.Ok()) return {false, ""};
  Decoded out;
  out.ok = decoder.Value().Add(wire.substr(0, n)).Ok() &&
           decoder.Value().Add(wire.substr(n)).Ok() && decoder.Value().Finish().Ok();
  out.body = decoder.Value().Body();
  Expect(out.body.size() <= kCap, "the decoded body grows past the cap");
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  FuzzedDataProvider in(data, size);
  const bool gzip = in.ConsumeBool();
  const std::string wire = in.ConsumeRemainingBytesAsString();
  const std::size_t n = wire.empty() ? 0 : data[0] % (wire.size() + 1);
  CheckHead(wire, n);
  const std::string_view encoding = gzip ? "gzip" : "";
  const Decoded split = Decode(encoding, wire, n);
  const Decoded whole = Decode(encoding, wire, wire.size());
  // Where an error stops the reading depends on the pieces; a success must not.
  Expect(split.ok == whole.ok, "the body decodes differently when split");
  if (whole.ok) Expect(split.body == whole.body, "the body decodes to other bytes when split");
  return 0;
}
