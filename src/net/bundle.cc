#include "net/bundle.h"

#include <openssl/evp.h>

#include <algorithm>
#include <array>
#include <climits>
#include <optional>

namespace corvan::http {
namespace {

constexpr std::string_view kBegin = "-----BEGIN ";
constexpr std::string_view kEnd = "-----END ";
constexpr std::string_view kDashes = "-----";
// The labels of the blocks OpenSSL reads as certificates from a bundle.
constexpr std::array kCertificateLabels = {"CERTIFICATE", "X509 CERTIFICATE",
                                           "TRUSTED CERTIFICATE"};
constexpr std::string_view kTrustedLabel = "TRUSTED CERTIFICATE";

constexpr unsigned char kSequence = 0x30;
constexpr unsigned char kInteger = 0x02;
constexpr unsigned char kExplicitVersion = 0xa0;  // [0] EXPLICIT, constructed

struct EncodeContextFree {
  void operator()(EVP_ENCODE_CTX* context) const { EVP_ENCODE_CTX_free(context); }
};

// Where the next line starts, or text.size().
std::size_t nextLine(std::string_view text, std::size_t from) {
  const std::size_t eol = text.find('\n', from);
  return eol == std::string_view::npos ? text.size() : eol + 1;
}

// The position of the next line of text starting with prefix, at or after from, or npos.
std::size_t findLine(std::string_view text, std::string_view prefix, std::size_t from) {
  for (std::size_t at = from; at < text.size(); at = nextLine(text, at)) {
    if (text.substr(at).starts_with(prefix)) return at;
  }
  return std::string_view::npos;
}

// One DER element's header: its tag, and where its contents start and end within the input.
struct Element {
  unsigned char tag = 0;
  std::size_t contents = 0;
  std::size_t end = 0;
};

// Reads the element at the start of der; definite lengths only, which DER requires.
std::optional<Element> element(std::string_view der) {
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
std::optional<std::string_view> subjectOf(std::string_view der) {
  const auto cert = element(der);
  if (!cert || cert->tag != kSequence) return std::nullopt;
  const auto tbs = element(der.substr(cert->contents, cert->end - cert->contents));
  if (!tbs || tbs->tag != kSequence) return std::nullopt;
  std::string_view rest = der.substr(cert->contents + tbs->contents, tbs->end - tbs->contents);
  const auto skip = [&](unsigned char tag) {
    const auto e = element(rest);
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
  const auto subject = element(rest);
  if (!subject || subject->tag != kSequence) return std::nullopt;
  return rest.substr(0, subject->end);
}

X509NamePtr parseName(std::string_view der) {
  const auto* p = reinterpret_cast<const unsigned char*>(der.data());
  return X509NamePtr(d2i_X509_NAME(nullptr, &p, static_cast<long>(der.size())));
}

X509Ptr parseCertificate(std::string_view der, bool trusted_form) {
  const auto* p = reinterpret_cast<const unsigned char*>(der.data());
  const long size = static_cast<long>(der.size());
  return X509Ptr(trusted_form ? d2i_X509_AUX(nullptr, &p, size) : d2i_X509(nullptr, &p, size));
}

std::optional<std::string> decodeBase64(EVP_ENCODE_CTX* context, std::string_view text) {
  if (text.size() > INT_MAX) return std::nullopt;
  // Base64 gives three bytes for four characters: the output is never longer than the text.
  std::string out(text.size() + 3, '\0');
  auto* to = reinterpret_cast<unsigned char*>(out.data());
  EVP_DecodeInit(context);
  int written = 0;
  if (EVP_DecodeUpdate(context, to, &written, reinterpret_cast<const unsigned char*>(text.data()),
                       static_cast<int>(text.size())) < 0) {
    return std::nullopt;
  }
  int last = 0;
  if (EVP_DecodeFinal(context, to + written, &last) != 1) return std::nullopt;
  out.resize(static_cast<std::size_t>(written + last));
  return out;
}

bool isCertificateLabel(std::string_view label) {
  for (std::string_view known : kCertificateLabels) {
    if (label == known) return true;
  }
  return false;
}

}  // namespace

PemCertificates::PemCertificates(std::string_view pem) {
  const std::unique_ptr<EVP_ENCODE_CTX, EncodeContextFree> context(EVP_ENCODE_CTX_new());
  if (!context) return;
  std::size_t at = findLine(pem, kBegin, 0);
  while (at != std::string_view::npos) {
    const std::size_t body = nextLine(pem, at);
    const std::string_view begin_line = pem.substr(at, body - at);
    const std::size_t label_end = begin_line.find(kDashes, kBegin.size());
    const std::size_t next_begin = findLine(pem, kBegin, body);
    at = next_begin;
    if (label_end == std::string_view::npos) continue;
    const std::string_view label = begin_line.substr(kBegin.size(), label_end - kBegin.size());
    if (!isCertificateLabel(label)) continue;
    const std::string end_line = std::string(kEnd) + std::string(label) + std::string(kDashes);
    // A block cut short, with another beginning before its end, is skipped.
    const std::size_t end = findLine(pem.substr(0, next_begin), end_line, body);
    if (end == std::string_view::npos) continue;
    // Header lines ("Name: value") end at an empty line, as PEM's reader takes them.
    std::size_t data = body;
    if (pem.substr(data, nextLine(pem, data) - data).find(':') != std::string_view::npos) {
      while (data < end && pem.substr(data, nextLine(pem, data) - data).find_first_not_of("\r\n") !=
                               std::string_view::npos) {
        data = nextLine(pem, data);
      }
      data = std::min(nextLine(pem, data), end);
    }
    auto der = decodeBase64(context.get(), pem.substr(data, end - data));
    if (!der) continue;
    Entry entry{std::move(*der), label == kTrustedLabel, nullptr, nullptr, false};
    if (const auto subject = subjectOf(entry.der)) entry.subject = parseName(*subject);
    if (!entry.subject) {
      // An encoding the walk does not follow (BER lengths, say) may still parse whole.
      if (parsed(entry) == nullptr) continue;
      entry.subject.reset(X509_NAME_dup(X509_get_subject_name(entry.cert.get())));
      if (!entry.subject) continue;
    }
    entries_.push_back(std::move(entry));
  }
}

X509* PemCertificates::parsed(Entry& entry) {
  if (!entry.cert && !entry.bad) {
    entry.cert = parseCertificate(entry.der, entry.trusted_form);
    entry.bad = !entry.cert;
  }
  return entry.cert.get();
}

std::vector<X509*> PemCertificates::WithSubject(const X509_NAME* name) {
  std::vector<X509*> found;
  for (Entry& entry : entries_) {
    if (X509_NAME_cmp(entry.subject.get(), name) != 0) continue;
    if (X509* cert = parsed(entry)) found.push_back(cert);
  }
  return found;
}

bool PemCertificates::HoldsCertificate() {
  for (Entry& entry : entries_) {
    if (parsed(entry) != nullptr) return true;
  }
  return false;
}

}  // namespace corvan::http
