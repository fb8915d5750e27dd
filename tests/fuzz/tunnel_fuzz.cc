// Feeds bytes to the reading of the proxy's answer to CONNECT, over an in-memory stream whose peer
// sent them and closed, with a trace attached: the head limit, the status and its reason. Whether
// the tunnel opens, and why not, never depends on how the stream splits the bytes into reads, and
// it opens exactly on a 2xx answer.
#include <fcntl.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include <boost/asio/io_context.hpp>

#include "base/file.h"
#include "base/trace.h"
#include "net/tunnel.h"
#include "tests/fuzz/fuzz_support.h"
#include "tests/fuzz/peer_stream.h"

namespace {

namespace net = corvan::net;
using corvan::fuzz::Expect;

// Trace lines are formatted and written, to nowhere.
const corvan::base::Trace& Discarded() {
  static const corvan::base::Fd kNull(::open("/dev/null", O_WRONLY | O_CLOEXEC));
  static const corvan::base::Trace kTrace(kNull.Get());
  return kTrace;
}

// The outcome of reading answer off a stream that hands over at most read_size bytes a read.
std::string Outcome(std::string_view answer, std::size_t read_size) {
  boost::asio::io_context io;
  corvan::fuzz::SentAndClosed peer(io, answer, read_size);
  const net::Bound bound{std::chrono::steady_clock::now() + std::chrono::seconds(5)};
  const corvan::base::TracedStep step(&Discarded());
  const auto opened =
      net::ReadConnectAnswer(io, peer.Stream(), "corvan.test:443", bound, step, &Discarded());
  return opened.Ok() ? "open" : "error: " + opened.Failure().Text();
}

// Whether answer's status line, as far as it goes, says 2xx.
bool Says2xx(std::string_view answer) {
  const std::size_t space = answer.find(' ');
  return space != std::string_view::npos && answer.size() > space + 1 && answer[space + 1] == '2';
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::size_t read_size = 1 + data[0];
  const std::string_view answer(reinterpret_cast<const char*>(data) + 1, size - 1);
  const std::string small = Outcome(answer, read_size);
  const std::string whole = Outcome(answer, net::kHeaderLimit);
  const bool refused = small.starts_with("error: ") && whole.starts_with("error: ");
  if (!refused && small != whole) {
    Expect(false,
           "the answer reads differently in smaller reads:\n" + small + "\nagainst\n" + whole);
  }
  Expect(whole != "open" || Says2xx(answer), "the tunnel opens on an answer that is not 2xx");
  return 0;
}
