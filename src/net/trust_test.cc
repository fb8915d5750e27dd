#include "net/trust.h"

#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "net/http.h"
#include "tests/standin/daemon.h"
#include "tests/standin/standin.h"

namespace corvan::net {
namespace {

namespace fs = std::filesystem;

X509* ReadCert(const std::string& path) {
  FILE* f = std::fopen(path.c_str(), "r");
  if (f == nullptr) return nullptr;
  X509* cert = PEM_read_X509(f, nullptr, nullptr, nullptr);
  std::fclose(f);
  return cert;
}

// The name `openssl rehash` gives the index-th authority named as the one in ca_file.
std::string HashedName(const std::string& ca_file, int index = 0) {
  std::unique_ptr<X509, decltype(&X509_free)> ca(ReadCert(ca_file), X509_free);
  char name[32];
  std::snprintf(name, sizeof name, "%08lx.%d", X509_subject_name_hash(ca.get()), index);
  return name;
}

// A hashed directory as `openssl rehash` makes it, holding the authority of ca_file.
void HashInto(const std::string& dir, const std::string& ca_file) {
  fs::copy_file(ca_file, fs::path(dir) / HashedName(ca_file));
}

// What a context trusting paths makes of the leaf certificate in leaf_file: whether it verifies,
// and where the authority that ends its chain was found.
struct Verified {
  bool ok = false;
  std::string origin;
};

Verified Verify(const TrustPaths& paths, const std::string& leaf_file) {
  std::unique_ptr<SSL_CTX, decltype(&SSL_CTX_free)> context(SSL_CTX_new(TLS_client_method()),
                                                            SSL_CTX_free);
  TrustSystemAuthorities(context.get(), paths);
  std::unique_ptr<X509, decltype(&X509_free)> leaf(ReadCert(leaf_file), X509_free);
  std::unique_ptr<X509_STORE_CTX, decltype(&X509_STORE_CTX_free)> check(X509_STORE_CTX_new(),
                                                                        X509_STORE_CTX_free);
  X509_STORE_CTX_init(check.get(), SSL_CTX_get_cert_store(context.get()), leaf.get(), nullptr);
  Verified verified;
  verified.ok = X509_verify_cert(check.get()) == 1;
  if (verified.ok)
    verified.origin = AuthorityOrigin(context.get(), X509_STORE_CTX_get0_chain(check.get()));
  return verified;
}

bool Verifies(const TrustPaths& paths, const std::string& leaf_file) {
  return Verify(paths, leaf_file).ok;
}

TEST(TrustTest, AuthoritiesComeFromTheHashedDirectoryOrTheBundle) {
  standin::TempDir tmp;
  standin::TestPki pki(tmp.Path());
  const std::string leaf = pki.Issue("leaf", {{"localhost"}, {}}).cert_file;
  const std::string hashed = tmp.Path() + "/hashed";
  const std::string empty = tmp.Path() + "/empty";
  fs::create_directory(hashed);
  fs::create_directory(empty);
  HashInto(hashed, pki.CaFile());
  const std::string garbage = tmp.Path() + "/garbage.pem";
  std::ofstream(garbage) << "not a certificate\n";
  const std::string missing = tmp.Path() + "/missing.pem";
  // Another authority of the same name, which did not sign the leaf.
  standin::TestPki namesake(tmp.Path() + "/namesake");
  const std::string misleading = tmp.Path() + "/misleading";
  fs::create_directory(misleading);
  HashInto(misleading, namesake.CaFile());

  struct Case {
    const char* name;
    TrustPaths paths;
    bool trusted;
  } cases[] = {
      {"bundle only", {pki.CaFile(), empty}, true},
      {"hashed directory only", {garbage, hashed}, true},
      {"directory among several", {missing, empty + ":" + hashed}, true},
      {"both", {pki.CaFile(), hashed}, true},
      {"namesake in the directory, signer in the bundle", {pki.CaFile(), misleading}, true},
      {"namesake in the directory alone", {garbage, misleading}, false},
      {"neither", {garbage, empty}, false},
      {"missing paths", {missing, tmp.Path() + "/nowhere"}, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Verifies(c.paths, leaf), c.trusted) << c.name;
  }
}

// The layouts the distributions ship, as bundles: the authority among others, before or after a
// namesake that did not sign, behind an intermediate, beside entries that are damaged or are no
// certificate at all.
TEST(TrustTest, BundleGivesTheAuthoritiesOfTheIssuersName) {
  standin::TempDir tmp;
  const std::string t = tmp.Path();
  standin::TestPki pki(t + "/pki");
  const std::string leaf = pki.Issue("leaf", {{"localhost"}, {}}).cert_file;
  standin::TestPki namesake(t + "/namesake");
  standin::TestPki intermediate(t + "/intermediate", "corvan intermediate", &pki);
  const std::string below_intermediate = intermediate.Issue("leaf", {{"localhost"}, {}}).cert_file;
  std::string others;  // authorities of other names
  for (int i = 0; i < 5; ++i) {
    const std::string dir = t + "/other" + std::to_string(i);
    others +=
        standin::ReadFile(standin::TestPki(dir, "other authority " + std::to_string(i)).CaFile());
  }
  const std::string ca = standin::ReadFile(pki.CaFile());
  const std::string other = standin::ReadFile(namesake.CaFile());
  std::string bad_base64 = other;
  bad_base64[bad_base64.size() / 2] = '*';
  const std::string cut_short = other.substr(0, other.size() / 2) + "\n";
  // A block whose END line is damaged: OpenSSL's reader runs it on over the next block.
  const auto damaged_end = [](std::string pem) {
    pem.replace(pem.find("-----END "), 9, "-----END0");
    return pem;
  };
  std::string crlf;
  for (char c : ca) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
  std::string trusted_form = ca;
  for (const char* marker : {"BEGIN ", "END "}) {
    trusted_form.insert(trusted_form.find(marker) + std::string(marker).size(), "TRUSTED ");
  }
  const std::string hashed = t + "/hashed";
  const std::string empty = t + "/empty";
  fs::create_directory(hashed);
  fs::create_directory(empty);
  HashInto(hashed, pki.CaFile());
  const std::string key = standin::ReadFile(t + "/pki/leaf.key");
  // An authority whose name is long enough that its certificate's subject ends some 1,100 bytes in.
  std::string long_name = "/C=DE";
  for (const char* unit : {"one", "two", "three", "four", "five", "six", "seven"}) {
    long_name += std::string("/OU=") + unit + " " + std::string(50, 'x');
  }
  const std::string make_long = "cd " + t +
                                " && openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 "
                                "-nodes -days 2 -subj '" +
                                long_name +
                                "' -keyout long.key -out long.pem 2>/dev/null && "
                                "openssl req -new -newkey ec -pkeyopt ec_paramgen_curve:P-256 "
                                "-nodes -subj /CN=localhost -keyout below-long.key 2>/dev/null | "
                                "openssl x509 -req -days 1 -CA long.pem -CAkey long.key "
                                "-out below-long.pem 2>/dev/null";
  ASSERT_EQ(std::system(make_long.c_str()), 0);

  struct Case {
    const char* name;
    std::string bundle;
    bool in_directory;  // the authority is also in a hashed directory
    std::string leaf;
    bool trusted;
  } cases[] = {
      {"hashed directory beside the bundle", others + ca, true, leaf, true},
      {"bundle alone, the authority last", others + ca, false, leaf, true},
      {"bundle alone, the authority first", ca + others, false, leaf, true},
      {"a namesake before the authority", others + other + ca, false, leaf, true},
      {"a namesake after the authority", ca + other, false, leaf, true},
      {"a namesake alone", others + other, false, leaf, false},
      {"an intermediate and its root", others + standin::ReadFile(intermediate.CaFile()) + ca,
       false, below_intermediate, true},
      {"an intermediate without its root", others + standin::ReadFile(intermediate.CaFile()), false,
       below_intermediate, false},
      {"a block with bad base64 before the authority", others + bad_base64 + ca, false, leaf, true},
      {"a block cut short before the authority", others + cut_short + ca, false, leaf, true},
      {"a namesake with a damaged end line, run on over the authority",
       others + damaged_end(other) + ca, false, leaf, false},
      {"the authority with a damaged end line, run on over another", damaged_end(ca) + others,
       false, leaf, true},
      {"text after the authority's begin line's dashes",
       others + std::string(ca).insert(ca.find('\n'), "x"), false, leaf, false},
      {"a key and text around the authority", "# comment\n" + key + ca + "trailing text", false,
       leaf, true},
      {"line ends of CR LF", others + crlf, false, leaf, true},
      {"the trusted-certificate form", others + trusted_form, false, leaf, true},
      {"nothing of the issuer's name", others, false, leaf, false},
      {"an authority whose subject ends past the head of its block",
       others + standin::ReadFile(t + "/long.pem"), false, t + "/below-long.pem", true},
  };
  for (const Case& c : cases) {
    const std::string bundle = t + "/bundle.pem";
    standin::WriteFile(bundle, c.bundle);
    const std::string dir = c.in_directory ? hashed : empty;
    const Verified got = Verify({bundle, dir}, c.leaf);
    EXPECT_EQ(got.ok, c.trusted) << c.name;
    if (c.trusted) {
      EXPECT_EQ(got.origin, c.in_directory ? "SSL_CERT_DIR " + dir : "SSL_CERT_FILE " + bundle)
          << c.name;
    }
  }
}

// Debian's hash links are symbolic links; anything but a regular file behind a path is passed
// over as a missing file is, and never opened to wait on a writer.
TEST(TrustTest, OnlyRegularFilesAreRead) {
  standin::TempDir tmp;
  const std::string t = tmp.Path();
  standin::TestPki pki(t + "/pki");
  const std::string leaf = pki.Issue("leaf", {{"localhost"}, {}}).cert_file;
  const std::string fifo = t + "/fifo";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const std::string linked = t + "/linked";
  fs::create_directory(linked);
  fs::create_symlink(pki.CaFile(), fs::path(linked) / HashedName(pki.CaFile()));
  const std::string fifo_first = t + "/fifo-first";
  fs::create_directory(fifo_first);
  fs::create_symlink(fifo, fs::path(fifo_first) / HashedName(pki.CaFile(), 0));
  fs::copy_file(pki.CaFile(), fs::path(fifo_first) / HashedName(pki.CaFile(), 1));
  const std::string empty = t + "/empty";
  fs::create_directory(empty);

  struct Case {
    const char* name;
    TrustPaths paths;
    bool trusted;
  } cases[] = {
      {"a hash link that is a symbolic link", {fifo, linked}, true},
      {"a FIFO as the first of a hash's entries", {fifo, fifo_first}, true},
      {"a FIFO as the bundle", {fifo, empty}, false},
      {"a directory as the bundle", {empty, empty}, false},
  };
  for (const Case& c : cases) EXPECT_EQ(Verifies(c.paths, leaf), c.trusted) << c.name;
}

}  // namespace
}  // namespace corvan::net
