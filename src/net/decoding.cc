#include "net/decoding.h"

#include <zlib.h>

#include <array>
#include <utility>

#include "base/ascii.h"
#include "base/quote.h"

namespace corvan::net {
namespace {

// zlib's window bits for a gzip wrapper (15, plus 16 to expect gzip rather than zlib).
constexpr int kGzipWindow = 15 + 16;

base::Error InflateFailure(std::string_view why) {
  return base::Error("decompressing the answer: " + std::string(why));
}

}  // namespace

struct BodyDecoder::Inflater {
  z_stream stream{};
  bool ready = false;
  // The last gzip member ended; more bytes start another (a gzip file may hold several).
  bool ended = false;
  // What one inflate call writes, kept here on the heap rather than on the stack.
  std::array<char, 16 * 1024> out;

  Inflater() { ready = inflateInit2(&stream, kGzipWindow) == Z_OK; }
  ~Inflater() {
    if (ready) inflateEnd(&stream);
  }
  Inflater(const Inflater&) = delete;
  Inflater& operator=(const Inflater&) = delete;
};

base::Result<BodyDecoder> BodyDecoder::For(std::string_view encoding, std::size_t max_body) {
  if (encoding.empty() || base::text::EqualIgnoringCase(encoding, "identity"))
    return BodyDecoder(max_body, nullptr);
  // x-gzip is the old name of the same coding.
  if (base::text::EqualIgnoringCase(encoding, kAcceptEncoding) ||
      base::text::EqualIgnoringCase(encoding, "x-gzip")) {
    auto inflater = std::make_unique<Inflater>();
    if (!inflater->ready) return InflateFailure("cannot start zlib");
    return BodyDecoder(max_body, std::move(inflater));
  }
  return base::Error("unsupported Content-Encoding " + base::text::Quote(encoding) + ": only " +
                     std::string(kAcceptEncoding) + " was asked for");
}

BodyDecoder::BodyDecoder(std::size_t max_body, std::unique_ptr<Inflater> inflater)
    : max_body_(max_body), inflater_(std::move(inflater)) {}
BodyDecoder::BodyDecoder(BodyDecoder&&) noexcept = default;
BodyDecoder& BodyDecoder::operator=(BodyDecoder&&) noexcept = default;
BodyDecoder::~BodyDecoder() = default;

base::Error BodyDecoder::OverCap(std::string_view what) const {
  return base::Error("answer body exceeds the " + std::to_string(max_body_) + "-byte limit" +
                     std::string(what));
}

base::Status BodyDecoder::Expect(std::uint64_t declared) const {
  if (declared > max_body_) return OverCap("");
  return {};
}

base::Status BodyDecoder::Add(std::string_view wire) {
  received_ += wire.size();
  if (received_ > max_body_) return OverCap("");
  if (!inflater_) {
    body_.append(wire);
    return {};
  }
  z_stream& z = inflater_->stream;
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(wire.data()));
  z.avail_in = static_cast<uInt>(wire.size());
  auto& out = inflater_->out;
  bool more = z.avail_in > 0;
  while (more) {
    if (inflater_->ended) {
      inflateReset(&z);
      inflater_->ended = false;
    }
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = static_cast<uInt>(out.size());
    const int status = inflate(&z, Z_NO_FLUSH);
    const std::size_t produced = out.size() - z.avail_out;
    // The cap is checked on every piece, so a bomb costs no more than the cap's worth of work.
    if (body_.size() + produced > max_body_) {
      body_.append(out.data(), max_body_ - body_.size());
      return OverCap(" once decompressed");
    }
    body_.append(out.data(), produced);
    if (status == Z_STREAM_END) {
      inflater_->ended = true;
      more = z.avail_in > 0;
    } else if (status == Z_BUF_ERROR) {
      more = false;  // zlib wants more input
    } else if (status != Z_OK) {
      return InflateFailure(z.msg != nullptr ? z.msg : "invalid data");
    } else {
      // A full output buffer may leave decoded bytes inside zlib.
      more = z.avail_in > 0 || z.avail_out == 0;
    }
  }
  return {};
}

base::Status BodyDecoder::Finish() {
  // An empty body is empty in any coding.
  if (inflater_ && received_ > 0 && !inflater_->ended)
    return InflateFailure("unexpected end of data");
  return {};
}

}  // namespace corvan::net
