/*
 * Decodes, encodes and trims UTF-8 without a separate error path: a malformed byte comes back as
 * an invalid character of size 1, so a loop that steps by size still moves on. The forward decoder
 * holds the rules for what is well-formed, and the backward one tries it at the last few start
 * positions. Only empty text gives size 0, which is why the trimming loops test for emptiness
 * first.
 */
#include "base/utf8.h"

namespace corvan::base::text {
namespace {

constexpr char32_t kReplacement = 0xFFFD;
constexpr CodePoint kInvalid{kReplacement, 1, false};

bool IsContinuation(unsigned char b) { return (b & 0xC0) == 0x80; }

}  // namespace

CodePoint DecodeFirst(std::string_view s) {
  if (s.empty()) return CodePoint{kReplacement, 0, false};
  auto byte = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
  const unsigned char b0 = byte(0);
  if (b0 < 0x80) return CodePoint{b0, 1, true};

  // The lead byte fixes the length and the range of the second byte, which rules out overlong
  // forms, surrogates and values above U+10FFFF.
  std::size_t size = 0;
  unsigned char lo = 0x80;
  unsigned char hi = 0xBF;
  char32_t value = 0;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    size = 2;
    value = b0 & 0x1F;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    size = 3;
    value = b0 & 0x0F;
    if (b0 == 0xE0) lo = 0xA0;
    if (b0 == 0xED) hi = 0x9F;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    size = 4;
    value = b0 & 0x07;
    if (b0 == 0xF0) lo = 0x90;
    if (b0 == 0xF4) hi = 0x8F;
  } else {
    return kInvalid;
  }
  // The length is tested first, so byte(1) is never read past the end. E0 9F BF fails here because
  // 9F is below A0: it would spell U+07FF, which fits in two bytes.
  if (s.size() < size || byte(1) < lo || byte(1) > hi) return kInvalid;
  for (std::size_t i = 1; i < size; ++i) {
    if (!IsContinuation(byte(i))) return kInvalid;
    // Each continuation byte adds six bits: for E3 80 80 the value goes from 0x3 to 0xC0 to
    // 0x3000.
    value = (value << 6) | (byte(i) & 0x3F);
  }
  return CodePoint{value, size, true};
}

CodePoint DecodeLast(std::string_view s) {
  if (s.empty()) return CodePoint{kReplacement, 0, false};
  // At most one start position among the last four bytes can begin a sequence that ends exactly
  // at the end of s.
  for (std::size_t k = 1; k <= 4 && k <= s.size(); ++k) {
    CodePoint r = DecodeFirst(s.substr(s.size() - k));
    // The size must match too: in "b" followed by a stray 80, k = 2 decodes a valid "b" of size 1
    // that does not reach the end.
    if (r.valid && r.size == k) return r;
  }
  return kInvalid;
}

void AppendUtf8(std::string& out, char32_t c) {
  if ((c >= 0xD800 && c <= 0xDFFF) || c > 0x10FFFF) c = kReplacement;
  auto put = [&](char32_t b) { out.push_back(static_cast<char>(b)); };
  if (c < 0x80) {
    put(c);
  } else if (c < 0x800) {
    put(0xC0 | (c >> 6));
    put(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    put(0xE0 | (c >> 12));
    put(0x80 | ((c >> 6) & 0x3F));
    put(0x80 | (c & 0x3F));
  } else {
    put(0xF0 | (c >> 18));
    put(0x80 | ((c >> 12) & 0x3F));
    put(0x80 | ((c >> 6) & 0x3F));
    put(0x80 | (c & 0x3F));
  }
}

bool IsSpace(char32_t c) {
  switch (c) {
    case '\t':
    case '\n':
    case '\v':
    case '\f':
    case '\r':
    case ' ':
    case 0x85:
    case 0xA0:
    case 0x1680:
    case 0x2028:
    case 0x2029:
    case 0x202F:
    case 0x205F:
    case 0x3000:
      return true;
    default:
      // The range stops just before the zero-width space U+200B, which is not white space.
      return c >= 0x2000 && c <= 0x200A;
  }
}

std::string_view TrimWhitespace(std::string_view s) {
  while (!s.empty()) {
    CodePoint r = DecodeFirst(s);
    if (!r.valid || !IsSpace(r.value)) break;
    s.remove_prefix(r.size);
  }
  return TrimTrailingWhitespace(s);
}

std::string_view TrimTrailingWhitespace(std::string_view s) {
  while (!s.empty()) {
    CodePoint r = DecodeLast(s);
    if (!r.valid || !IsSpace(r.value)) break;
    s.remove_suffix(r.size);
  }
  return s;
}

}  // namespace corvan::base::text
