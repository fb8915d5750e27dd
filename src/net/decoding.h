// An answer body as it comes off the wire, decoded by its Content-Encoding and held to the size cap
// both as received and once decoded, so that a small compressed body cannot inflate without end.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "base/error.h"

namespace corvan::net {

// What the client asks servers for: the only coding it decodes besides none at all.
inline constexpr std::string_view kAcceptEncoding = "gzip";

class BodyDecoder {
 public:
  // A decoder for an answer with that Content-Encoding, as the head parser gives it (no blanks
  // around it; "" when it had none); an encoding other than gzip or identity was not asked for
  // and is refused.
  static base::Result<BodyDecoder> For(std::string_view encoding, std::size_t max_body);

  BodyDecoder(BodyDecoder&&) noexcept;
  BodyDecoder& operator=(BodyDecoder&&) noexcept;
  ~BodyDecoder();

  // The length the answer declares: one over the cap is refused before a byte is read.
  base::Status Expect(std::uint64_t declared) const;
  // The next bytes from the wire. After an error, Body() keeps what was decoded before it.
  base::Status Add(std::string_view wire);
  // The wire body has ended: a compressed stream must be complete.
  base::Status Finish();
  std::string& Body() { return body_; }

 private:
  struct Inflater;
  BodyDecoder(std::size_t max_body, std::unique_ptr<Inflater> inflater);
  base::Error OverCap(std::string_view what) const;

  std::size_t max_body_;
  std::size_t received_ = 0;
  std::unique_ptr<Inflater> inflater_;  // null for a body sent as it is
  std::string body_;
};

}  // namespace corvan::net
