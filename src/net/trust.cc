#include "net/trust.h"

#include <dirent.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509_vfy.h>
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <iterator>
#include <optional>
#include <utility>
#include <vector>

#include "base/ascii.h"
#include "base/error.h"
#include "base/file.h"
#include "base/quote.h"
#include "net/bundle.h"

namespace corvan::net {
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
// A trust file larger than this is not read: a bundle of every public authority is far smaller.
constexpr off_t kMaxTrustFile = 16 << 20;
constexpr const char* kTooLarge = "is larger than 16 MiB";

// An opened trust file, or why there is none.
struct TrustFile {
  BioPtr stream;
  std::string problem;  // "" when opened
};

bool IsRegular(const struct stat& st) { return S_ISREG(st.st_mode); }

// Opens path, following symbolic links, if it is a regular file: a FIFO, a device or a directory
// is never read, so nothing waits on a writer or reads without end.
TrustFile OpenTrustFile(const std::string& path) {
  base::OpenedFile opened = base::OpenToRead(path);
  if (opened.error == ENOENT || opened.error == ENOTDIR) return {nullptr, "does not exist"};
  if (opened.error != 0) return {nullptr, "cannot be read: " + base::text::ErrnoText(opened.error)};
  if (!IsRegular(opened.info)) return {nullptr, "is not a regular file"};
  if (opened.info.st_size > kMaxTrustFile) return {nullptr, kTooLarge};
  // OpenSSL's readers read it as they read the files they open themselves.
  FILE* file = ::fdopen(opened.fd.Get(), "r");
  if (file == nullptr) return {nullptr, "cannot be read: " + base::text::ErrnoText(errno)};
  opened.fd.Release();
  BioPtr stream(BIO_new_fp(file, BIO_CLOSE));
  if (!stream) {
    std::fclose(file);
    return {nullptr, "cannot be read: out of memory"};
  }
  return {std::move(stream), ""};
}

std::string DefaultBundle() {
  for (const char* bundle : kBundleFiles) {
    struct stat st {};
    if (::stat(bundle, &st) == 0 && IsRegular(st)) return bundle;
  }
  return "";
}

// A place authorities come from.
struct Source {
  std::string path;
  const char* variable = nullptr;  // the environment variable that named it; null for the default
  bool directory = false;

  std::string Label() const {
    if (variable != nullptr) return std::string(variable) + " " + path;
    return (directory ? "hashed directory " : "bundle ") + path;
  }
};

// Whether name is one `openssl rehash` gives a certificate: eight hex digits, a dot, a number.
bool IsHashedName(std::string_view name) {
  constexpr std::size_t kHashSize = 8;
  if (name.size() < kHashSize + 2 || name[kHashSize] != '.') return false;
  for (std::size_t i = 0; i < name.size(); ++i) {
    if (i == kHashSize) continue;
    if (i < kHashSize ? !base::text::IsHexDigit(name[i]) : !base::text::IsDigit(name[i]))
      return false;
  }
  return true;
}

// Why directory gives no authority, or "" when one of its hashed links leads to a certificate.
std::string DirectoryProblem(const std::string& directory) {
  struct stat st {};
  if (::stat(directory.c_str(), &st) != 0) {
    if (errno == ENOENT || errno == ENOTDIR) return "does not exist";
    return "cannot be read: " + base::text::ErrnoText(errno);
  }
  if (!S_ISDIR(st.st_mode)) return "is not a directory";
  DIR* listing = ::opendir(directory.c_str());
  if (listing == nullptr) return "cannot be read: " + base::text::ErrnoText(errno);
  bool usable = false;
  while (const dirent* entry = ::readdir(listing)) {
    if (!IsHashedName(entry->d_name)) continue;
    TrustFile file = OpenTrustFile(directory + "/" + entry->d_name);
    if (file.stream && !HashedFileCertificates(file.stream.get(), kMaxTrustFile).empty()) {
      usable = true;
      break;
    }
  }
  ::closedir(listing);
  if (usable) return "";
  return "has no hash links such as 1a2b3c4d.0 to certificates; openssl rehash " + directory +
         " makes them";
}

// The authorities of a store, added to it as its verifications ask for them by name.
class Authorities {
 public:
  explicit Authorities(const TrustPaths& paths);

