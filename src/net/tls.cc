#include "net/tls.h"

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/ocsp.h>
#include <openssl/x509_vfy.h>
#include <openssl/x509v3.h>

#include <functional>

#include <boost/asio/ip/address.hpp>

#include "base/quote.h"
#include "net/openssl.h"

namespace corvan::net {
namespace {

std::string VerifyFailure(long result, const std::string& host, const SSL* ssl) {
  if (NoTrustedIssuer(result)) {
    const std::string problem = TrustProblem(SSL_get_SSL_CTX(ssl));
    const bool self_signed = result == X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT;
    return (self_signed ? "certificate is self-signed, not signed by a trusted authority"
                        : "certificate signed by unknown authority") +
           (problem.empty() ? "" : " (" + problem + ")");
  }
  // What the server sent, its own certificate first.
  STACK_OF(X509)* chain = SSL_get_peer_cert_chain(ssl);
  X509* leaf = chain != nullptr && sk_X509_num(chain) > 0 ? sk_X509_value(chain, 0) : nullptr;
  switch (result) {
    case X509_V_ERR_HOSTNAME_MISMATCH:
    case X509_V_ERR_IP_ADDRESS_MISMATCH:
      if (leaf != nullptr && X509_get_ext_by_NID(leaf, NID_subject_alt_name, -1) < 0) {
        return "certificate names its host only in the legacy Common Name field; it needs a "
               "subjectAltName";
      }
      return "certificate is not valid for " + host;
    default:
      return X509_verify_cert_error_string(result);
  }
}

// Keeps the header of the first record the server sent (arg is a std::string): where a TLS server
// sends a record type and version, a plain HTTP server sends "HTTP/".
void OnTlsMessage(int written, int, int content_type, const void* bytes, std::size_t size, SSL*,
                  void* arg) {
  auto* first = static_cast<std::string*>(arg);
  if (written == 0 && content_type == SSL3_RT_HEADER && first != nullptr && first->empty()) {
    first->assign(static_cast<const char*>(bytes), size);
  }
}

// SSL_set_tlsext_host_name without the old-style cast its macro holds.
long SetServerName(SSL* ssl, const std::string& host) {
  return SSL_ctrl(ssl, SSL_CTRL_SET_TLSEXT_HOSTNAME, TLSEXT_NAMETYPE_host_name,
                  const_cast<char*>(host.c_str()));
}

// What OpenSSL printed into a memory BIO.
std::string Printed(const std::function<void(BIO*)>& print) {
  const BioPtr bio(BIO_new(BIO_s_mem()));
  if (!bio) return "";
  print(bio.get());
  char* data = nullptr;
  const long size = BIO_get_mem_data(bio.get(), &data);
  return data != nullptr && size > 0 ? std::string(data, static_cast<std::size_t>(size)) : "";
}

// A certificate as a trace shows it: its subject, the names it is valid for, its issuer and when it
// expires, each as the peer sent it, escaped.
std::string CertificateText(X509* cert) {
  const auto name = [](const X509_NAME* n) {
    return Printed([n](BIO* bio) { X509_NAME_print_ex(bio, n, 0, XN_FLAG_ONELINE); });
  };
  std::string names = "none";
  if (const int at = X509_get_ext_by_NID(cert, NID_subject_alt_name, -1); at >= 0) {
    X509_EXTENSION* extension = X509_get_ext(cert, at);
    names = Printed([extension](BIO* bio) { X509V3_EXT_print(bio, extension, 0, 0); });
  }
  const std::string expires = Printed(
      [cert](BIO* bio) { ASN1_TIME_print_ex(bio, X509_get0_notAfter(cert), ASN1_DTFLGS_ISO8601); });
  return base::text::EscapeRemote("subject " + name(X509_get_subject_name(cert)) + "; names " +
                                  names + "; issuer " + name(X509_get_issuer_name(cert)) +
                                  "; expires " + expires);
}

// The slot of an SSL where the client certificate callback marks a peer that asked for one.
int AskedIndex() {
  static const int kIndex = SSL_get_ex_new_index(0, nullptr, nullptr, nullptr, nullptr);
  return kIndex;
}

// What a client certificate callback's mark points at.
char asked_mark = 0;

// Called when the peer asks for a certificate: none is sent, and the request is noted.
int OnCertificateRequest(SSL* ssl, X509**, EVP_PKEY**) {
  SSL_set_ex_data(ssl, AskedIndex(), &asked_mark);
  return 0;
}

// A stapled response may be this far out of date, or ahead of our clock, and still count as
// current.
constexpr long kStapleLeewaySeconds = 300;
// How long a response that names no next update counts as current after its this update.
constexpr long kStapleMaxAgeSeconds = 24 * 60 * 60;

enum class Staple {
  kNone,
  kGood,
  kRevoked,
  kUnknown,           // the responder does not know the certificate
  kUnverifiable,      // not a response, not signed by whom it must be, or no issuer to check it by
  kOutOfDate,         // past its next update, or not yet valid
  kOtherCertificate,  // about certificates other than the peer's
};

void FreeCertificates(STACK_OF(X509) * certs) { sk_X509_free(certs); }

// The status of leaf, issued by issuer, in the basic response, signed as it must be.
Staple StatusIn(OCSP_BASICRESP* basic, X509* leaf, X509* issuer) {
  for (int i = 0; i < OCSP_resp_count(basic); ++i) {
    OCSP_SINGLERESP* single = OCSP_resp_get0(basic, i);
    // The response names the certificate by the digest it chose.
    auto* id = const_cast<OCSP_CERTID*>(OCSP_SINGLERESP_get0_id(single));
    ASN1_OBJECT* digest_name = nullptr;
    if (OCSP_id_get0_info(nullptr, &digest_name, nullptr, nullptr, id) != 1) continue;
    const EVP_MD* digest = EVP_get_digestbyobj(digest_name);
    if (digest == nullptr) continue;
    const Owned<OCSP_CERTID, OCSP_CERTID_free> ours(OCSP_cert_to_id(digest, leaf, issuer));
    if (!ours || OCSP_id_cmp(ours.get(), id) != 0) continue;
    int reason = 0;
    ASN1_GENERALIZEDTIME* revoked_at = nullptr;
    ASN1_GENERALIZEDTIME* this_update = nullptr;
    ASN1_GENERALIZEDTIME* next_update = nullptr;
    const int status =
        OCSP_single_get0_status(single, &reason, &revoked_at, &this_update, &next_update);
    // A revocation its issuer signed stays true however old the word: refused even out of date.
    if (status == V_OCSP_CERTSTATUS_REVOKED) return Staple::kRevoked;
    // Without a next update, a response is current for a day after it was made, no longer.
    const long max_age = next_update == nullptr ? kStapleMaxAgeSeconds : -1;
    if (OCSP_check_validity(this_update, next_update, kStapleLeewaySeconds, max_age) != 1) {
      return Staple::kOutOfDate;
    }
    return status == V_OCSP_CERTSTATUS_GOOD ? Staple::kGood : Staple::kUnknown;
  }
  return Staple::kOtherCertificate;
}

// What the peer of a finished handshake stapled, checked against the chain it was verified by.
Staple ReadStaple(SSL* ssl) {
  const unsigned char* bytes = nullptr;
  // SSL_get_tlsext_status_ocsp_resp without the old-style cast its macro holds.
  const long size = SSL_ctrl(ssl, SSL_CTRL_GET_TLSEXT_STATUS_REQ_OCSP_RESP, 0, &bytes);
  if (size <= 0 || bytes == nullptr) return Staple::kNone;
  STACK_OF(X509)* chain = SSL_get0_verified_chain(ssl);
  if (chain == nullptr || sk_X509_num(chain) < 2) return Staple::kUnverifiable;
  const Owned<OCSP_RESPONSE, OCSP_RESPONSE_free> response(d2i_OCSP_RESPONSE(nullptr, &bytes, size));
  if (!response || OCSP_response_status(response.get()) != OCSP_RESPONSE_STATUS_SUCCESSFUL) {
    return Staple::kUnverifiable;
  }
  const Owned<OCSP_BASICRESP, OCSP_BASICRESP_free> basic(OCSP_response_get1_basic(response.get()));
  // The signer must chain to the verified chain's authorities alone, and be the issuer or a
  // responder it delegated to: that the root trusts it (OpenSSL's "explicit" trust) is not enough.
  const Owned<X509_STORE, X509_STORE_free> authorities(X509_STORE_new());
  const Owned<STACK_OF(X509), FreeCertificates> above(sk_X509_new_null());
  if (!basic || !authorities || !above) return Staple::kUnverifiable;
  for (int i = 1; i < sk_X509_num(chain); ++i) {
    X509_STORE_add_cert(authorities.get(), sk_X509_value(chain, i));
    sk_X509_push(above.get(), sk_X509_value(chain, i));
  }
  X509_STORE_set_flags(authorities.get(), X509_V_FLAG_PARTIAL_CHAIN);
  if (OCSP_basic_verify(basic.get(), above.get(), authorities.get(), OCSP_NOEXPLICIT) != 1) {
    return Staple::kUnverifiable;
  }
  return StatusIn(basic.get(), sk_X509_value(chain, 0), sk_X509_value(chain, 1));
}

// Whether cert carries the TLS Feature status_request (RFC 7633): it must come with a staple.
bool MustStaple(X509* cert) {
  if (X509_get_ext_by_NID(cert, NID_tlsfeature, -1) < 0) return false;
  constexpr long kStatusRequest = 5;
  const Owned<TLS_FEATURE, TLS_FEATURE_free> features(
      static_cast<TLS_FEATURE*>(X509_get_ext_d2i(cert, NID_tlsfeature, nullptr, nullptr)));
  // A feature list that cannot be read may demand anything: it is held to the strictest.
  if (!features) return true;
  bool demanded = false;
  for (int i = 0; i < sk_ASN1_INTEGER_num(features.get()); ++i) {
    demanded =
        demanded || ASN1_INTEGER_get(sk_ASN1_INTEGER_value(features.get(), i)) == kStatusRequest;
  }
  return demanded;
}

// A staple as a trace shows it, and as an error names one that falls short.
const char* StapleText(Staple staple) {
  switch (staple) {
    case Staple::kNone:
      return "missing";
    case Staple::kGood:
      return "good";
    case Staple::kRevoked:
      return "revoked";
    case Staple::kUnknown:
      return "of unknown status";
    case Staple::kUnverifiable:
      return "unverifiable";
    case Staple::kOutOfDate:
      return "out of date";
    case Staple::kOtherCertificate:
      return "for another certificate";
  }
  return "";
}

}  // namespace

void StartLibrary() { OPENSSL_init_ssl(OPENSSL_INIT_NO_ATEXIT, nullptr); }

void SetUpClient(SSL_CTX* context, const TrustPaths& trust) {
  SSL_CTX_set_min_proto_version(context, TLS1_2_VERSION);
  SSL_CTX_set_verify(context, SSL_VERIFY_PEER, nullptr);
  // Asking costs a few bytes of the ClientHello; a peer that staples nothing costs nothing more.
  SSL_CTX_ctrl(context, SSL_CTRL_SET_TLSEXT_STATUS_REQ_TYPE, TLSEXT_STATUSTYPE_ocsp, nullptr);
  SSL_CTX_set_client_cert_cb(context, OnCertificateRequest);
  TrustSystemAuthorities(context, trust);
}

bool AskedForClientCertificate(SSL* ssl) { return SSL_get_ex_data(ssl, AskedIndex()) != nullptr; }

std::string CertificateHost(const std::string& server) {
  std::string host = server.substr(0, server.find('%'));
  if (host.ends_with('.')) host.pop_back();
  return host;
}

base::Status ExpectHost(SSL* ssl, const std::string& host) {
  X509_VERIFY_PARAM* param = SSL_get0_param(ssl);
  boost::system::error_code ec;
  boost::asio::ip::make_address(host, ec);
  const bool named = static_cast<bool>(ec);
  // A name is sent for SNI and matched against the certificate's names; an address only matched.
  const bool set = named ? SetServerName(ssl, host) == 1 &&
                               X509_VERIFY_PARAM_set1_host(param, host.c_str(), host.size()) == 1
                         : X509_VERIFY_PARAM_set1_ip_asc(param, host.c_str()) == 1;
  if (!set) return base::Error("tls: cannot verify a certificate for " + host);
  // Only subjectAltName names a host, as in browsers: a Common Name alone no longer counts.
  X509_VERIFY_PARAM_set_hostflags(
      param, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS | X509_CHECK_FLAG_NEVER_CHECK_SUBJECT);
  return {};
}

void KeepFirstRecordHeader(SSL* ssl, std::string* first) {
  SSL_set_msg_callback(ssl, first != nullptr ? OnTlsMessage : nullptr);
  SSL_set_msg_callback_arg(ssl, first);
}

base::Error HandshakeFailure(SSL* ssl, const std::string& host, const std::string& first,
                             const std::string& cause) {
  if (first.starts_with("HTTP/")) return base::Error("server gave HTTP response to HTTPS client");
  if (const long result = SSL_get_verify_result(ssl); result != X509_V_OK) {
    return base::Error("tls: failed to verify certificate: " + VerifyFailure(result, host, ssl));
  }
  return base::Error("tls: handshake failed: " + cause);
}

base::Status CheckStaple(SSL* ssl, std::string_view role, const base::Trace* trace) {
  const Staple staple = ReadStaple(ssl);
  // A staple that failed its checks leaves OpenSSL's reasons behind, which no later call may read.
  if (staple != Staple::kNone) ERR_clear_error();
  STACK_OF(X509)* chain = SSL_get0_verified_chain(ssl);
  const bool demanded =
      chain != nullptr && sk_X509_num(chain) > 0 && MustStaple(sk_X509_value(chain, 0));
  if (trace != nullptr && (staple != Staple::kNone || demanded)) {
    trace->Line("tls " + std::string(role) + " stapled OCSP response: " + StapleText(staple) +
                (demanded ? " (the certificate demands one)" : ""));
  }
  const std::string failed = "tls: failed to verify certificate: certificate ";
  if (staple == Staple::kRevoked) {
    return base::Error(failed + "is revoked, according to the " + std::string(role) +
                       "'s stapled OCSP response");
  }
  if (demanded && staple != Staple::kGood) {
    return base::Error(failed +
                       "demands a good, current stapled OCSP response (must-staple), and the " +
                       std::string(role) + "'s is " + StapleText(staple));
  }
  return {};
}

void TraceHandshake(const base::Trace& trace, SSL* ssl, std::string_view role,
                    const std::string& host, const base::TracedStep& step) {
  const std::string with =
      "tls with the " + std::string(role) + " " + base::text::EscapeRemote(host);
  const bool done = SSL_is_init_finished(ssl) == 1;
  step.Done([&] {
    if (!done) return with + ": handshake failed";
    return with + ": " + SSL_get_version(ssl) + ", " + SSL_get_cipher_name(ssl);
  });
  STACK_OF(X509)* chain = SSL_get_peer_cert_chain(ssl);
  if (chain != nullptr && sk_X509_num(chain) > 0) {
    trace.Line("tls " + std::string(role) +
               " certificate: " + CertificateText(sk_X509_value(chain, 0)));
  }
  if (done) {
    trace.Line("tls " + std::string(role) + " issuer found in " +
               AuthorityOrigin(SSL_get_SSL_CTX(ssl), SSL_get0_verified_chain(ssl)));
  }
  for (const std::string& line : IssuerSearch(ssl))
    trace.Line("tls " + std::string(role) + " " + line);
}

}  // namespace corvan::net
