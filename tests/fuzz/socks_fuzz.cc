// Feeds bytes to the SOCKS5 exchange as the proxy's replies, in the order the client reads them:
// the method, the login's answer, the CONNECT reply and its bound address. No read asks for more
// than the longest reply can hold, and a success reads the whole of each reply.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "net/socks.h"
#include "tests/fuzz/fuzz_support.h"

namespace {

namespace socks = corvan::net::socks;
using corvan::fuzz::Expect;

// The longest reply: the CONNECT reply's head, a name of 255 bytes and its length, the port.
constexpr std::size_t kLongestReply = socks::kConnectReplyHead + 1 + 255 + 2;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  FuzzedDataProvider in(data, size);
  std::optional<socks::Credentials> credentials;
  if (in.ConsumeBool()) credentials = socks::Credentials{"user", "secret"};
  const bool by_name = in.ConsumeBool();
  const std::string replies = in.ConsumeRemainingBytesAsString();
  std::size_t read = 0;
  const socks::Round round = [&](std::string_view,
                                 std::size_t want) -> corvan::base::Result<std::string> {
    Expect(want <= kLongestReply, "a read asks for more than a reply can hold");
    if (replies.size() - read < want) return corvan::base::Error("EOF");
    std::string reply = replies.substr(read, want);
    read += want;
    return reply;
  };
  const auto connected =
      socks::Connect(by_name ? "api.corvan.test" : "192.0.2.7", "443", credentials, round);
  Expect(!connected.Ok() || read >= 2 + socks::kConnectReplyHead,
         "a success without the method's and the CONNECT's replies");
  return 0;
}
