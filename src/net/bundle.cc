#include "net/bundle.h"

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

#include <algorithm>
#include <array>
#include <optional>
#include <utility>

namespace corvan::net {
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
// What is decoded of a block to find its subject: the fields before it and the name itself end
// within 500 bytes in every authority the distributions ship, of a certificate's one to two
// thousand (a longer one is decoded whole).
constexpr std::size_t kHeadSize = 512;

// Where the next line starts, or text.size().
std::size_t NextLine(std::string_view text, std::size_t from) {
  const std::size_t eol = text.find('\n', from);
  return eol == std::string_view::npos ? text.size() : eol + 1;
}

// The line at at, as OpenSSL's PEM reader compares it: without its line end and any other
// trailing blanks or control characters.
std::string_view TrimmedLine(std::string_view text, std::size_t at) {
  std::string_view line = text.substr(at, NextLine(text, at) - at);
  while (!line.empty() && static_cast<unsigned char>(line.back()) <= ' ') line.remove_suffix(1);
  return line;
}

// The label of a BEGIN line as OpenSSL's reader takes it ("-----BEGIN LABEL-----", read up to
// a NUL); nothing when the line is not one.
std::optional<std::string_view> BeginLabel(std::string_view line) {
  if (!line.starts_with(kBegin) || line.size() < kBegin.size() + kDashes.size() ||
      !line.ends_with(kDashes)) {
    return std::nullopt;
  }
  const std::string_view label =
      line.substr(kBegin.size(), line.size() - kBegin.size() - kDashes.size());
  return label.substr(0, label.find('\0'));
}

// The position of the next line of text starting with prefix, at or after from, or npos.
std::size_t FindLine(std::string_view text, std::string_view prefix, std::size_t from) {
  for (std::size_t at = from; at < text.size(); at = NextLine(text, at)) {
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

// Reads the element at the start of der; definite lengths only, which DER requires. With partial,
// contents that run past the end of der (the head of a certificate) end there.
std::optional<Element> ReadElement(std::string_view der, bool partial = false) {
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
  if (length > der.size() - e.contents && !partial) return std::nullopt;
  e.end = std::min(e.contents + length, der.size());
  return e;
}

// The subject name's encoding within a certificate's DER, walked to without parsing the rest:
// Certificate { TBSCertificate { [0] version OPTIONAL, serialNumber, signature, issuer, validity,
// subject, ... }, ... }. der may be the certificate's head alone.
std::optional<std::string_view> SubjectOf(std::string_view der) {
  const auto cert = ReadElement(der, true);
  if (!cert || cert->tag != kSequence) return std::nullopt;
  const auto tbs = ReadElement(der.substr(cert->contents, cert->end - cert->contents), true);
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

struct DecodeContextFree {
  void operator()(EVP_ENCODE_CTX* context) const { EVP_ENCODE_CTX_free(context); }
};

// Decodes base64 text with OpenSSL's decoder, as its PEM reader does (white space skipped, padding
// only at the end), stopping once at least limit bytes are out without reading the rest; nullopt
// when what it read is not base64.
std::optional<std::string> DecodeBase64(std::string_view text,
                                        std::size_t limit = std::string::npos) {
  std::unique_ptr<EVP_ENCODE_CTX, DecodeContextFree> context(EVP_ENCODE_CTX_new());
  if (!context) return std::nullopt;
  EVP_DecodeInit(context.get());
  // The decoder holds back at most one line of text between calls.
  std::string out(text.size() / 4 * 3 + 80, '\0');
  auto* to = reinterpret_cast<unsigned char*>(out.data());
  int size = 0;
  // Fed a piece at a time, so that a head is decoded without the rest of the block.
  constexpr std::size_t kPiece = 256;
  for (std::size_t at = 0; at < text.size() && static_cast<std::size_t>(size) < limit;
       at += kPiece) {
    const std::string_view piece = text.substr(at, kPiece);
    int n = 0;
    if (EVP_DecodeUpdate(context.get(), to + size, &n,
                         reinterpret_cast<const unsigned char*>(piece.data()),
                         static_cast<int>(piece.size())) < 0) {
      return std::nullopt;
    }
    size += n;
  }
  if (static_cast<std::size_t>(size) < limit) {
    int n = 0;
    if (EVP_DecodeFinal(context.get(), to + size, &n) < 0) return std::nullopt;
    size += n;
  }
  out.resize(static_cast<std::size_t>(size));
  return out;
}

struct BioFree {
  void operator()(BIO* bio) const { BIO_free(bio); }
};
struct InfoStackFree {
  void operator()(STACK_OF(X509_INFO) * infos) const {
    sk_X509_INFO_pop_free(infos, X509_INFO_free);
  }
};

// Asked for a password to decrypt a block: there is none, and nobody is asked.
int NoPassword(char* /*buf*/, int /*size*/, int /*writing*/, void* /*data*/) { return -1; }

// A block whose END line is missing, as OpenSSL's bundle reader takes it: the block runs on to
// end, the next line that begins "-----END ", whatever begins before it. When the reader accepts
// that, the certificate it gives (null for another kind of block) and where the reading ends;
// nothing when it does not (OpenSSL then refuses the whole file).
std::optional<std::pair<X509Ptr, std::size_t>> ReadRunOn(std::string_view text, std::size_t begin,
                                                         std::size_t end) {
  const std::size_t after = NextLine(text, end);
  std::unique_ptr<BIO, BioFree> bio(
      BIO_new_mem_buf(text.data() + begin, static_cast<int>(after - begin)));
  std::unique_ptr<STACK_OF(X509_INFO), InfoStackFree> infos(
      bio ? PEM_X509_INFO_read_bio(bio.get(), nullptr, NoPassword, nullptr) : nullptr);
  ERR_clear_error();
  if (!infos) return std::nullopt;
  X509* cert =
      sk_X509_INFO_num(infos.get()) == 1 ? sk_X509_INFO_value(infos.get(), 0)->x509 : nullptr;
  if (cert != nullptr && X509_up_ref(cert) != 1) return std::nullopt;
  return std::make_pair(X509Ptr(cert), after);
}

bool IsCertificateLabel(std::string_view label) {
  for (std::string_view known : kCertificateLabels) {
    if (label == known) return true;
  }
  return false;
}

}  // namespace

PemCertificates::PemCertificates(std::string pem) : pem_(std::move(pem)) {
  const std::string_view text = pem_;
  std::size_t at = FindLine(text, kBegin, 0);
  // The first END line at or after the current block, found once for all the blocks before it;
  // and the END line a refused run-on reading ended at, which is not read up to again: a file of
  // many unended blocks is read in one pass, not once per block.
  std::size_t next_end = 0;
  std::size_t refused_end = std::string_view::npos;
  while (at != std::string_view::npos) {
    const std::size_t begin = at;
    const std::size_t body = NextLine(text, begin);
    const std::size_t next_begin = FindLine(text, kBegin, body);
    at = next_begin;
    const auto begin_label = BeginLabel(TrimmedLine(text, begin));
    if (!begin_label) continue;
    const std::string_view label = *begin_label;
    const std::string end_line = std::string(kEnd) + std::string(label) + std::string(kDashes);
    const std::size_t end = FindLine(text.substr(0, next_begin), kEnd, body);
    if (end != std::string_view::npos && TrimmedLine(text, end) != end_line) {
      continue;  // another block's end, which OpenSSL's reader refuses the file for
    }
    if (end == std::string_view::npos) {
      // Another block begins before this one ends. Where OpenSSL's reader, running on, accepts
      // what it reads, the blocks it ran over are not trusted, as OpenSSL would not; a block cut
      // short, which OpenSSL would refuse with the whole file, is skipped and the next one read.
      if (next_end != std::string_view::npos && next_end < body) {
        next_end = FindLine(text, kEnd, body);
      }
      if (next_end == std::string_view::npos || next_end == refused_end) continue;
      auto run_on = ReadRunOn(text, begin, next_end);
      if (!run_on) {
        refused_end = next_end;
        continue;
      }
      if (run_on->first) {
        Entry entry;
        entry.subject.reset(X509_NAME_dup(X509_get_subject_name(run_on->first.get())));
        entry.cert = std::move(run_on->first);
        if (entry.subject) entries_.push_back(std::move(entry));
      }
      at = FindLine(text, kBegin, run_on->second);
      continue;
    }
    if (!IsCertificateLabel(label)) continue;
    // Header lines ("Name: value") end at an empty line, as PEM's reader takes them.
    std::size_t data = body;
    if (text.substr(data, NextLine(text, data) - data).find(':') != std::string_view::npos) {
      while (data < end &&
             text.substr(data, NextLine(text, data) - data).find_first_not_of("\r\n") !=
                 std::string_view::npos) {
        data = NextLine(text, data);
      }
      data = std::min(NextLine(text, data), end);
    }
    Entry entry;
    entry.base64 = text.substr(data, end - data);
    entry.trusted_form = label == kTrustedLabel;
    const auto head = DecodeBase64(entry.base64, kHeadSize);
    if (!head) continue;
    auto subject = SubjectOf(*head);
    if (!subject && head->size() >= kHeadSize && Decoded(entry)) subject = SubjectOf(entry.der);
    if (subject) entry.subject = ParseName(*subject);
    if (!entry.subject) {
      // An encoding the walk does not follow (BER lengths, say) may still parse whole.
      if (Parsed(entry) == nullptr) continue;
      entry.subject.reset(X509_NAME_dup(X509_get_subject_name(entry.cert.get())));
      if (!entry.subject) continue;
    }
    entries_.push_back(std::move(entry));
  }
}

bool PemCertificates::Decoded(Entry& entry) {
  if (entry.der.empty() && !entry.bad) {
    auto der = DecodeBase64(entry.base64);
    entry.bad = !der || der->empty();
    if (der) entry.der = std::move(*der);
  }
  return !entry.bad;
}

X509* PemCertificates::Parsed(Entry& entry) {
  if (!entry.cert && Decoded(entry)) {
    entry.cert = ParseCertificate(entry.der, entry.trusted_form);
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

}  // namespace corvan::net
