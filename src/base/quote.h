// Quoting of texts inside messages.
#pragma once

#include <string>
#include <string_view>

namespace corvan::base::text {

// The text in double quotes, with backslash escapes for quotes, backslashes, unprintable characters
// and bytes that are not UTF-8 (\a \b \f \n \r \t \v, \xNN, \uNNNN, \UNNNNNNNN).
std::string Quote(std::string_view s);

// One character in single quotes, escaped the same way ('n', '\n').
std::string QuoteChar(char32_t c);

// Text that came from the network, made safe to print on a terminal with nothing added around it:
// tab, line feed and carriage return as \t \n \r, other C0 controls and DEL as \xNN, every other
// character of Unicode category Cc, Cf, Zl or Zp (C1 controls, directional marks and overrides,
// zero-width and byte-order marks, line and paragraph separators) but the joiners U+200C and U+200D
// as \uNNNN (\UNNNNNNNN above U+FFFF), and bytes that are not UTF-8 as \xNN. Everything else,
// backslashes included, is kept as it is.
std::string EscapeRemote(std::string_view text);

// text with each occurrence of secret shown as "***", when secret is at least six bytes long (a
// shorter one would hide ordinary words); for a server that echoes the token it was sent. Its
// echoes after %q quoting or EscapeRemote, and with any of its bytes percent-encoded (either hex
// case), are hidden too.
std::string HideSecret(std::string_view text, std::string_view secret);

// Whether Quote keeps c as it is rather than escaping it.
bool IsPrint(char32_t c);

}  // namespace corvan::base::text
