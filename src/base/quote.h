// Quoting of texts inside messages.
#pragma once

#include <string>
#include <string_view>

namespace corvan::text {

// The text in double quotes, with backslash escapes for quotes, backslashes, unprintable characters
// and bytes that are not UTF-8 (\a \b \f \n \r \t \v, \xNN, \uNNNN, \UNNNNNNNN).
std::string Quote(std::string_view s);

// One character in single quotes, escaped the same way ('n', '\n').
std::string QuoteChar(char32_t c);

// Whether Quote keeps c as it is rather than escaping it.
bool IsPrint(char32_t c);

}  // namespace corvan::text
