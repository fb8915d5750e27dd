/*
 * Lower-cases and compares whole strings by applying the one-character ToLower of the header to
 * their bytes.
 */
#include "base/ascii.h"

#include <algorithm>

namespace corvan::base::text {

std::string ToLower(std::string_view s) {
  std::string out(s);
  std::transform(out.begin(), out.end(), out.begin(), [](char c) { return ToLower(c); });
  return out;
}

bool EqualIgnoringCase(std::string_view a, std::string_view b) {
  // The sizes are compared first, as std::equal reads as many bytes of b as a has.
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return ToLower(x) == ToLower(y);
         });
}

std::string LowerFirst(std::string s) {
  if (!s.empty()) s[0] = ToLower(s[0]);
  return s;
}

}  // namespace corvan::base::text
