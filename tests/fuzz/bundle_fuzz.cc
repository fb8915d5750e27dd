// Feeds bytes to the scan of a PEM bundle as a trust file on the system would hold them. The scan
// gives a name's certificates only; on a file OpenSSL's own reader takes, it gives no certificate
// that reader does not; and on a well-formed bundle (those certificates written out again) it finds
// every one of them.
#include <openssl/err.h>
#include <openssl/pem.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "net/bundle.h"
#include "tests/fuzz/fuzz_support.h"

namespace {

namespace net = corvan::net;
using corvan::fuzz::Expect;

struct BioFree {
  void operator()(BIO* bio) const { BIO_free(bio); }
};
struct InfoStackFree {
  void operator()(STACK_OF(X509_INFO) * infos) const {
    sk_X509_INFO_pop_free(infos, X509_INFO_free);
  }
};

// The certificates OpenSSL's bundle reader takes from pem; none when it refuses the file.
std::vector<X509*> ReadWhole(std::string_view pem,
                             std::unique_ptr<STACK_OF(X509_INFO), InfoStackFree>& keep) {
  std::unique_ptr<BIO, BioFree> bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
  keep.reset(PEM_X509_INFO_read_bio(bio.get(), nullptr, nullptr, nullptr));
  ERR_clear_error();
  std::vector<X509*> certs;
  for (int i = 0; keep && i < sk_X509_INFO_num(keep.get()); ++i) {
    if (X509* cert = sk_X509_INFO_value(keep.get(), i)->x509) certs.push_back(cert);
  }
  return certs;
}

bool Holds(const std::vector<X509*>& certs, const X509* cert) {
  for (const X509* c : certs) {
    if (X509_cmp(c, cert) == 0) return true;
  }
  return false;
}

// certs as a bundle of PEM blocks, as `openssl x509` writes them.
std::string Written(const std::vector<X509*>& certs) {
  std::unique_ptr<BIO, BioFree> bio(BIO_new(BIO_s_mem()));
  for (X509* cert : certs) PEM_write_bio_X509(bio.get(), cert);
  char* data = nullptr;
  const long size = BIO_get_mem_data(bio.get(), &data);
  return std::string(data, static_cast<std::size_t>(size));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  const std::string_view pem(reinterpret_cast<const char*>(data), size);
  std::unique_ptr<STACK_OF(X509_INFO), InfoStackFree> infos;
  const std::vector<X509*> read = ReadWhole(pem, infos);
  net::PemCertificates scanned{std::string(pem)};
  net::PemCertificates well_formed(Written(read));
  for (const X509* cert : read) {
    const X509_NAME* name = X509_get_subject_name(cert);
    for (const X509* c : scanned.WithSubject(name)) {
      Expect(X509_NAME_cmp(X509_get_subject_name(c), name) == 0,
             "the scan gives a certificate of another name");
      Expect(Holds(read, c), "the scan gives a certificate OpenSSL does not read");
    }
    Expect(Holds(well_formed.WithSubject(name), cert),
           "the scan of a well-formed bundle misses one of its certificates");
  }
  ERR_clear_error();
  return 0;
}
