// Feeds bytes to the exchange as the program reads an answer, over an in-memory stream whose peer
// sent them and closed: the head limit, interim answers, chunked coding and trailers, the length
// against the cap and the end of the stream. The answer, or its refusal, never depends on how the
// stream splits the bytes into reads, and the body never grows past the cap.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include <boost/asio/io_context.hpp>

#include "net/exchange.h"
#include "tests/fuzz/fuzz_support.h"
#include "tests/fuzz/peer_stream.h"

namespace {

namespace net = corvan::net;
using corvan::fuzz::Expect;

constexpr std::size_t kCap = 4096;
constexpr std::string_view kRequest = "POST / HTTP/1.1\r\nHost: corvan.test\r\n\r\n";

// The answer read off a stream that hands over at most read_size bytes a read; head for a HEAD.
std::string Outcome(std::string_view answer, std::size_t read_size, bool head) {
  boost::asio::io_context io;
  corvan::fuzz::SentAndClosed peer(io, answer, read_size);
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  auto got = net::Exchange(io, peer.Stream(), kRequest, head, nullptr, {end, kCap}, nullptr);
  if (!got.Ok()) return "error: " + got.Failure().Text();
  const net::Response& r = got.Value();
  Expect(r.body.size() <= kCap, "the body grows past the cap");
  std::string out = std::to_string(r.status) + " " + r.status_text + "\n";
  for (const auto& h : r.headers) out += h.name + ": " + h.value + "\n";
  out += r.body_error ? "body error: " + r.body_error->Text() : "body: " + r.body;
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const bool head = (data[0] & 0x80) != 0;
  const std::size_t read_size = 1 + (data[0] & 0x7f);
  const std::string_view answer(reinterpret_cast<const char*>(data) + 1, size - 1);
  const std::string small = Outcome(answer, read_size, head);
  const std::string whole = Outcome(answer, net::exchange::kReadSize, head);
  // Which error a malformed head gets may depend on where a read ends; the answer must not.
  const bool refused = small.starts_with("error: ") && whole.starts_with("error: ");
  if (!refused && small != whole) {
    Expect(false,
           "the answer reads differently in smaller reads:\n" + small + "\nagainst\n" + whole);
  }
  return 0;
}