  // Adds the authorities called name that the hashed directories hold.
  void AddFromDirectories(X509_STORE* store, const X509_NAME* name);
  // Adds the bundle's authorities called name, the first time that name is asked for only; says
  // whether the bundle holds any.
  bool AddFromBundle(X509_STORE* store, const X509_NAME* name);
  // Where cert was found, as Source::label says; "" when it was not found here.
  std::string OriginOf(const X509* cert) const;
  // See TrustProblem.
  std::string Problem();
  // Each place searched for authorities called name, in order, and what it held of them.
  std::vector<std::string> PlacesSearched(const X509_NAME* name) const;

 private:
  // Notes that place was searched for name and held what it says.
  void Searched(const X509_NAME* name, std::string place);
  bool Add(X509_STORE* store, X509* cert, const Source& from);
  PemCertificates& Bundle();

  std::vector<Source> directories_;
  std::optional<Source> bundle_source_;
  std::optional<PemCertificates> bundle_;  // read on first use
  std::string bundle_problem_;
  std::vector<std::pair<X509NamePtr, bool>> asked_of_bundle_;  // and whether it held that name
  std::vector<std::pair<X509Ptr, const Source*>> added_;
  std::vector<std::pair<X509NamePtr, std::vector<std::string>>> searches_;
};

void Authorities::Searched(const X509_NAME* name, std::string place) {
  auto search = std::find_if(searches_.begin(), searches_.end(), [name](const auto& s) {
    return X509_NAME_cmp(s.first.get(), name) == 0;
  });
  if (search == searches_.end()) {
    searches_.emplace_back(X509NamePtr(X509_NAME_dup(name)), std::vector<std::string>());
    search = std::prev(searches_.end());
  }
  std::vector<std::string>& places = search->second;
  if (std::find(places.begin(), places.end(), place) == places.end()) {
    places.push_back(std::move(place));
  }
}

std::vector<std::string> Authorities::PlacesSearched(const X509_NAME* name) const {
  for (const auto& [searched, places] : searches_) {
    if (X509_NAME_cmp(searched.get(), name) == 0) return places;
  }
  return {};
}

// How many authorities of the name sought a place held, as a trace says it.
std::string OfThatName(std::size_t count) {
  if (count == 0) return "none of that name";
  return std::to_string(count) + (count == 1 ? " authority" : " authorities") + " of that name";
}

Authorities::Authorities(const TrustPaths& paths) {
  const char* dir_variable = paths.dir.empty() ? nullptr : "SSL_CERT_DIR";
  const std::string dirs = paths.dir.empty() ? kCertDirectory : paths.dir;
  for (std::size_t at = 0; at <= dirs.size();) {
    const std::size_t colon = std::min(dirs.find(':', at), dirs.size());
    if (colon > at) directories_.push_back({dirs.substr(at, colon - at), dir_variable, true});
    at = colon + 1;
  }
  if (!paths.file.empty()) {
    bundle_source_ = Source{paths.file, "SSL_CERT_FILE", false};
  } else if (std::string found = DefaultBundle(); !found.empty()) {
    bundle_source_ = Source{std::move(found), nullptr, false};
  }
}

bool Authorities::Add(X509_STORE* store, X509* cert, const Source& from) {
  if (X509_STORE_add_cert(store, cert) != 1) return false;
  X509_up_ref(cert);
  added_.emplace_back(X509Ptr(cert), &from);
  return true;
}

void Authorities::AddFromDirectories(X509_STORE* store, const X509_NAME* name) {
  int ok = 0;
  const unsigned long hash = X509_NAME_hash_ex(name, nullptr, nullptr, &ok);
  if (ok != 1) return;
  for (const Source& directory : directories_) {
    // `openssl rehash` numbers the authorities of one hash from 0. As OpenSSL's own lookup, the
    // first number with no entry ends them, an entry that gives no certificate is passed over,
    // and every certificate a file gives goes into the store.
    int entries = 0;
    std::size_t named_here = 0;
    for (;; ++entries) {
      char entry[32];
      std::snprintf(entry, sizeof entry, "/%08lx.%d", hash, entries);
      const std::string path = directory.path + entry;
      struct stat st {};
      if (::lstat(path.c_str(), &st) != 0) break;
      const TrustFile file = OpenTrustFile(path);
      if (!file.stream) continue;
      for (X509Ptr& cert : HashedFileCertificates(file.stream.get(), kMaxTrustFile)) {
        if (X509_NAME_cmp(X509_get_subject_name(cert.get()), name) == 0) ++named_here;
        Add(store, cert.get(), directory);
      }
    }
    char first[16];
    std::snprintf(first, sizeof first, "%08lx.0", hash);
    std::string found = entries == 0 ? "no " + std::string(first) : first;
    if (entries > 1) found += " to ." + std::to_string(entries - 1);
    if (entries > 0) found += ": " + OfThatName(named_here);
    Searched(name, directory.Label() + ": " + found);
  }
}

PemCertificates& Authorities::Bundle() {
  if (!bundle_) {
    TrustFile file;
    if (bundle_source_) file = OpenTrustFile(bundle_source_->path);
    bundle_problem_ = file.problem;
    if (file.stream) {
      bundle_.emplace(std::move(file.stream), kMaxTrustFile);
    } else {
      bundle_.emplace();
    }
  }
  return *bundle_;
}

bool Authorities::AddFromBundle(X509_STORE* store, const X509_NAME* name) {
  if (!bundle_source_) {
    std::string looked;
    for (const char* bundle : kBundleFiles)
      looked += (looked.empty() ? "" : ", ") + std::string(bundle);
    Searched(name, "no bundle: none of " + looked + " exists");
    return false;
  }
  for (const auto& [asked, held] : asked_of_bundle_) {
    if (X509_NAME_cmp(asked.get(), name) == 0) return held;
  }
  const std::vector<X509*> named = Bundle().WithSubject(name);
  asked_of_bundle_.emplace_back(X509NamePtr(X509_NAME_dup(name)), !named.empty());
  for (X509* cert : named) Add(store, cert, *bundle_source_);
  Searched(name, bundle_source_->Label() + ": " +
                     (bundle_problem_.empty() ? OfThatName(named.size()) : bundle_problem_));
  return !named.empty();
}

std::string Authorities::OriginOf(const X509* cert) const {
  for (const auto& [known, from] : added_) {
    if (X509_cmp(known.get(), cert) == 0) return from->Label();
  }
  return "";
}

std::string Authorities::Problem() {
  bool any = false;
  std::string named;     // what is wrong with the paths the user named
  std::string defaults;  // and with the system's own
  const auto note = [&](const Source& source, const std::string& problem) {
    std::string& to = source.variable != nullptr ? named : defaults;
    to += (to.empty() ? "" : "; ") + source.Label() + " " + problem;
  };
  for (const Source& directory : directories_) {
    const std::string problem = DirectoryProblem(directory.path);
    if (problem.empty()) any = true;
    if (!problem.empty()) note(directory, problem);
  }
  if (!bundle_source_) {
    defaults += std::string(defaults.empty() ? "" : "; ") + "none of the usual bundle files exists";
  } else if (Bundle().HoldsCertificate()) {
    any = true;
  } else {
    note(*bundle_source_, bundle_problem_.empty() ? "holds no certificate" : bundle_problem_);
  }
  if (any) return named;
  if (named.empty()) {
    return "no trusted authorities: " + defaults +
           "; install the system's certificate authorities or set SSL_CERT_FILE";
  }
  return "no trusted authorities: " + named;
}

// Where a store keeps its authorities, for the issuer search and the questions asked after a
// handshake.
int AuthoritiesIndex() {
  static const int kIndex = X509_STORE_get_ex_new_index(0, nullptr, nullptr, nullptr, nullptr);
  return kIndex;
}

Authorities* AuthoritiesOf(const X509_STORE* store) {
  return static_cast<Authorities*>(X509_STORE_get_ex_data(store, AuthoritiesIndex()));
}

// Asked for the authorities called name that the store does not hold yet: the bundle's, or, when
// it holds none of that name, the hashed directories', as OpenSSL's own store with both loaded.
int LookUp(X509_LOOKUP* lookup, X509_LOOKUP_TYPE type, const X509_NAME* name, X509_OBJECT* found) {
  if (type != X509_LU_X509) return 0;
  X509_STORE* store = X509_LOOKUP_get_store(lookup);
  auto* authorities = static_cast<Authorities*>(X509_LOOKUP_get_method_data(lookup));
  if (!authorities->AddFromBundle(store, name)) authorities->AddFromDirectories(store, name);
  ERR_clear_error();  // what a damaged entry left
  X509_STORE_lock(store);
  X509_OBJECT* match = X509_OBJECT_retrieve_by_subject(X509_STORE_get0_objects(store), type,
                                                       const_cast<X509_NAME*>(name));
  int ok = 0;
  if (match != nullptr) {
    X509* cert = X509_OBJECT_get0_X509(match);
    // The caller takes its own reference, as it does for OpenSSL's own lookups' answers.
    ok = X509_OBJECT_set1_X509(found, cert);
    if (ok) X509_free(cert);
  }
  X509_STORE_unlock(store);
  return ok;
}

void ForgetAuthorities(X509_LOOKUP* lookup) {
  delete static_cast<Authorities*>(X509_LOOKUP_get_method_data(lookup));
}

const X509_LOOKUP_METHOD* AuthoritiesMethod() {
  static X509_LOOKUP_METHOD* method = [] {
    X509_LOOKUP_METHOD* m = X509_LOOKUP_meth_new("corvan authorities");
    X509_LOOKUP_meth_set_get_by_subject(m, LookUp);
    X509_LOOKUP_meth_set_free(m, ForgetAuthorities);
    return m;
  }();
  return method;
}

}  // namespace

