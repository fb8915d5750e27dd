// Which certificate authorities a TLS client trusts: those of the given paths, the system's by
// default, looked up only as far as a handshake needs them.
#pragma once

#include <openssl/types.h>  // SSL_CTX and X509 declared, not defined

#include <string>
#include <vector>

// STACK_OF(X509), declared at global scope as OpenSSL declares it.
struct stack_st_X509;

namespace corvan::net {

struct TrustPaths {
  // A PEM bundle of authorities; empty: the first of the distributions' usual bundles that exists.
  std::string file;
  // Hashed directories (`openssl rehash`), ":"-separated; empty: /etc/ssl/certs.
  std::string dir;
};

// Makes context trust the authorities of paths. An issuer is looked up by name as OpenSSL's own
// store with both loaded finds it: in the bundle, parsing only the authorities of its name, and in
// the hashed directories, which read only its own file, when the bundle has none. A path that
// does not exist or is not a regular file adds no authority, nor does an entry of a bundle that
// does not parse.
void TrustSystemAuthorities(SSL_CTX* context, const TrustPaths& paths);

// Where context, trusting as above, found the authority that ends chain (a verified chain, the
// server's certificate first): "hashed directory /etc/ssl/certs", "bundle /etc/ssl/cert.pem",
// "SSL_CERT_DIR /certs" or "SSL_CERT_FILE /ca.pem"; "" when chain is empty or null. After a
// handshake: AuthorityOrigin(SSL_get_SSL_CTX(ssl), SSL_get0_verified_chain(ssl)).
std::string AuthorityOrigin(const SSL_CTX* context, const STACK_OF(X509) * chain);

// Whether a verification result says that no trusted authority signed the chain: an issuer not
// found, or a self-signed certificate that is not itself trusted.
bool NoTrustedIssuer(long verify_result);

// The trace's account of a handshake on ssl whose verification found no trusted authority for the
// chain (self-signed certificates included): the issuer sought, then each place searched for it in
// order with what it held of that name ("issuer looked for in SSL_CERT_FILE /ca.pem: none of that
// name"). Empty after any other outcome.
std::vector<std::string> IssuerSearch(const SSL* ssl);

// Why the authorities of context cannot be what a user meant, to add to an unknown
// authority's error: "no trusted authorities: …" when none at all could be loaded (nothing found
// on the system, every entry unusable), else what is wrong with a path the user named
// ("SSL_CERT_FILE /nope.pem does not exist"); "" when the store is sound. Reads the paths again:
// meant for a failed handshake only.
std::string TrustProblem(const SSL_CTX* context);

}  // namespace corvan::net
