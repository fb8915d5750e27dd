#include "base/quote.h"

#include <unictype.h>

#include <algorithm>
#include <iterator>

#include "base/ascii.h"
#include "base/utf8.h"

namespace corvan::base::text {
namespace {

struct Range {
  char32_t lo;
  char32_t hi;
};

// Unprintable: controls, surrogates, private use, noncharacters, and the format (Cf) and
// separator (Zs, Zl, Zp) characters except the ASCII space; unassigned code points print as is.
constexpr Range kUnprintable[] = {
    {0x0000, 0x001F},   {0x007F, 0x009F},     {0x00A0, 0x00A0},   {0x00AD, 0x00AD},
    {0x0600, 0x0605},   {0x061C, 0x061C},     {0x06DD, 0x06DD},   {0x070F, 0x070F},
    {0x0890, 0x0891},   {0x08E2, 0x08E2},     {0x1680, 0x1680},   {0x180E, 0x180E},
    {0x2000, 0x200F},   {0x2028, 0x202F},     {0x205F, 0x2064},   {0x2066, 0x206F},
    {0x3000, 0x3000},   {0xD800, 0xF8FF},     {0xFDD0, 0xFDEF},   {0xFEFF, 0xFEFF},
    {0xFFF9, 0xFFFB},   {0x110BD, 0x110BD},   {0x110CD, 0x110CD}, {0x13430, 0x1343F},
    {0x1BCA0, 0x1BCA3}, {0x1D173, 0x1D17A},   {0xE0001, 0xE0001}, {0xE0020, 0xE007F},
    {0xF0000, 0xFFFFD}, {0x100000, 0x10FFFD},
};

// Whether EscapeRemote writes c as \uNNNN: the controls (C1 among them), the format characters
// that hide or reorder text, and the line and paragraph separators, by their Unicode category. The
// joiners stay: Persian and Indic text and emoji sequences need them.
bool EscapedRemotely(char32_t c) {
  if (c == 0x200C || c == 0x200D) return false;
  return uc_is_general_category_withtable(
      c, UC_CATEGORY_MASK_Cc | UC_CATEGORY_MASK_Cf | UC_CATEGORY_MASK_Zl | UC_CATEGORY_MASK_Zp);
}

constexpr char kHex[] = "0123456789abcdef";

void AppendHex(std::string& out, char32_t v, int digits) {
  for (int shift = (digits - 1) * 4; shift >= 0; shift -= 4)
    out.push_back(kHex[(v >> shift) & 0xF]);
}

// Appends c as it stands between the quote characters quote.
void AppendEscaped(std::string& out, char32_t c, char quote) {
  if (c == static_cast<char32_t>(quote) || c == '\\') {
    out.push_back('\\');
    out.push_back(static_cast<char>(c));
    return;
  }
  if (IsPrint(c)) {
    AppendUtf8(out, c);
    return;
  }
  switch (c) {
    case '\a':
      out += "\\a";
      return;
    case '\b':
      out += "\\b";
      return;
    case '\f':
      out += "\\f";
      return;
    case '\n':
      out += "\\n";
      return;
    case '\r':
      out += "\\r";
      return;
    case '\t':
      out += "\\t";
      return;
    case '\v':
      out += "\\v";
      return;
    default:
      break;
  }
  if (c < ' ' || c == 0x7F) {
    out += "\\x";
    AppendHex(out, c, 2);
  } else if (c < 0x10000) {
    out += "\\u";
    AppendHex(out, c, 4);
  } else {
    out += "\\U";
    AppendHex(out, c, 8);
  }
}

// How many bytes of text from at hold form, each of its bytes as it is or percent-encoded in
// either hex case ("abc%22def", "%2f" for "/"), as a URL's path or query carries it; 0 if none.
std::size_t EchoAt(std::string_view text, std::size_t at, std::string_view form) {
  std::size_t i = at;
  for (const char b : form) {
    if (i < text.size() && text[i] == b) {
      ++i;
    } else if (i + 2 < text.size() && text[i] == '%' && IsHexDigit(text[i + 1]) &&
               IsHexDigit(text[i + 2]) &&
               DigitValue(text[i + 1]) * 16 + DigitValue(text[i + 2]) ==
                   static_cast<unsigned char>(b)) {
      i += 3;
    } else {
      return 0;
    }
  }
  return i - at;
}

}  // namespace

bool IsPrint(char32_t c) {
  if (c > 0x10FFFF || (c & 0xFFFE) == 0xFFFE) return false;
  return std::none_of(std::begin(kUnprintable), std::end(kUnprintable),
                      [c](const Range& r) { return c >= r.lo && c <= r.hi; });
}

std::string Quote(std::string_view s) {
  std::string out;
  out.reserve(s.size() + 2);
  out.push_back('"');
  while (!s.empty()) {
    CodePoint r = DecodeFirst(s);
    if (r.valid) {
      AppendEscaped(out, r.value, '"');
    } else {
      out += "\\x";
      AppendHex(out, static_cast<unsigned char>(s[0]), 2);
    }
    s.remove_prefix(r.size);
  }
  out.push_back('"');
  return out;
}

std::string EscapeRemote(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  while (!text.empty()) {
    CodePoint r = DecodeFirst(text);
    const char32_t c = r.value;
    if (!r.valid) {
      out += "\\x";
      AppendHex(out, static_cast<unsigned char>(text[0]), 2);
    } else if (c == '\t') {
      out += "\\t";
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\r') {
      out += "\\r";
    } else if (c < ' ' || c == 0x7F) {
      out += "\\x";
      AppendHex(out, c, 2);
    } else if (EscapedRemotely(c)) {
      out += c < 0x10000 ? "\\u" : "\\U";
      AppendHex(out, c, c < 0x10000 ? 4 : 8);
    } else {
      out.append(text.substr(0, r.size));
    }
    text.remove_prefix(r.size);
  }
  return out;
}

std::string HideSecret(std::string_view text, std::string_view secret) {
  constexpr std::size_t kShortest = 6;
  // Every form below is at least as long as the secret: a shorter text holds none of them.
  if (secret.size() < kShortest || text.size() < secret.size()) return std::string(text);
  // As written, as %q writes it inside its quotes, and as EscapeRemote writes it.
  const std::string quoted = Quote(secret);
  const std::string forms[] = {std::string(secret), quoted.substr(1, quoted.size() - 2),
                               EscapeRemote(secret)};
  std::string out;
  for (std::size_t at = 0; at < text.size();) {
    std::size_t longest = 0;
    for (const std::string& form : forms) longest = std::max(longest, EchoAt(text, at, form));
    if (longest == 0) {
      out += text[at++];
    } else {
      out += "***";
      at += longest;
    }
  }
  return out;
}

std::string QuoteChar(char32_t c) {
  // A value that is no character is shown as the replacement character.
  if ((c >= 0xD800 && c <= 0xDFFF) || c > 0x10FFFF) c = 0xFFFD;
  std::string out = "'";
  AppendEscaped(out, c, '\'');
  out.push_back('\'');
  return out;
}

}  // namespace corvan::base::text
