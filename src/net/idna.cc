#include "net/idna.h"

#include <idn2.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <memory>

#include "base/ascii.h"
#include "base/quote.h"

namespace corvan::net::idna {
namespace {

// The mapping turns fullwidth forms into their ASCII twins ("／" into "/", "　" into a blank),
// which would change where the host ends or what the Host header says: a name may hold letters,
// digits, "-", "_" and dots only.
base::Result<std::string> Checked(std::string ascii) {
  const auto bad = std::find_if_not(ascii.begin(), ascii.end(), [](char c) {
    return base::text::IsAlnum(c) || c == '-' || c == '_' || c == '.';
  });
  if (bad == ascii.end()) return ascii;
  return base::Error("it maps to " + base::text::QuoteChar(static_cast<unsigned char>(*bad)) +
                     ", which a host name cannot hold");
}

}  // namespace

base::Result<std::string> ToASCII(const std::string& host) {
  if (std::all_of(host.begin(), host.end(),
                  [](char c) { return static_cast<unsigned char>(c) < 0x80; })) {
    return host;
  }
  char* out = nullptr;
  // The input is UTF-8 (the URL's bytes), so the library converts from no other character set.
  const int status = idn2_lookup_u8(reinterpret_cast<const std::uint8_t*>(host.c_str()),
                                    reinterpret_cast<std::uint8_t**>(&out), IDN2_NONTRANSITIONAL);
  const std::unique_ptr<char, decltype(&std::free)> owned(out, &std::free);
  switch (status) {
    case IDN2_OK:
      return Checked(out);
    // A label whose ASCII form would not fit in DNS's 63 bytes.
    case IDN2_PUNYCODE_BIG_OUTPUT:
    case IDN2_TOO_BIG_LABEL:
      return base::Error("a label is longer than 63 characters in its ASCII form");
    case IDN2_TOO_BIG_DOMAIN:
      return base::Error("the name is longer than 255 characters in its ASCII form");
    // Such as a blank or "#" beside a letter that needs the ASCII form.
    case IDN2_ALABEL_ROUNDTRIP_FAILED:
      return base::Error("a label holds a character not allowed in host names");
    case IDN2_ENCODING_ERROR:
      return base::Error("the name is not valid UTF-8");
    default:
      return base::Error(idn2_strerror(status));
  }
}

}  // namespace corvan::net::idna
