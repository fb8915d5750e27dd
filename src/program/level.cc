#include "program/level.h"

#include "base/quote.h"

namespace corvan::level {

Result<std::string> Parse(std::string_view text) {
  if (text.size() == 2 && text[0] == 'L' && text[1] >= '0' && text[1] <= '3') {
    return std::string(text);
  }
  return Error("invalid level " + text::Quote(text) + ": want L0, L1, L2 or L3");
}

}  // namespace corvan::level
