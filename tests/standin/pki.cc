/*
 * Makes a certificate authority for tests, issues server certificates from it as PEM files, and
 * signs OCSP responses about them. The constructor creates the authority's key and certificate in
 * Impl; Issue and OcspResponse then sign with them, and NewCert builds the certificates for all
 * three. A failure along the way ends the process through Fatal, so callers get no error to check.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/ocsp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include "base/file.h"
#include "net/openssl.h"
#include "tests/standin/daemon.h"
#include "tests/standin/fatal.h"
#include "tests/standin/standin.h"

namespace corvan::standin {
namespace {

using Key = net::Owned<EVP_PKEY, EVP_PKEY_free>;
using Cert = net::X509Ptr;
using Bio = net::Owned<BIO, BIO_free_all>;

[[noreturn]] void OpenSslFatal(const std::string& what) {
  // The text stays "no detail" when OpenSSL has queued no error; otherwise the earliest queued one
  // is shown.
  char buf[256] = "no detail";
  if (unsigned long code = ERR_get_error()) ERR_error_string_n(code, buf, sizeof buf);
  Fatal(what + ": " + buf);
}

Key NewKey() {
  Key key(EVP_EC_gen("P-256"));
  if (!key) OpenSslFatal("making a key");
  return key;
}

void AddExtension(X509* cert, X509* issuer, int nid, const std::string& value) {
  X509V3_CTX ctx;
  // The context lets values refer to the certificates: "hash" is computed from the subject's
  // public key, and "keyid" is read from the issuer.
  X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value.c_str());
  if (!ext) OpenSslFatal("certificate extension " + value);
  // X509_add_ext stores a copy, so the extension made here is still ours to free.
  X509_add_ext(cert, ext, -1);
  X509_EXTENSION_free(ext);
}

// A certificate for key, named cn; issuer and issuer_key null make it self-signed.
Cert NewCert(EVP_PKEY* key, const std::string& cn, X509* issuer, EVP_PKEY* issuer_key,
             std::chrono::seconds not_before, std::chrono::seconds not_after, bool ca,
             const std::string& alt_names, bool must_staple = false,
             const char* purpose = "serverAuth") {
  Cert cert(X509_new());
  if (!cert) OpenSslFatal("making a certificate");
  // The field counts from zero: 2 means X.509 version 3, the one that allows extensions.
  X509_set_version(cert.get(), 2);
  uint64_t serial = 0;
  if (RAND_bytes(reinterpret_cast<unsigned char*>(&serial), sizeof serial) != 1) {
    OpenSslFatal("serial number");
  }
  // The shift clears the top bit, so the number fits eight DER bytes without a leading zero:
  // 0xffffffffffffffff becomes 0x7fffffffffffffff.
  ASN1_INTEGER_set_uint64(X509_get_serialNumber(cert.get()), serial >> 1);
  // Both limits are offsets from the present: -24 hours is passed as -86400 and starts the
  // validity a day ago.
  X509_gmtime_adj(X509_getm_notBefore(cert.get()), static_cast<long>(not_before.count()));
  X509_gmtime_adj(X509_getm_notAfter(cert.get()), static_cast<long>(not_after.count()));
  X509_set_pubkey(cert.get(), key);
  X509_NAME* name = X509_get_subject_name(cert.get());
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8,
                             reinterpret_cast<const unsigned char*>(cn.c_str()), -1, -1, 0);
  // A self-signed certificate is its own issuer, so its subject name and public key must be set
  // before this point.
  X509* signer = issuer ? issuer : cert.get();
  X509_set_issuer_name(cert.get(), X509_get_subject_name(signer));
  AddExtension(cert.get(), signer, NID_basic_constraints, ca ? "critical,CA:TRUE" : "CA:FALSE");
  AddExtension(cert.get(), signer, NID_key_usage,
               ca ? "critical,keyCertSign,cRLSign" : "critical,digitalSignature");
  if (!ca) AddExtension(cert.get(), signer, NID_ext_key_usage, purpose);
  // This must come before the authority key identifier: when the certificate signs itself,
  // "keyid:always" looks for the identifier added here and fails without it.
  AddExtension(cert.get(), signer, NID_subject_key_identifier, "hash");
  AddExtension(cert.get(), signer, NID_authority_key_identifier, "keyid:always");
  if (!alt_names.empty()) AddExtension(cert.get(), signer, NID_subject_alt_name, alt_names);
  if (must_staple) AddExtension(cert.get(), signer, NID_tlsfeature, "status_request");
  // Signing comes last because the signature covers every field and extension above; a later
  // change would invalidate it.
  if (X509_sign(cert.get(), issuer_key ? issuer_key : key, EVP_sha256()) == 0) {
    OpenSslFatal("signing " + cn);
  }
  return cert;
}

// Made anew, so that a link planted in the directory cannot redirect the write.
Bio CreateForWriting(const std::string& path, mode_t mode) {
  base::Fd fd(CreateAnew(path, mode));
  // fchmod gives the exact mode whatever the umask: under 077, a file created with 0644 would
  // otherwise end up as 0600.
  if (!fd.Valid() || fchmod(fd.Get(), mode) != 0) {
    Fatal("writing " + path + ": " + std::strerror(errno));
  }
  Bio bio(BIO_new_fd(fd.Get(), BIO_CLOSE));
  if (bio) fd.Release();  // the stream closes it
  return bio;
}

void WriteCert(const std::string& path, X509* cert) {
  Bio bio = CreateForWriting(path, 0644);
  if (!bio || PEM_write_bio_X509(bio.get(), cert) != 1) OpenSslFatal("writing " + path);
}

// The private key is readable by its owner alone, from the moment the file exists.
void WriteKey(const std::string& path, EVP_PKEY* key) {
  Bio bio = CreateForWriting(path, 0600);
  // No cipher or passphrase is given, so the key is stored unencrypted and the file mode is what
  // guards it.
  if (!bio ||
      PEM_write_bio_PrivateKey(bio.get(), key, nullptr, nullptr, 0, nullptr, nullptr) != 1) {
    OpenSslFatal("writing " + path);
  }
}

}  // namespace

// The authority's key is kept in memory alone; just its certificate is written, to ca_file.
struct TestPki::Impl {
  std::string dir;
  std::string ca_file;
  Key ca_key;
  Cert ca_cert;
};

TestPki::TestPki(std::string dir, const std::string& name, const TestPki* issuer)
    : impl_(std::make_shared<Impl>()) {
  std::error_code ec;
  // The error code is not looked at here: if the directory cannot be made, WriteCert below stops
  // the program.
  std::filesystem::create_directories(dir, ec);
  impl_->dir = std::move(dir);
  impl_->ca_file = impl_->dir + "/ca.pem";
  impl_->ca_key = NewKey();
  // With an issuer this becomes an intermediate authority, without one a self-signed root. The
  // issuer is used only during this call.
  impl_->ca_cert =
      NewCert(impl_->ca_key.get(), name, issuer != nullptr ? issuer->impl_->ca_cert.get() : nullptr,
              issuer != nullptr ? issuer->impl_->ca_key.get() : nullptr, std::chrono::hours(-24),
              std::chrono::hours(24 * 365), true, "");
  WriteCert(impl_->ca_file, impl_->ca_cert.get());
}

const std::string& TestPki::CaFile() const { return impl_->ca_file; }

TlsFiles TestPki::Issue(const std::string& name, const Leaf& leaf) {
  std::string alt;
  for (const auto& d : leaf.dns_names) alt += (alt.empty() ? "" : ",") + std::string("DNS:") + d;
  for (const auto& ip : leaf.ips) alt += (alt.empty() ? "" : ",") + std::string("IP:") + ip;
  Key key = NewKey();
  X509* issuer = leaf.self_signed ? nullptr : impl_->ca_cert.get();
  EVP_PKEY* issuer_key = leaf.self_signed ? nullptr : impl_->ca_key.get();
  Cert cert = NewCert(key.get(), name, issuer, issuer_key, leaf.not_before, leaf.not_after, false,
                      alt, leaf.must_staple);
  // The name is both the common name and the file stem, so leaves of one authority that share a
  // name share these paths.
  TlsFiles files{impl_->dir + "/" + name + ".crt", impl_->dir + "/" + name + ".key"};
  WriteCert(files.cert_file, cert.get());
  WriteKey(files.key_file, key.get());
  return files;
}

std::string TestPki::OcspResponse(const std::string& cert_file, const Ocsp& ocsp) const {
  Bio in(BIO_new_file(cert_file.c_str(), "r"));
  Cert leaf(in ? PEM_read_bio_X509(in.get(), nullptr, nullptr, nullptr) : nullptr);
  if (!leaf) OpenSslFatal("reading " + cert_file);
  const net::Owned<OCSP_BASICRESP, OCSP_BASICRESP_free> basic(OCSP_BASICRESP_new());
  // The identifier names the leaf by its serial number and by hashes of the issuer's name and key.
  // SHA-1 only identifies here; the response is signed with SHA-256. This authority is named even
  // when another one signs.
  OCSP_CERTID* id = OCSP_cert_to_id(EVP_sha1(), leaf.get(), impl_->ca_cert.get());
  const auto at = [](std::chrono::seconds from_now) {
    return net::Owned<ASN1_TIME, ASN1_TIME_free>(
        X509_gmtime_adj(nullptr, static_cast<long>(from_now.count())));
  };
  const auto this_update = at(ocsp.this_update);
  // A null time leaves the next update out of the response.
  const auto next_update =
      ocsp.next_update ? at(*ocsp.next_update) : net::Owned<ASN1_TIME, ASN1_TIME_free>(nullptr);
  const auto revoked_at = at(std::chrono::hours(-2));
  const int status = ocsp.status == CertStatus::kGood      ? V_OCSP_CERTSTATUS_GOOD
                     : ocsp.status == CertStatus::kRevoked ? V_OCSP_CERTSTATUS_REVOKED
                                                           : V_OCSP_CERTSTATUS_UNKNOWN;
  const bool revoked = ocsp.status == CertStatus::kRevoked;
  if (!basic || id == nullptr ||
      OCSP_basic_add1_status(
          basic.get(), id, status, revoked ? OCSP_REVOKED_STATUS_KEYCOMPROMISE : -1,
          revoked ? revoked_at.get() : nullptr, this_update.get(), next_update.get()) == nullptr) {
    // The status entry holds its own copy of the identifier, so it is freed on both paths.
    OCSP_CERTID_free(id);
    OpenSslFatal("OCSP response for " + cert_file);
  }
  OCSP_CERTID_free(id);
  X509* signer = ocsp.signer != nullptr ? ocsp.signer->impl_->ca_cert.get() : impl_->ca_cert.get();
  EVP_PKEY* signer_key =
      ocsp.signer != nullptr ? ocsp.signer->impl_->ca_key.get() : impl_->ca_key.get();
  // Declared outside the block because signer and signer_key borrow from them until the response
  // is signed.
  Key responder_key;
  Cert responder;
  // A delegated responder takes precedence over ocsp.signer. This authority issues its
  // certificate, with the OCSPSigning purpose that clients require of a delegate.
  if (ocsp.delegated) {
    responder_key = NewKey();
    responder = NewCert(responder_key.get(), "corvan test responder", impl_->ca_cert.get(),
                        impl_->ca_key.get(), std::chrono::hours(-1), std::chrono::hours(24), false,
                        "", false, "OCSPSigning");
    signer = responder.get();
    signer_key = responder_key.get();
  }
  // The issuer signing for itself sends no certificate, as authorities do; any other signer sends
  // its own.
  const unsigned long flags = signer == impl_->ca_cert.get() ? OCSP_NOCERTS : 0;
  if (OCSP_basic_sign(basic.get(), signer, signer_key, EVP_sha256(), nullptr, flags) != 1) {
    OpenSslFatal("signing an OCSP response");
  }
  // The basic response is encoded into the outer one here, so it has to be signed already.
  const net::Owned<OCSP_RESPONSE, OCSP_RESPONSE_free> response(
      OCSP_response_create(OCSP_RESPONSE_STATUS_SUCCESSFUL, basic.get()));
  unsigned char* der = nullptr;
  // Given a null pointer, the encoder allocates the buffer itself, which is why OPENSSL_free must
  // release it.
  const int size = response ? i2d_OCSP_RESPONSE(response.get(), &der) : -1;
  if (size <= 0) OpenSslFatal("encoding an OCSP response");
  // The length is passed because DER may contain zero bytes.
  std::string bytes(reinterpret_cast<const char*>(der), static_cast<std::size_t>(size));
  OPENSSL_free(der);
  return bytes;
}

}  // namespace corvan::standin
