// Feeds bytes to the bundle reader as the DER of one certificate block, wrapped in PEM here (base64
// between BEGIN and END CERTIFICATE lines) so that every input reaches the walk to the subject
// name. The reader gives the certificate exactly when OpenSSL's d2i_X509 reads those bytes, and
// finds it by the subject OpenSSL reads: a subject the walk takes from elsewhere is a finding.
#include <openssl/evp.h>
#include <openssl/x509.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>

#include "net/openssl.h"
#include "tests/fuzz/bundle_check.h"
#include "tests/fuzz/fuzz_support.h"

namespace {

// der as a PEM certificate block, in lines of 64 characters as OpenSSL writes them.
std::string Pem(const uint8_t* der, std::size_t size) {
  std::string pem = "-----BEGIN CERTIFICATE-----\n";
  constexpr std::size_t kLineBytes = 48;
  for (std::size_t at = 0; at < size; at += kLineBytes) {
    const std::size_t n = std::min(kLineBytes, size - at);
    unsigned char line[65];
    const int written = EVP_EncodeBlock(line, der + at, static_cast<int>(n));
    pem.append(reinterpret_cast<const char*>(line), static_cast<std::size_t>(written));
    pem += '\n';
  }
  return pem + "-----END CERTIFICATE-----\n";
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  const auto loaded = corvan::fuzz::bundle::CheckBundle(Pem(data, size));
  const unsigned char* p = data;
  const corvan::net::X509Ptr cert(d2i_X509(nullptr, &p, static_cast<long>(size)));
  corvan::fuzz::Expect(loaded.size() == (cert ? 1U : 0U),
                       "the reader gives a certificate exactly when d2i_X509 reads the block");
  return 0;
}
