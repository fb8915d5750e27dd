// The check the bundle targets share: the bundle reader against OpenSSL's own loading of the same
// file both ways (X509_STORE_load_file, else its PEM reader resumed where it stopped), and asked
// for a name, that name's certificates only, and all of them.
#pragma once

#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/x509_vfy.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "net/bundle.h"
#include "net/openssl.h"
#include "tests/fuzz/fuzz_support.h"

namespace corvan::fuzz::bundle {

namespace net = corvan::net;

// A stream over path as the program makes one: a file descriptor handed to stdio.
inline net::BioPtr Open(const std::string& path) {
  FILE* file = std::fopen(path.c_str(), "r");
  Expect(file != nullptr, "the input file opens");
  return net::BioPtr(BIO_new_fp(file, BIO_CLOSE));
}

// The certificates X509_STORE_load_file takes from path; false when it refuses the file.
inline bool LoadedByOpenSsl(const std::string& path, std::vector<net::X509Ptr>& certs) {
  const net::Owned<X509_STORE, X509_STORE_free> store(X509_STORE_new());
  const bool loaded = X509_STORE_load_file(store.get(), path.c_str()) == 1;
  ERR_clear_error();
  if (!loaded) return false;
  STACK_OF(X509)* all = X509_STORE_get1_all_certs(store.get());
  for (int i = 0; i < sk_X509_num(all); ++i) {
    X509* cert = sk_X509_value(all, i);
    X509_up_ref(cert);
    certs.emplace_back(cert);
  }
  sk_X509_pop_free(all, X509_free);
  return true;
}

inline bool IsCertificateLabel(const char* label) {
  return std::strcmp(label, PEM_STRING_X509) == 0 || std::strcmp(label, PEM_STRING_X509_OLD) == 0 ||
         std::strcmp(label, PEM_STRING_X509_TRUSTED) == 0;
}

// The certificates of the resumed reading of path.
inline std::vector<net::X509Ptr> ReadOn(const std::string& path) {
  std::vector<net::X509Ptr> certs;
  net::BioPtr bio = Open(path);
  for (;;) {
    const long at = BIO_tell(bio.get());
    net::PemBlock block;
    if (net::ReadPemBlock(bio.get(), block)) {
      const char* label = block.label.get();
      if (block.header.get()[0] == '\0' && IsCertificateLabel(label)) {
        const unsigned char* p = block.data.get();
        X509* cert = std::strcmp(label, PEM_STRING_X509_TRUSTED) == 0
                         ? d2i_X509_AUX(nullptr, &p, block.size)
                         : d2i_X509(nullptr, &p, block.size);
        if (cert != nullptr) certs.emplace_back(cert);
      }
    } else if (ERR_GET_REASON(ERR_peek_last_error()) == PEM_R_NO_START_LINE ||
               BIO_tell(bio.get()) <= at) {
      break;
    }
    ERR_clear_error();
  }
  ERR_clear_error();
  return certs;
}

// Whether certs and the reader's certificates are the same set.
inline bool SameSet(const std::vector<net::X509Ptr>& certs, const std::vector<X509*>& read) {
  const auto in = [](const auto& list, const X509* cert) {
    for (const auto& c : list) {
      if (X509_cmp(&*c, cert) == 0) return true;
    }
    return false;
  };
  for (const auto& cert : certs) {
    if (!in(read, cert.get())) return false;
  }
  for (const X509* cert : read) {
    if (!in(certs, cert)) return false;
  }
  return true;
}

// Writes bytes as the trust file bundle.pem of the scratch directory, holds the reader to
// OpenSSL's own loading of it, and gives the certificates that loading gives.
inline std::vector<net::X509Ptr> CheckBundle(std::string_view bytes) {
  const std::string path = ScratchDir() + "/bundle.pem";
  WriteNewFile(path, bytes);
  std::vector<net::X509Ptr> expected;
  const bool loaded = LoadedByOpenSsl(path, expected);
  if (!loaded) expected = ReadOn(path);
  net::PemCertificates all(Open(path), 1 << 30);
  Expect(SameSet(expected, all.All()), loaded ? "the reader differs from X509_STORE_load_file"
                                              : "the reader differs from the resumed reading");

  net::PemCertificates named(Open(path), 1 << 30);
  for (const net::X509Ptr& cert : expected) {
    const X509_NAME* name = X509_get_subject_name(cert.get());
    bool found = false;
    for (const X509* c : named.WithSubject(name)) {
      Expect(X509_NAME_cmp(X509_get_subject_name(c), name) == 0,
             "the reader gives a certificate of another name");
      found = found || X509_cmp(c, cert.get()) == 0;
    }
    Expect(found, "the reader misses a certificate of the name asked for");
  }
  ERR_clear_error();
  return expected;
}

}  // namespace corvan::fuzz::bundle
