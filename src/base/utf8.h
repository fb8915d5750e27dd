// UTF-8 decoding and Unicode white space, for code that reads text byte by byte.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace corvan::base::text {

// One character read from the front or the end of a text. A byte that does not belong to a
// well-formed UTF-8 sequence reads as U+FFFD with size 1 and valid false; an empty text reads as
// U+FFFD with size 0 and valid false. Overlong forms, surrogates and values above U+10FFFF are not
// well-formed.
struct CodePoint {
  char32_t value;
  std::size_t size;
  bool valid;
};

// The character at the start of s.
CodePoint DecodeFirst(std::string_view s);

// The character at the end of s.
CodePoint DecodeLast(std::string_view s);

// Appends the UTF-8 encoding of c; a surrogate or a value above U+10FFFF is written as U+FFFD.
void AppendUtf8(std::string& out, char32_t c);

// Whether c has the Unicode White_Space property. U+FEFF does not.
bool IsSpace(char32_t c);

// s without Unicode white space at either end, or at its end only. Bytes that are not UTF-8 are
// never white space.
std::string_view TrimWhitespace(std::string_view s);
std::string_view TrimTrailingWhitespace(std::string_view s);

}  // namespace corvan::base::text