void TrustSystemAuthorities(SSL_CTX* context, const TrustPaths& paths) {
  X509_STORE* store = SSL_CTX_get_cert_store(context);
  // The store owns the lookup, and the lookup the authorities.
  X509_LOOKUP* lookup =
      X509_STORE_add_lookup(store, const_cast<X509_LOOKUP_METHOD*>(AuthoritiesMethod()));
  if (lookup != nullptr) {
    auto* authorities = new Authorities(paths);
    X509_LOOKUP_set_method_data(lookup, authorities);
    X509_STORE_set_ex_data(store, AuthoritiesIndex(), authorities);
  }
  ERR_clear_error();
}

std::string AuthorityOrigin(const SSL_CTX* context, const STACK_OF(X509) * chain) {
  const Authorities* authorities = AuthoritiesOf(SSL_CTX_get_cert_store(context));
  if (chain == nullptr || sk_X509_num(chain) == 0 || authorities == nullptr) return "";
  return authorities->OriginOf(sk_X509_value(chain, sk_X509_num(chain) - 1));
}

bool NoTrustedIssuer(long verify_result) {
  switch (verify_result) {
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY:
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT:
    case X509_V_ERR_UNABLE_TO_VERIFY_LEAF_SIGNATURE:
    case X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT:
    case X509_V_ERR_SELF_SIGNED_CERT_IN_CHAIN:
      return true;
    default:
      return false;
  }
}

