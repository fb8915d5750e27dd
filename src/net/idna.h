// Host names as DNS and TLS know them: a name with non-ASCII letters goes on the wire in its ASCII
// form, as browsers and standard clients send it (IDNA 2008 with the UTS #46 non-transitional
// mapping, by libidn2).
#pragma once

#include <string>

#include "base/error.h"

namespace corvan::net::idna {

// host unchanged when it is all ASCII (the library is not touched then); else its ASCII form:
// "Bücher.example" gives "xn--bcher-kva.example", "straße.de" "xn--strae-oqa.de". A name IDNA
// refuses, or one that maps to more than letters, digits, "-", "_" and dots, gives the reason,
// e.g. "string contains a disallowed character".
base::Result<std::string> ToASCII(const std::string& host);

}  // namespace corvan::net::idna
