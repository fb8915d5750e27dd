// Ownership of OpenSSL's objects, the one way the program, the stand-in, the fuzz targets and the
// tests hold them: a unique_ptr whose deleter is the object's own free function. Header only, so
// that whatever links OpenSSL can use it without linking the network layer.
#pragma once

#include <openssl/bio.h>
#include <openssl/crypto.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <memory>

namespace corvan::net {

// Calls Free, an OpenSSL free function (or a function of ours for a macro such as sk_X509_free).
template <auto Free>
struct Freer {
  template <class T>
  void operator()(T* p) const {
    Free(p);
  }
};

// An OpenSSL object of type T, released with Free.
template <class T, auto Free>
using Owned = std::unique_ptr<T, Freer<Free>>;

using X509Ptr = Owned<X509, X509_free>;
using X509NamePtr = Owned<X509_NAME, X509_NAME_free>;
using BioPtr = Owned<BIO, BIO_free>;

// Memory OpenSSL allocated for the caller (OPENSSL_free is a macro that names the caller's line).
struct OpenSslFree {
  void operator()(void* p) const { OPENSSL_free(p); }
};
template <class T>
using OpenSslMemory = std::unique_ptr<T, OpenSslFree>;

// One block as OpenSSL's PEM reader gives it.
struct PemBlock {
  OpenSslMemory<char> label;
  OpenSslMemory<char> header;  // the header lines, empty for a plain block
  OpenSslMemory<unsigned char> data;
  long size = 0;
};

// Reads the block at where bio stands into block; false when none was read (the reader's reason is
// then on OpenSSL's error queue).
inline bool ReadPemBlock(BIO* bio, PemBlock& block) {
  char* label = nullptr;
  char* header = nullptr;
  unsigned char* data = nullptr;
  const bool read = PEM_read_bio(bio, &label, &header, &data, &block.size) == 1;
  block.label.reset(label);
  block.header.reset(header);
  block.data.reset(data);
  return read;
}

}  // namespace corvan::net