std::vector<std::string> IssuerSearch(const SSL* ssl) {
  if (!NoTrustedIssuer(SSL_get_verify_result(ssl))) return {};
  // The chain as far as verification built it; its last certificate's issuer is the one sought.
  STACK_OF(X509)* chain = SSL_get0_verified_chain(ssl);
  if (chain == nullptr || sk_X509_num(chain) == 0) chain = SSL_get_peer_cert_chain(ssl);
  const Authorities* authorities = AuthoritiesOf(SSL_CTX_get_cert_store(SSL_get_SSL_CTX(ssl)));
  if (chain == nullptr || sk_X509_num(chain) == 0 || authorities == nullptr) return {};
  const X509_NAME* issuer = X509_get_issuer_name(sk_X509_value(chain, sk_X509_num(chain) - 1));
  std::string name;
  if (BioPtr text{BIO_new(BIO_s_mem())}) {
    X509_NAME_print_ex(text.get(), issuer, 0, XN_FLAG_ONELINE);
    char* data = nullptr;
    const long size = BIO_get_mem_data(text.get(), &data);
    if (data != nullptr && size > 0) name.assign(data, static_cast<std::size_t>(size));
  }
  std::vector<std::string> lines = {"issuer " + base::text::EscapeRemote(name) +
                                    ": no trusted authority of that name signed the chain"};
  for (const std::string& place : authorities->PlacesSearched(issuer)) {
    lines.push_back("issuer looked for in " + place);
  }
  return lines;
}

std::string TrustProblem(const SSL_CTX* context) {
  Authorities* authorities = AuthoritiesOf(SSL_CTX_get_cert_store(context));
  std::string problem = authorities == nullptr ? "" : authorities->Problem();
  ERR_clear_error();
  return problem;
}

}  // namespace corvan::net
