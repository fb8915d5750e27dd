// The certificates of PEM trust files, as OpenSSL's own readers take them from a file: OpenSSL
// frames and decodes every block; ours is only the choice of which blocks are parsed in full (a
// bundle holds some 145 authorities, and a handshake needs one or two of them).
#pragma once

#include <openssl/bio.h>
#include <openssl/x509.h>

#include <vector>

#include "net/openssl.h"

namespace corvan::net {

// A bundle: the certificates OpenSSL's PEM reader gives, read one block after another, each
// reading resuming where the one before it stopped (so a block that runs on over the next BEGIN
// line swallows that block, as it does in OpenSSL's own loading). Blocks labelled CERTIFICATE,
// X509 CERTIFICATE or TRUSTED CERTIFICATE (with OpenSSL's trust settings) count; one with header
// lines (an encrypted one among them) never does, nor one whose content OpenSSL does not parse
// as a certificate. Where OpenSSL refuses a file whole at a damaged block, the blocks around it
// still count: a damaged entry never voids the others.
class PemCertificates {
 public:
  // Reads file (a stream over a regular file, which it keeps) up to its end or past limit bytes,
  // keeping of each certificate block only its subject name and where its reading began.
  PemCertificates(BioPtr file, long limit);
  // No file: no certificate.
  PemCertificates() = default;

  // The certificates whose subject is name, as OpenSSL compares names (X509_NAME_cmp), in the
  // file's order. Each is read again and parsed the first time it is asked for. The certificates
  // belong to this object.
  std::vector<X509*> WithSubject(const X509_NAME* name);
  // Whether any block parses as a certificate.
  bool HoldsCertificate();
  // Every certificate, each parsed: what the file gives a store.
  std::vector<X509*> All();

 private:
  struct Entry {
    long at = 0;                // where the reading that gave the block began
    bool trusted_form = false;  // X509 followed by OpenSSL's trust settings
    X509NamePtr subject;
    X509Ptr cert;      // parsed once asked for
    bool bad = false;  // did not parse
  };
  X509* Parsed(Entry& entry);

  BioPtr file_;
  std::vector<Entry> entries_;
};

// The certificates that OpenSSL's lookup in a hashed directory takes from one of its files (a
// stream over it, read no further than limit bytes): those of the blocks before the first that is
// not a certificate, each read with its trust settings whatever its label.
std::vector<X509Ptr> HashedFileCertificates(BIO* file, long limit);

}  // namespace corvan::net
