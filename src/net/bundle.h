// The certificates of a PEM file, found by their subject names without parsing each one whole: a
// bundle holds some 145 authorities, and a handshake needs one or two of them.
#pragma once

#include <openssl/x509.h>

#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace corvan::net {

struct X509Free {
  void operator()(X509* cert) const { X509_free(cert); }
};
struct X509NameFree {
  void operator()(X509_NAME* name) const { X509_NAME_free(name); }
};
using X509Ptr = std::unique_ptr<X509, X509Free>;
using X509NamePtr = std::unique_ptr<X509_NAME, X509NameFree>;

class PemCertificates {
 public:
  // Indexes the certificate blocks of pem, which it keeps ("CERTIFICATE", "X509 CERTIFICATE" and
  // "TRUSTED CERTIFICATE", as OpenSSL reads a bundle), by subject name, decoding of each only
  // what precedes the name and the name itself. A block that cannot be decoded, or whose subject
  // name cannot be read, is skipped; other blocks (keys, CRLs) are ignored.
  explicit PemCertificates(std::string pem);

  // The certificates whose subject is name, as OpenSSL compares names (X509_NAME_cmp), in the
  // file's order. Each is decoded and parsed the first time it is asked for; one that does not
  // parse is left out. The certificates belong to this object.
  std::vector<X509*> WithSubject(const X509_NAME* name);
  // Whether any block parses as a certificate.
  bool HoldsCertificate();

 private:
  struct Entry {
    std::string_view base64;    // the block's data, within pem_
    bool trusted_form = false;  // X509 followed by OpenSSL's trust settings
    X509NamePtr subject;
    std::string der;   // decoded once needed whole
    X509Ptr cert;      // parsed once asked for
    bool bad = false;  // did not decode or parse
  };
  // Decodes entry's data whole, the first time; says whether it could.
  bool Decoded(Entry& entry);
  X509* Parsed(Entry& entry);

  std::string pem_;
  std::vector<Entry> entries_;
};

}  // namespace corvan::net
