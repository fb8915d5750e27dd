// Which certificate authorities a TLS client trusts: those of the given paths, the system's by
// default, looked up only as far as a handshake needs them.
#pragma once

#include <openssl/ssl.h>

namespace corvan::http {

struct TrustPaths;  // http.h

// Makes context trust the authorities of paths. An issuer is looked up in the hashed directories
// first, which reads only its own file; the bundle, which holds every authority, is parsed only
// when they do not have it. A path that does not exist adds no authority.
void TrustSystemAuthorities(SSL_CTX* context, const TrustPaths& paths);

}  // namespace corvan::http
