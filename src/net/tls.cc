#include "net/tls.h"

#include <openssl/bio.h>
#include <openssl/x509_vfy.h>
#include <openssl/x509v3.h>

#include <functional>

#include <boost/asio/ip/address.hpp>

#include "base/quote.h"

namespace corvan::net {
namespace {

std::string VerifyFailure(long result, const std::string& host, const SSL* ssl) {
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
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY:
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT:
    case X509_V_ERR_UNABLE_TO_VERIFY_LEAF_SIGNATURE:
    case X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT:
    case X509_V_ERR_SELF_SIGNED_CERT_IN_CHAIN: {
      const std::string problem = TrustProblem(SSL_get_SSL_CTX(ssl));
      return "certificate signed by unknown authority" +
             (problem.empty() ? "" : " (" + problem + ")");
    }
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
  BIO* bio = BIO_new(BIO_s_mem());
  if (bio == nullptr) return "";
  print(bio);
  char* data = nullptr;
  const long size = BIO_get_mem_data(bio, &data);
  std::string text(data != nullptr && size > 0 ? std::string(data, static_cast<std::size_t>(size))
                                               : "");
  BIO_free(bio);
  return text;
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

}  // namespace

void StartLibrary() { OPENSSL_init_ssl(OPENSSL_INIT_NO_ATEXIT, nullptr); }

void SetUpClient(SSL_CTX* context, const TrustPaths& trust) {
  SSL_CTX_set_min_proto_version(context, TLS1_2_VERSION);
  SSL_CTX_set_verify(context, SSL_VERIFY_PEER, nullptr);
  TrustSystemAuthorities(context, trust);
}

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

void TraceHandshake(const base::Trace& trace, SSL* ssl, std::string_view role,
                    const std::string& host, base::Trace::Clock::time_point began) {
  const std::string with =
      "tls with the " + std::string(role) + " " + base::text::EscapeRemote(host);
  const bool done = SSL_is_init_finished(ssl) == 1;
  if (done) {
    trace.Line(with + ": " + SSL_get_version(ssl) + ", " + SSL_get_cipher_name(ssl) +
               base::Trace::Took(began));
  } else {
    trace.Line(with + ": handshake failed" + base::Trace::Took(began));
  }
  STACK_OF(X509)* chain = SSL_get_peer_cert_chain(ssl);
  if (chain != nullptr && sk_X509_num(chain) > 0) {
    trace.Line("tls " + std::string(role) +
               " certificate: " + CertificateText(sk_X509_value(chain, 0)));
  }
  if (done) {
    trace.Line("tls " + std::string(role) + " issuer found in " +
               AuthorityOrigin(SSL_get_SSL_CTX(ssl), SSL_get0_verified_chain(ssl)));
  }
}

}  // namespace corvan::net
