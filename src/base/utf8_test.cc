/*
 * Pins the decoder, encoder and trimmers down with tables of byte strings, chosen mostly at the
 * edges where one encoded length or validity rule gives way to the next. The encoder is checked by
 * decoding its output again, so that test relies on the forward decoder being right.
 */
#include "base/utf8.h"

#include <gtest/gtest.h>

namespace corvan::base::text {
namespace {

// Accepted rows sit at the limits of each length, such as 0x7FF and 0x800, and several rejected
// ones just outside them. Each malformed row expects size 1, even where more bytes belong to the
// broken sequence, so that a caller resumes at the very next byte.
TEST(DecodeFirst, AcceptsOnlyWellFormedSequences) {
  const struct {
    std::string in;
    char32_t value;
    std::size_t size;
    bool valid;
  } cases[] = {
      {"", 0xFFFD, 0, false},
      {"az", U'a', 1, true},
      {"\xc2\x80", 0x80, 2, true},
      {"\xdf\xbf", 0x7FF, 2, true},
      {"\xe0\xa0\x80", 0x800, 3, true},
      {"\xed\x9f\xbf", 0xD7FF, 3, true},
      {"\xee\x80\x80", 0xE000, 3, true},
      {"\xf0\x90\x80\x80", 0x10000, 4, true},
      {"\xf4\x8f\xbf\xbf", 0x10FFFF, 4, true},
      {"\x80", 0xFFFD, 1, false},
      {"\xc0\x80", 0xFFFD, 1, false},      // overlong
      {"\xc1\xbf", 0xFFFD, 1, false},      // overlong
      {"\xe0\x9f\xbf", 0xFFFD, 1, false},  // overlong
      {"\xed\xa0\x80", 0xFFFD, 1, false},  // surrogate
      {"\xf0\x8f\xbf\xbf", 0xFFFD, 1, false},
      {"\xf4\x90\x80\x80", 0xFFFD, 1, false},  // above U+10FFFF
      {"\xf5\x80\x80\x80", 0xFFFD, 1, false},
      {"\xe2\x82", 0xFFFD, 1, false},   // cut short
      {"\xe2\x82x", 0xFFFD, 1, false},  // broken by an ASCII byte
      {"\xf0\x9f\x98", 0xFFFD, 1, false},
  };
  for (const auto& c : cases) {
    CodePoint r = DecodeFirst(c.in);
    // PrintToString escapes unprintable bytes, so a failing row can be told from its message.
    EXPECT_EQ(r.value, c.value) << testing::PrintToString(c.in);
    EXPECT_EQ(r.size, c.size) << testing::PrintToString(c.in);
    EXPECT_EQ(r.valid, c.valid) << testing::PrintToString(c.in);
  }
}

// In "x" E3 80 the sequence lacks its last byte, so no start position gives a character that ends
// the text, and the final 80 alone is reported as one invalid byte.
TEST(DecodeLast, FindsTheSequenceEndingTheText) {
  const struct {
    std::string in;
    char32_t value;
    std::size_t size;
  } cases[] = {
      {"x\xe3\x80\x80", 0x3000, 3}, {"\xf0\x9f\x98\x80", 0x1F600, 4}, {"ab", U'b', 1},
      {"x\xe3\x80", 0xFFFD, 1},     {"\x80\x80", 0xFFFD, 1},
  };
  for (const auto& c : cases) {
    CodePoint r = DecodeLast(c.in);
    EXPECT_EQ(r.value, c.value) << testing::PrintToString(c.in);
    EXPECT_EQ(r.size, c.size) << testing::PrintToString(c.in);
  }
}

TEST(AppendUtf8, RoundTripsThroughDecode) {
  // 0xFFFD is here to show that a properly encoded replacement character decodes as valid, unlike
  // the one that stands for a malformed byte.
  for (char32_t c : {0x0U, 0x7FU, 0x80U, 0x7FFU, 0x800U, 0xFFFDU, 0x10000U, 0x10FFFFU}) {
    std::string s;
    AppendUtf8(s, c);
    CodePoint r = DecodeFirst(s);
    EXPECT_TRUE(r.valid) << static_cast<uint32_t>(c);
    EXPECT_EQ(r.value, c);
    EXPECT_EQ(r.size, s.size());
  }
  std::string s;
  AppendUtf8(s, 0xDC00);
  AppendUtf8(s, 0x110000);
  EXPECT_EQ(s, "\xef\xbf\xbd\xef\xbf\xbd");
}

// In the row " x " E3 80 only the front space goes: the final 80 is invalid and stops the trimming
// from the end, which shields the space before it.
TEST(TrimWhitespace, TrimsUnicodeWhiteSpaceOnly) {
  const struct {
    std::string in;
    std::string want;
  } cases[] = {
      {"", ""},
      {" \t\v\f\r\n", ""},
      {"  a b\t", "a b"},
      {"\xc2\x85\xc2\xa0x\xe1\x9a\x80", "x"},
      {"\xe2\x80\x80\xe2\x80\x8ax\xe2\x80\xaf\xe2\x81\x9f\xe3\x80\x80", "x"},
      {"\xe2\x80\xa8x\xe2\x80\xa9", "x"},
      // Neither the byte-order mark nor zero-width and former space characters count.
      {"\xef\xbb\xbf x", "\xef\xbb\xbf x"},
      {"\xe2\x80\x8bx\xe1\xa0\x8e", "\xe2\x80\x8bx\xe1\xa0\x8e"},
      // A lone byte that would be white space as part of a sequence is not.
      {"\xa0x\x85", "\xa0x\x85"},
      {" x \xe3\x80", "x \xe3\x80"},
      {"\xe3\x80 x ", "\xe3\x80 x"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(TrimWhitespace(c.in), c.want) << testing::PrintToString(c.in);
  }
}

}  // namespace
}  // namespace corvan::base::text
