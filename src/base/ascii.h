// ASCII case and the system's error descriptions, as every message of the program writes them.
#pragma once

#include <string>
#include <string_view>

namespace corvan::text {

// The text with A–Z turned into a–z; other bytes are left alone.
std::string ToLower(std::string_view s);

// Whether a and b are equal ignoring ASCII case.
bool EqualFold(std::string_view a, std::string_view b);

// The text with its first letter in lower case: messages begin with a lower-case letter.
std::string LowerFirst(std::string s);

// The system's description of errno value err, e.g. "permission denied".
std::string ErrnoText(int err);

}  // namespace corvan::text
