#include "program/level.h"

#include "base/quote.h"

namespace corvan::program::level {

base::Result<std::string> Parse(std::string_view text) {
  for (const Meaning& m : kLevels) {
    if (text == m.level) return std::string(text);
  }
  return base::Error("invalid level " + base::text::Quote(text) + ": want L0, L1, L2 or L3");
}

}  // namespace corvan::program::level
