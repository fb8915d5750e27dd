#include "net/trust.h"

#include <openssl/err.h>
#include <openssl/x509_vfy.h>
#include <sys/stat.h>

#include <array>
#include <utility>

#include "net/http.h"

namespace corvan::http {
namespace {

// Where the major distributions keep their bundle of trusted authorities; the first found is used.
constexpr std::array kBundleFiles = {
    "/etc/ssl/certs/ca-certificates.crt",
    "/etc/pki/tls/certs/ca-bundle.crt",
    "/etc/ssl/ca-bundle.pem",
    "/etc/pki/ca-trust/extracted/pem/tls-ca-bundle.pem",
    "/etc/ssl/cert.pem",
};
constexpr const char* kCertDirectory = "/etc/ssl/certs";

bool isFile(const char* path) {
  struct stat st {};
  return ::stat(path, &st) == 0 && S_ISREG(st.st_mode);
}

std::string defaultBundle() {
  for (const char* bundle : kBundleFiles) {
    if (isFile(bundle)) return bundle;
  }
  return "";
}

// The bundle behind a lookup, and whether it has been read into the store yet.
struct Bundle {
  std::string path;
  bool read = false;
};

// Reads the whole bundle into the store, the first time only; says whether it did so now.
bool readBundle(X509_LOOKUP* lookup) {
  auto* bundle = static_cast<Bundle*>(X509_LOOKUP_get_method_data(lookup));
  if (bundle->read) return false;
  bundle->read = true;
  X509_load_cert_crl_file(lookup, bundle->path.c_str(), X509_FILETYPE_PEM);
  ERR_clear_error();
  return true;
}

// Asked for an authority the hashed directories did not have: reads the whole bundle into the
// store once, then answers from the store.
int lookUpInBundle(X509_LOOKUP* lookup, X509_LOOKUP_TYPE type, const X509_NAME* name,
                   X509_OBJECT* found) {
  X509_STORE* store = X509_LOOKUP_get_store(lookup);
  readBundle(lookup);
  if (type != X509_LU_X509) return 0;
  X509_STORE_lock(store);
  X509_OBJECT* match = X509_OBJECT_retrieve_by_subject(X509_STORE_get0_objects(store), type,
                                                       const_cast<X509_NAME*>(name));
  int ok = 0;
  if (match != nullptr) {
    X509* cert = X509_OBJECT_get0_X509(match);
    // The caller takes its own reference, as it does for the directory lookup's answer.
    ok = X509_OBJECT_set1_X509(found, cert);
    if (ok) X509_free(cert);
  }
  X509_STORE_unlock(store);
  return ok;
}

void forgetBundle(X509_LOOKUP* lookup) {
  delete static_cast<Bundle*>(X509_LOOKUP_get_method_data(lookup));
}

const X509_LOOKUP_METHOD* bundleMethod() {
  static X509_LOOKUP_METHOD* method = [] {
    X509_LOOKUP_METHOD* m = X509_LOOKUP_meth_new("corvan lazy bundle");
    X509_LOOKUP_meth_set_get_by_subject(m, lookUpInBundle);
    X509_LOOKUP_meth_set_free(m, forgetBundle);
    return m;
  }();
  return method;
}

// Where a store keeps its lazy bundle lookup, for the issuer search below.
int bundleIndex() {
  static const int kIndex = X509_STORE_get_ex_new_index(0, nullptr, nullptr, nullptr, nullptr);
  return kIndex;
}

// The hashed directory may hold an authority of the issuer's name that did not sign the
// certificate, while the bundle holds one that did: a store that had read both would find it, so
// the bundle is read and the search repeated.
int issuerFromDirectoryOrBundle(X509** issuer, X509_STORE_CTX* context, X509* cert) {
  const int found = X509_STORE_CTX_get1_issuer(issuer, context, cert);
  if (found != 0) return found;
  X509_STORE* store = X509_STORE_CTX_get0_store(context);
  auto* lazy = static_cast<X509_LOOKUP*>(X509_STORE_get_ex_data(store, bundleIndex()));
  if (lazy == nullptr || !readBundle(lazy)) return found;
  return X509_STORE_CTX_get1_issuer(issuer, context, cert);
}

}  // namespace

void TrustSystemAuthorities(SSL_CTX* context, const TrustPaths& paths) {
  X509_STORE* store = SSL_CTX_get_cert_store(context);
  const std::string dir = paths.dir.empty() ? kCertDirectory : paths.dir;
  if (X509_LOOKUP* by_dir = X509_STORE_add_lookup(store, X509_LOOKUP_hash_dir())) {
    X509_LOOKUP_add_dir(by_dir, dir.c_str(), X509_FILETYPE_PEM);
  }
  std::string file = paths.file.empty() ? defaultBundle() : paths.file;
  if (!file.empty()) {
    // The store owns the lookup, and the lookup its bundle.
    X509_LOOKUP* lazy =
        X509_STORE_add_lookup(store, const_cast<X509_LOOKUP_METHOD*>(bundleMethod()));
    if (lazy != nullptr) {
      X509_LOOKUP_set_method_data(lazy, new Bundle{std::move(file)});
      X509_STORE_set_ex_data(store, bundleIndex(), lazy);
      X509_STORE_set_get_issuer(store, issuerFromDirectoryOrBundle);
    }
  }
  ERR_clear_error();
}

}  // namespace corvan::http
