// Feeds host names to their conversion to ASCII: an ASCII name comes back unchanged, a converted
// one holds letters, digits, "-", "_" and dots alone, and converting it again changes nothing.
#include <cstddef>
#include <cstdint>
#include <string>

#include "net/idna.h"
#include "tests/fuzz/fuzz_support.h"

namespace {

using corvan::fuzz::Expect;
using corvan::fuzz::IsAscii;

bool IsHostText(const std::string& s) {
  for (const char c : s) {
    const bool alnum = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    if (!alnum && c != '-' && c != '_' && c != '.') return false;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  const std::string host(reinterpret_cast<const char*>(data), size);
  auto ascii = corvan::net::idna::ToASCII(host);
  if (IsAscii(host)) {
    Expect(ascii.Ok() && ascii.Value() == host, "an ASCII name is changed");
    return 0;
  }
  if (!ascii.Ok()) return 0;
  Expect(IsHostText(ascii.Value()), "a converted name holds more than host characters");
  auto again = corvan::net::idna::ToASCII(ascii.Value());
  Expect(again.Ok() && again.Value() == ascii.Value(), "converting twice changes the name");
  return 0;
}
