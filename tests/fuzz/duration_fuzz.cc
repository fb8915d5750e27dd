// Feeds bytes to the duration check, and checks how a sign in front changes the answer.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "program/duration.h"
#include "tests/fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using corvan::fuzz::Expect;
  using corvan::program::duration::Valid;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const bool valid = Valid(text);
  if (valid) {
    Expect(text.find_first_not_of("+-.0123456789nsumh\xc2\xb5\xce\xbc") == std::string_view::npos,
           "a valid duration holds a byte that no duration has");
  }
  if (text.empty() || text.front() == '+' || text.front() == '-') return 0;
  // A plus sign changes nothing; a minus sign also admits -2^63 ns, one more than the maximum.
  Expect(Valid("+" + std::string(text)) == valid, "a leading '+' changes the answer");
  if (valid) Expect(Valid("-" + std::string(text)), "a valid duration is invalid when negated");
  return 0;
}
