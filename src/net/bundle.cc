#include "net/bundle.h"

#include <openssl/err.h>
#include <openssl/pem.h>

#include <cstring>
#include <optional>
#include <string_view>
#include <utility>

namespace corvan::net {
namespace {

// The labels of the blocks OpenSSL reads as certificates from a bundle.
constexpr const char* kCertificateLabels[] = {PEM_STRING_X509, PEM_STRING_X509_OLD,
                                              PEM_STRING_X509_TRUSTED};

constexpr unsigned char kSequence = 0x30;
constexpr unsigned char kInteger = 0x02;
constexpr unsigned char kExplicitVersion = 0xa0;  // [0] EXPLICIT, constructed

// One DER element's header: its tag, and where its contents start and end within the input.
struct Element {
  unsigned char tag = 0;
  std::size_t contents = 0;
  std::size_t end = 0;
};

// Reads the element at the start of der; definite lengths only, which DER requires.
std::optional<Element> ReadElement(std::string_view der) {
  if (der.size() < 2) return std::nullopt;
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(der[i]); };
  Element e{byte(0), 2, 0};
  std::size_t length = byte(1);
  if ((length & 0x80) != 0) {
    const std::size_t count = length & 0x7f;
    if (count == 0 || count > 4 || der.size() < 2 + count) return std::nullopt;
    length = 0;
    for (std::size_t i = 0; i < count; ++i) length = (length << 8) | byte(2 + i);
    e.contents += count;
  }
  if (length > der.size() - e.contents) return std::nullopt;
  e.end = e.contents + length;
  return e;
}

// The subject name's encoding within a certificate's DER, walked to without parsing the rest:
// Certificate { TBSCertificate { [0] version OPTIONAL, serialNumber, signature, issuer, validity,
// subject, ... }, ... }.
std::optional<std::string_view> SubjectOf(std::string_view der) {
  const auto cert = ReadElement(der);
  if (!cert || cert->tag != kSequence) return std::nullopt;
  const auto tbs = ReadElement(der.substr(cert->contents, cert->end - cert->contents));
  if (!tbs || tbs->tag != kSequence) return std::nullopt;
  std::string_view rest = der.substr(cert->contents + tbs->contents, tbs->end - tbs->contents);
  const auto skip = [&](unsigned char tag) {
    const auto e = ReadElement(rest);
    if (!e || e->tag != tag) return false;
    rest.remove_prefix(e->end);
    return true;
  };
  if (!rest.empty() && static_cast<unsigned char>(rest[0]) == kExplicitVersion &&
      !skip(kExplicitVersion)) {
    return std::nullopt;
  }
  if (!skip(kInteger) || !skip(kSequence) || !skip(kSequence) || !skip(kSequence)) {
    return std::nullopt;
  }
  const auto subject = ReadElement(rest);
  if (!subject || subject->tag != kSequence) return std::nullopt;
  return rest.substr(0, subject->end);
}

X509NamePtr ParseName(std::string_view der) {
  const auto* p = reinterpret_cast<const unsigned char*>(der.data());
  return X509NamePtr(d2i_X509_NAME(nullptr, &p, static_cast<long>(der.size())));
}

X509Ptr ParseCertificate(std::string_view der, bool trusted_form) {
  const auto* p = reinterpret_cast<const unsigned char*>(der.data());
  const long size = static_cast<long>(der.size());
  return X509Ptr(trusted_form ? d2i_X509_AUX(nullptr, &p, size) : d2i_X509(nullptr, &p, size));
}

bool IsCertificateLabel(const char* label) {
  for (const char* known : kCertificateLabels) {
    if (std::strcmp(label, known) == 0) return true;
  }
  return false;
}

// One block as OpenSSL's PEM reader gives it, read from where file stands.
class Block {
 public:
  explicit Block(BIO* file) : read_(ReadPemBlock(file, block_)) {}

  // Whether a block was read; when not, the reader's reason is on OpenSSL's error queue.
  bool Read() const { return read_; }
  // A certificate block without header lines, and so one that may be trusted.
  bool IsPlainCertificate() const {
    return read_ && block_.header.get()[0] == '\0' && IsCertificateLabel(block_.label.get());
  }
  bool IsTrustedForm() const {
    return std::strcmp(block_.label.get(), PEM_STRING_X509_TRUSTED) == 0;
  }
  std::string_view Der() const {
    return {reinterpret_cast<const char*>(block_.data.get()),
            static_cast<std::size_t>(block_.size)};
  }

 private:
  PemBlock block_;
  bool read_;
};

// Whether the last reading failed only because no block was left.
bool NoBlockLeft() {
  const unsigned long error = ERR_peek_last_error();
  return ERR_GET_LIB(error) == ERR_LIB_PEM && ERR_GET_REASON(error) == PEM_R_NO_START_LINE;
}

}  // namespace

PemCertificates::PemCertificates(BioPtr file, long limit) : file_(std::move(file)) {
  if (!file_) return;
  for (;;) {
    const long at = BIO_tell(file_.get());
    if (at < 0 || at > limit) break;
    const Block block(file_.get());
    if (!block.Read() && (NoBlockLeft() || BIO_tell(file_.get()) <= at)) break;
    ERR_clear_error();
    if (!block.IsPlainCertificate()) continue;
    Entry entry;
    entry.at = at;
    entry.trusted_form = block.IsTrustedForm();
    if (const auto subject = SubjectOf(block.Der())) entry.subject = ParseName(*subject);
    if (!entry.subject) {
      // An encoding the walk does not follow (BER lengths, say) may still parse whole.
      entry.cert = ParseCertificate(block.Der(), entry.trusted_form);
      if (!entry.cert) continue;
      entry.subject.reset(X509_NAME_dup(X509_get_subject_name(entry.cert.get())));
      if (!entry.subject) continue;
    }
    entries_.push_back(std::move(entry));
  }
  ERR_clear_error();
}

X509* PemCertificates::Parsed(Entry& entry) {
  if (!entry.cert && !entry.bad) {
    // Read again from where it was read first, the block is the same one.
    if (BIO_seek(file_.get(), entry.at) >= 0) {
      const Block block(file_.get());
      if (block.IsPlainCertificate())
        entry.cert = ParseCertificate(block.Der(), entry.trusted_form);
    }
    ERR_clear_error();
    entry.bad = !entry.cert;
  }
  return entry.cert.get();
}

std::vector<X509*> PemCertificates::WithSubject(const X509_NAME* name) {
  std::vector<X509*> found;
  for (Entry& entry : entries_) {
    if (X509_NAME_cmp(entry.subject.get(), name) != 0) continue;
    if (X509* cert = Parsed(entry)) found.push_back(cert);
  }
  return found;
}

bool PemCertificates::HoldsCertificate() {
  for (Entry& entry : entries_) {
    if (Parsed(entry) != nullptr) return true;
  }
  return false;
}

std::vector<X509*> PemCertificates::All() {
  std::vector<X509*> all;
  for (Entry& entry : entries_) {
    if (X509* cert = Parsed(entry)) all.push_back(cert);
  }
  return all;
}

std::vector<X509Ptr> HashedFileCertificates(BIO* file, long limit) {
  std::vector<X509Ptr> certs;
  // No password: an encrypted block is tried with an empty one, as OpenSSL's lookup does, and
  // nobody is asked.
  while (BIO_tell(file) <= limit) {
    X509* cert = PEM_read_bio_X509_AUX(file, nullptr, nullptr, const_cast<char*>(""));
    if (cert == nullptr) break;
    certs.emplace_back(cert);
  }
  ERR_clear_error();
  return certs;
}

}  // namespace corvan::net
