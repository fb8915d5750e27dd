// ASCII alone, whatever the locale: character classes, digit values and letter case (the first
// letter of a message included).
#pragma once

#include <string>
#include <string_view>

namespace corvan::base::text {

// Character classes of ASCII alone, whatever the locale; bytes of 0x80 and above are in none.
constexpr bool IsDigit(char c) { return c >= '0' && c <= '9'; }
constexpr bool IsUpper(char c) { return c >= 'A' && c <= 'Z'; }
constexpr bool IsLower(char c) { return c >= 'a' && c <= 'z'; }
constexpr bool IsAlpha(char c) { return IsUpper(c) || IsLower(c); }
constexpr bool IsAlnum(char c) { return IsAlpha(c) || IsDigit(c); }
constexpr bool IsHexDigit(char c) {
  return IsDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}
// The value of c as a digit of a base up to 36 ('7' is 7, 'b' and 'B' are 11); 36, a digit of no
// such base, for any other byte.
constexpr int DigitValue(char c) {
  if (IsDigit(c)) return c - '0';
  if (IsLower(c)) return c - 'a' + 10;
  if (IsUpper(c)) return c - 'A' + 10;
  return 36;
}
constexpr char ToLower(char c) { return IsUpper(c) ? static_cast<char>(c - 'A' + 'a') : c; }
constexpr char ToUpper(char c) { return IsLower(c) ? static_cast<char>(c - 'a' + 'A') : c; }

// The text with A–Z turned into a–z; other bytes are left alone.
std::string ToLower(std::string_view s);

// Whether a and b are equal ignoring ASCII case.
bool EqualIgnoringCase(std::string_view a, std::string_view b);

// The text with its first letter in lower case: messages begin with a lower-case letter.
std::string LowerFirst(std::string s);

}  // namespace corvan::base::text
