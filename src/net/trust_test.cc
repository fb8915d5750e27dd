#include "net/trust.h"

#include <openssl/pem.h>
#include <openssl/x509.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "net/http.h"
#include "tests/standin/standin.h"

namespace corvan::http {
namespace {

namespace fs = std::filesystem;

X509* readCert(const std::string& path) {
  FILE* f = std::fopen(path.c_str(), "r");
  if (f == nullptr) return nullptr;
  X509* cert = PEM_read_X509(f, nullptr, nullptr, nullptr);
  std::fclose(f);
  return cert;
}

// A hashed directory as `openssl rehash` makes it, holding the authority of ca_file.
void hashInto(const std::string& dir, const std::string& ca_file) {
  std::unique_ptr<X509, decltype(&X509_free)> ca(readCert(ca_file), X509_free);
  char name[16];
  std::snprintf(name, sizeof name, "%08lx.0", X509_subject_name_hash(ca.get()));
  fs::copy_file(ca_file, fs::path(dir) / name);
}

// Whether a context trusting paths verifies the leaf certificate in leaf_file.
bool verifies(const TrustPaths& paths, const std::string& leaf_file) {
  std::unique_ptr<SSL_CTX, decltype(&SSL_CTX_free)> context(SSL_CTX_new(TLS_client_method()),
                                                            SSL_CTX_free);
  TrustSystemAuthorities(context.get(), paths);
  std::unique_ptr<X509, decltype(&X509_free)> leaf(readCert(leaf_file), X509_free);
  std::unique_ptr<X509_STORE_CTX, decltype(&X509_STORE_CTX_free)> check(X509_STORE_CTX_new(),
                                                                        X509_STORE_CTX_free);
  X509_STORE_CTX_init(check.get(), SSL_CTX_get_cert_store(context.get()), leaf.get(), nullptr);
  return X509_verify_cert(check.get()) == 1;
}

TEST(TrustTest, AuthoritiesComeFromTheHashedDirectoryOrTheBundle) {
  standin::TempDir tmp;
  standin::TestPki pki(tmp.path());
  const std::string leaf = pki.Issue("leaf", {{"localhost"}, {}}).cert_file;
  const std::string hashed = tmp.path() + "/hashed";
  const std::string empty = tmp.path() + "/empty";
  fs::create_directory(hashed);
  fs::create_directory(empty);
  hashInto(hashed, pki.caFile());
  const std::string garbage = tmp.path() + "/garbage.pem";
  std::ofstream(garbage) << "not a certificate\n";
  const std::string missing = tmp.path() + "/missing.pem";
  // Another authority of the same name, which did not sign the leaf.
  standin::TestPki namesake(tmp.path() + "/namesake");
  const std::string misleading = tmp.path() + "/misleading";
  fs::create_directory(misleading);
  hashInto(misleading, namesake.caFile());

  struct Case {
    const char* name;
    TrustPaths paths;
    bool trusted;
  } cases[] = {
      {"bundle only", {pki.caFile(), empty}, true},
      {"hashed directory only", {garbage, hashed}, true},
      {"directory among several", {missing, empty + ":" + hashed}, true},
      {"both", {pki.caFile(), hashed}, true},
      {"namesake in the directory, signer in the bundle", {pki.caFile(), misleading}, true},
      {"namesake in the directory alone", {garbage, misleading}, false},
      {"neither", {garbage, empty}, false},
      {"missing paths", {missing, tmp.path() + "/nowhere"}, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(verifies(c.paths, leaf), c.trusted) << c.name;
  }
}

}  // namespace
}  // namespace corvan::http
