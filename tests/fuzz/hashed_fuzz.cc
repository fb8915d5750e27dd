// Feeds bytes to the trust lookup as the one file of a hashed directory (HASH.0, HASH the name's
// hash as `openssl rehash` names it) and asks it for the authorities of that name, against
// OpenSSL's own lookup of the same directory: the same certificates, each of the name asked for.
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509_vfy.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "net/openssl.h"
#include "net/trust.h"
#include "tests/fuzz/fuzz_support.h"

namespace {

namespace net = corvan::net;
using corvan::fuzz::Expect;

using StorePtr = net::Owned<X509_STORE, X509_STORE_free>;
using StoreCtxPtr = net::Owned<X509_STORE_CTX, X509_STORE_CTX_free>;
using ContextPtr = net::Owned<SSL_CTX, SSL_CTX_free>;
using CertsPtr =
    std::unique_ptr<STACK_OF(X509),
                    decltype([](STACK_OF(X509) * s) { sk_X509_pop_free(s, X509_free); })>;

// The name asked for: the subject of the seeds' certificates.
const X509_NAME* Name() {
  static const X509_NAME* name = [] {
    X509_NAME* n = X509_NAME_new();
    const auto* cn = reinterpret_cast<const unsigned char*>("corvan fuzz authority");
    Expect(n != nullptr && X509_NAME_add_entry_by_txt(n, "CN", MBSTRING_ASC, cn, -1, -1, 0) == 1,
           "the name is made");
    return n;
  }();
  return name;
}

const std::string& Directory() {
  static const std::string kDir = corvan::fuzz::ScratchDir() + "/certs";
  return kDir;
}

// What store gives for the name, each certificate checked to be of that name.
CertsPtr Lookup(X509_STORE* store) {
  const StoreCtxPtr context(X509_STORE_CTX_new());
  Expect(context && X509_STORE_CTX_init(context.get(), store, nullptr, nullptr) == 1,
         "the store context is made");
  CertsPtr certs(X509_STORE_CTX_get1_certs(context.get(), const_cast<X509_NAME*>(Name())));
  ERR_clear_error();
  for (int i = 0; certs && i < sk_X509_num(certs.get()); ++i) {
    Expect(X509_NAME_cmp(X509_get_subject_name(sk_X509_value(certs.get(), i)), Name()) == 0,
           "the lookup gives a certificate of another name");
  }
  return certs;
}

// Whether every certificate of a is in b.
bool Within(const STACK_OF(X509) * a, const STACK_OF(X509) * b) {
  for (int i = 0; a != nullptr && i < sk_X509_num(a); ++i) {
    bool found = false;
    for (int j = 0; !found && b != nullptr && j < sk_X509_num(b); ++j) {
      found = X509_cmp(sk_X509_value(a, i), sk_X509_value(b, j)) == 0;
    }
    if (!found) return false;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  std::filesystem::create_directories(Directory());
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  int ok = 0;
  const unsigned long hash = X509_NAME_hash_ex(Name(), nullptr, nullptr, &ok);
  Expect(ok == 1, "the name hashes");
  char entry[32];
  std::snprintf(entry, sizeof entry, "/%08lx.0", hash);
  corvan::fuzz::WriteNewFile(Directory() + entry, {reinterpret_cast<const char*>(data), size});

  // A bundle that does not exist: the directory alone is searched.
  const ContextPtr context(SSL_CTX_new(TLS_client_method()));
  Expect(context != nullptr, "the TLS context is made");
  net::TrustSystemAuthorities(context.get(), {Directory() + "/none.pem", Directory()});
  const CertsPtr ours = Lookup(SSL_CTX_get_cert_store(context.get()));

  const StorePtr store(X509_STORE_new());
  X509_LOOKUP* lookup = X509_STORE_add_lookup(store.get(), X509_LOOKUP_hash_dir());
  Expect(
      lookup != nullptr && X509_LOOKUP_add_dir(lookup, Directory().c_str(), X509_FILETYPE_PEM) == 1,
      "OpenSSL's lookup is made");
  const CertsPtr theirs = Lookup(store.get());
  Expect(Within(ours.get(), theirs.get()) && Within(theirs.get(), ours.get()),
         "the lookup differs from OpenSSL's own lookup of the directory");
  ERR_clear_error();
  return 0;
}
