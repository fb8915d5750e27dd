// A TLS client's side of a handshake: its context, the checks it asks of the peer's certificate,
// what a trace shows of it, and what a failed handshake tells the user. The dialer runs the
// handshake itself.
#pragma once

#include <openssl/ssl.h>

#include <string>
#include <string_view>

#include "base/error.h"
#include "base/trace.h"
#include "net/trust.h"

namespace corvan::net {

// Starts OpenSSL, before the first context is made, for a process that makes one call and exits:
// what the library holds is left for the kernel to free, rather than freed piece by piece at exit.
void StartLibrary();

// Sets context up for a client: TLS 1.2 at least, the peer verified against the authorities of
// trust, a stapled OCSP response asked for, and no certificate of its own offered when a peer
// asks for one.
void SetUpClient(SSL_CTX* context, const TrustPaths& trust);

// Whether the peer of ssl asked for a client certificate in the handshake.
bool AskedForClientCertificate(SSL* ssl);

// The name or address a certificate must be valid for when server is the URL's host: without an
// IPv6 zone, which names one of our interfaces (RFC 6874), and without a final dot, as SNI has it
// (RFC 6066).
std::string CertificateHost(const std::string& server);

// Makes ssl send host for SNI and match it against the certificate's subjectAltName names; an
// address is only matched.
base::Status ExpectHost(SSL* ssl, const std::string& host);

// Keeps the header of the first record the server sends in first, while first is not null; null
// stops keeping it.
void KeepFirstRecordHeader(SSL* ssl, std::string* first);

// The error of a handshake with host that failed for a reason other than time (cause, as error
// texts show it), first being the header of the first record the server sent.
base::Error HandshakeFailure(SSL* ssl, const std::string& host, const std::string& first,
                             const std::string& cause);

// What the OCSP response the peer stapled to a handshake that succeeded says of its certificate
// (role names the peer, "server" or "proxy"): an error when the response, signed by the
// certificate's issuer or its delegated responder and current, says the certificate is revoked,
// or when the certificate demands a staple (must-staple) and the peer sent no good, current one.
// Any other staple, or none, is no error. Tells trace, when not null, of a staple.
base::Status CheckStaple(SSL* ssl, std::string_view role, const base::Trace* trace);

// The trace's lines of a handshake with role ("server" or "proxy") host, the step that ran it.
void TraceHandshake(const base::Trace& trace, SSL* ssl, std::string_view role,
                    const std::string& host, const base::TracedStep& step);

}  // namespace corvan::net
