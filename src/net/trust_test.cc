/*
 * Builds throwaway authorities in a temporary directory, lays them out as PEM bundles and hashed
 * directories, whole or damaged, and asks which leaf certificates a context set up by
 * TrustSystemAuthorities accepts. No handshake takes place: Verify runs X509_verify_cert directly
 * on the context's store, and Verifies reduces its result to yes or no. StoreVerifies and
 * OpenSslVerdicts put the same question to a store that OpenSSL filled itself, so that two of the
 * tests can compare the program with the library. Files must be in place before a verification
 * starts, because issuers are looked up while it runs.
 */
#include "net/trust.h"

#include <openssl/err.h>
#include <openssl/objects.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "net/http.h"
#include "net/openssl.h"
#include "tests/standin/daemon.h"
#include "tests/standin/standin.h"

namespace corvan::net {
namespace {

namespace fs = std::filesystem;

// Null when the file cannot be opened or holds no certificate that parses. The caller owns the
// result, which is why the callers here wrap it in an X509Ptr at once.
X509* ReadCert(const std::string& path) {
  FILE* f = std::fopen(path.c_str(), "r");
  if (f == nullptr) return nullptr;
  X509* cert = PEM_read_X509(f, nullptr, nullptr, nullptr);
  std::fclose(f);
  return cert;
}

// The name `openssl rehash` gives the index-th authority named as the one in ca_file.
std::string HashedName(const std::string& ca_file, int index = 0) {
  const X509Ptr ca(ReadCert(ca_file));
  char name[32];
  // The hash is padded to eight hex digits, since the lookup composes the file name that way: a
  // hash of 0x1a2b3c with index 1 gives "001a2b3c.1". Eight digits, a dot, the longest int and the
  // NUL fit in the 32 bytes.
  std::snprintf(name, sizeof name, "%08lx.%d", X509_subject_name_hash(ca.get()), index);
  return name;
}

// A hashed directory as `openssl rehash` makes it, holding the authority of ca_file.
void HashInto(const std::string& dir, const std::string& ca_file) {
  // Takes index 0 whatever the directory holds, and copy_file throws when the target exists. A
  // second authority of the same name therefore has to be placed by its own index, through
  // HashedName.
  fs::copy_file(ca_file, fs::path(dir) / HashedName(ca_file));
}

// What a context trusting paths makes of the leaf certificate in leaf_file: whether it verifies,
// and where the authority that ends its chain was found.
struct Verified {
  bool ok = false;
  // Stays empty when the leaf does not verify, as there is then no verified chain to look at.
  std::string origin;
};

// Each call makes a fresh context, so nothing looked up for one row of a table can serve the next.
Verified Verify(const TrustPaths& paths, const std::string& leaf_file) {
  // Declared before check, and so destroyed after it: check works on the store that this context
  // owns and does not hold a reference to it.
  const Owned<SSL_CTX, SSL_CTX_free> context(SSL_CTX_new(TLS_client_method()));
  TrustSystemAuthorities(context.get(), paths);
  const X509Ptr leaf(ReadCert(leaf_file));
  const Owned<X509_STORE_CTX, X509_STORE_CTX_free> check(X509_STORE_CTX_new());
  // The null stands for the certificates a server would send along. With none given, each issuer
  // above the leaf has to come from the store, intermediates included.
  X509_STORE_CTX_init(check.get(), SSL_CTX_get_cert_store(context.get()), leaf.get(), nullptr);
  // Selects the purpose and trust of a TLS client checking a server. Without it, trust settings
  // that reject server authentication would not be weighed for the use the tests mean.
  X509_STORE_CTX_set_default(check.get(), "ssl_server");
  Verified verified;
  verified.ok = X509_verify_cert(check.get()) == 1;
  // The chain is borrowed from check and is meaningful as a verified chain only after success, so
  // the origin is asked for here, while check is alive.
  if (verified.ok)
    verified.origin = AuthorityOrigin(context.get(), X509_STORE_CTX_get0_chain(check.get()));
  return verified;
}

bool Verifies(const TrustPaths& paths, const std::string& leaf_file) {
  return Verify(paths, leaf_file).ok;
}

// One leaf is verified against each combination of bundle and directory, so a row's outcome
// depends on its paths alone.
TEST(TrustTest, AuthoritiesComeFromTheHashedDirectoryOrTheBundle) {
  standin::TempDir tmp;
  standin::TestPki pki(tmp.Path());
  const std::string leaf = pki.Issue("leaf", {{"localhost"}, {}}).cert_file;
  const std::string hashed = tmp.Path() + "/hashed";
  const std::string empty = tmp.Path() + "/empty";
  fs::create_directory(hashed);
  // An existing directory without entries, used where a row wants no authority from a directory.
  // Leaving TrustPaths::dir empty instead would bring in the machine's own authorities.
  fs::create_directory(empty);
  HashInto(hashed, pki.CaFile());
  const std::string garbage = tmp.Path() + "/garbage.pem";
  std::ofstream(garbage) << "not a certificate\n";
  const std::string missing = tmp.Path() + "/missing.pem";
  // Another authority of the same name, which did not sign the leaf.
  standin::TestPki namesake(tmp.Path() + "/namesake");
  const std::string misleading = tmp.Path() + "/misleading";
  fs::create_directory(misleading);
  // The namesake's file gets the very name the signer's would have, as the hash covers the subject
  // alone. The lookup finds it, and only the signature tells that it is the wrong one.
  HashInto(misleading, namesake.CaFile());

  // In the row of several directories, the first one listed has no entries and the second has the
  // authority, so the search must go on past the ":". The last three rows have no signer anywhere
  // and guard against a leaf being accepted for its issuer's name only.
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
  const std::string& t = tmp.Path();
  standin::TestPki pki(t + "/pki");
  const std::string leaf = pki.Issue("leaf", {{"localhost"}, {}}).cert_file;
  standin::TestPki namesake(t + "/namesake");
  // Signed by pki and not by itself, so a leaf below it needs two certificates from the bundle:
  // this one and then pki's root.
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
  // The middle of the file lies in the base64 body, clear of the BEGIN and END lines, and '*' is
  // not a base64 character. The block keeps its frame and fails only in its content.
  bad_base64[bad_base64.size() / 2] = '*';
  // Half a block has no END line. The added newline makes the next block's BEGIN start a line of
  // its own, so that the missing END is the one defect.
  const std::string cut_short = other.substr(0, other.size() / 2) + "\n";
  // A block whose END line is damaged: OpenSSL's reader runs it on over the next block.
  const auto damaged_end = [](std::string pem) {
    // Nine characters replace nine, so no other byte moves, but the line no longer starts with the
    // "-----END " that a PEM reader looks for.
    pem.replace(pem.find("-----END "), 9, "-----END0");
    return pem;
  };
  std::string crlf;
  for (char c : ca) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
  std::string trusted_form = ca;
  for (const char* marker : {"BEGIN ", "END "}) {
    // Changes the labels alone, to "BEGIN TRUSTED CERTIFICATE" and the matching END. No trust
    // settings follow the certificate, so it has to be trusted just as the plain form is.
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
  // Each value stays below the 64 characters allowed for an OU, at 54 for "one" and 56 for
  // "seven", so the length has to come from seven of them. Together they hold 384 characters, and
  // a self-signed certificate carries the name twice, as issuer and as subject: 768 bytes before
  // any encoding overhead.
  for (const char* unit : {"one", "two", "three", "four", "five", "six", "seven"}) {
    long_name += std::string("/OU=") + unit + " " + std::string(50, 'x');
  }
  // Makes the long-named authority, then pipes a request for localhost into the signing command.
  // The subject is quoted for the spaces in its values, and the cd affects only the shell that
  // system starts. A pipeline reports its last command's status, and signing fails when no request
  // arrives, so a failure of either half shows.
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

  // A damaged END line costs the block after it and not its own. In others + damaged_end(other) +
  // ca the namesake swallows the authority and the leaf fails, while in damaged_end(ca) + others
  // the authority is still read and the block behind it is lost. A block with bad base64 but a
  // good END line costs only itself, so the ca after it is found.
  struct Case {
    const char* name;
    std::string bundle;
    bool in_directory;  // the authority is in a hashed directory
    std::string leaf;
    bool trusted;
  } cases[] = {
      {"hashed directory beside a bundle without the authority", others, true, leaf, true},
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
      // OpenSSL's reader runs the block on to the authority's END line, and reads neither.
      {"a block cut short before the authority", others + cut_short + ca, false, leaf, false},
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
    // The directory exists in both cases and differs only in having the authority, so a row marked
    // in_directory shows that a bundle without the name lets the search go on.
    const std::string dir = c.in_directory ? hashed : empty;
    const Verified got = Verify({bundle, dir}, c.leaf);
    EXPECT_EQ(got.ok, c.trusted) << c.name;
    if (c.trusted) {
      // Checks that the right place supplied the authority, which the verdict alone would not
      // show. The origin uses the variables' names because the paths were given and not found by
      // default. Failed rows are left out, as their origin is empty.
      EXPECT_EQ(got.origin, c.in_directory ? "SSL_CERT_DIR " + dir : "SSL_CERT_FILE " + bundle)
          << c.name;
    }
  }
}

// What a store OpenSSL loaded itself makes of a leaf, as a TLS client checks it.
bool StoreVerifies(X509_STORE* store, const std::string& leaf_file) {
  const X509Ptr leaf(ReadCert(leaf_file));
  const Owned<X509_STORE_CTX, X509_STORE_CTX_free> check(X509_STORE_CTX_new());
  X509_STORE_CTX_init(check.get(), store, leaf.get(), nullptr);
  // The same parameters as in Verify: the two verdicts can be compared only while both check for
  // the same purpose.
  X509_STORE_CTX_set_default(check.get(), "ssl_server");
  const bool ok = X509_verify_cert(check.get()) == 1;
  // A failed verification can leave entries in the thread's error queue, where a later OpenSSL
  // call's error check could take them for its own.
  ERR_clear_error();
  return ok;
}

// Whether each of two leaves verifies.
using Verdicts = std::pair<bool, bool>;

// OpenSSL's own verdicts on the leaves with the authorities of a bundle (X509_STORE_load_file) and
// of a hashed directory (X509_STORE_load_path), either of them empty for none; nothing when it
// refuses the bundle whole.
std::optional<Verdicts> OpenSslVerdicts(const TrustPaths& paths, const std::string& leaf_a,
                                        const std::string& leaf_b) {
  const Owned<X509_STORE, X509_STORE_free> store(X509_STORE_new());
  // Loading a bundle reads it at once and fails as a whole on a bad block, whereas loading a path
  // only registers the directory, whose files are read during verification. Only a bundle's damage
  // can therefore lead to the empty result.
  const bool loaded =
      (paths.file.empty() || X509_STORE_load_file(store.get(), paths.file.c_str())) &&
      (paths.dir.empty() || X509_STORE_load_path(store.get(), paths.dir.c_str()));
  ERR_clear_error();
  if (!loaded) return std::nullopt;
  return Verdicts{StoreVerifies(store.get(), leaf_a), StoreVerifies(store.get(), leaf_b)};
}

// cert's DER, with extra appended, as a PEM block labelled label.
std::string PemOf(X509* cert, const char* label, bool with_trust = false,
                  const std::string& extra = "") {
  // Must start as null: i2d then allocates the buffer and stores its address here, which
  // OPENSSL_free has to release. A non-null pointer would be taken as a buffer to write into.
  unsigned char* der = nullptr;
  // The AUX form appends the trust settings to the certificate's own DER, whatever label the block
  // is given later.
  const int size = with_trust ? i2d_X509_AUX(cert, &der) : i2d_X509(cert, &der);
  std::string bytes(reinterpret_cast<char*>(der), static_cast<std::size_t>(size));
  OPENSSL_free(der);
  // Appended before the base64 encoding, so the extra bytes lie inside the block, behind the
  // certificate, and not as text after its END line.
  bytes += extra;
  const BioPtr bio(BIO_new(BIO_s_mem()));
  PEM_write_bio(bio.get(), label, "", reinterpret_cast<const unsigned char*>(bytes.data()),
                static_cast<long>(bytes.size()));
  char* data = nullptr;
  const long written = BIO_get_mem_data(bio.get(), &data);
  // The data belongs to bio and has no terminating NUL, so it is copied by its length before bio
  // is freed on return.
  return std::string(data, static_cast<std::size_t>(written));
}

// The authority in ca_file with trust settings for server authentication that reject or trust.
std::string WithServerTrust(const std::string& ca_file, bool reject, const char* label) {
  const X509Ptr ca(ReadCert(ca_file));
  // One of OpenSSL's built-in objects, which is not freed here. The add1 calls below store a copy
  // of it in the certificate.
  ASN1_OBJECT* server_auth = OBJ_nid2obj(NID_server_auth);
  if (reject) {
    X509_add1_reject_object(ca.get(), server_auth);
  } else {
    X509_add1_trust_object(ca.get(), server_auth);
  }
  // Encodes with the settings even when label is the plain "CERTIFICATE". That gives a block whose
  // content has trust settings its label does not announce.
  return PemOf(ca.get(), label, true);
}

// The files that hold authorities: the program trusts exactly what OpenSSL's own loading of the
// same file or directory trusts, for leaves of two authorities a and b. Where OpenSSL refuses a
// bundle whole at a damaged block, the row says what the resumed reading gives instead: every
// block OpenSSL's reader still reads, one after another.
TEST(TrustTest, TrustsWhatOpenSslsOwnLoadingTrusts) {
  standin::TempDir tmp;
  const std::string& t = tmp.Path();
  standin::TestPki pki_a(t + "/a", "authority a");
  standin::TestPki pki_b(t + "/b", "authority b");
  // Has the name of authority a but a key of its own, so it is found for leaf_a and cannot have
  // signed it.
  standin::TestPki decoy(t + "/decoy", "authority a");
  const std::string leaf_a = pki_a.Issue("leaf", {{"localhost"}, {}}).cert_file;
  const std::string leaf_b = pki_b.Issue("leaf", {{"localhost"}, {}}).cert_file;
  const std::string a = standin::ReadFile(pki_a.CaFile());
  const std::string b = standin::ReadFile(pki_b.CaFile());
  const std::string bom = "\xef\xbb\xbf";
  const auto with_nul_after_begin = [](std::string pem) {
    // The NUL is built as a one-character string, since a literal would end at it. Code that
    // treats the line as a C string sees an intact BEGIN line, and code that goes by length sees
    // the extra bytes.
    return pem.insert(pem.find('\n'), std::string(1, '\0') + "x");
  };
  const auto with_header = [](std::string pem, const std::string& header) {
    // Goes between the BEGIN line and the base64. The blank line ends the headers, as PEM requires
    // before the body.
    return pem.insert(pem.find('\n') + 1, header + "\n\n");
  };
  std::string crlf;
  for (char c : a + b) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
  // The damage is done to the decoy and not to a, so losing this block cannot by itself change
  // either leaf's verdict. What the rows show is its effect on the blocks around it.
  std::string bad_base64 = standin::ReadFile(decoy.CaFile());
  bad_base64[bad_base64.size() / 2] = '*';
  std::string damaged_end = standin::ReadFile(decoy.CaFile());
  damaged_end.replace(damaged_end.find("-----END "), 9, "-----END0");
  const X509Ptr ca_a(ReadCert(pki_a.CaFile()));
  // Eight bytes, a NUL among them: a literal alone would stop at the NUL.
  const std::string stray_bytes =
      PemOf(ca_a.get(), "CERTIFICATE", false, std::string("\x05\x00 stray", 8));
  const std::string reject = WithServerTrust(pki_a.CaFile(), true, "TRUSTED CERTIFICATE");
  const std::string reject_plain_label = WithServerTrust(pki_a.CaFile(), true, "CERTIFICATE");
  const std::string trust = WithServerTrust(pki_a.CaFile(), false, "TRUSTED CERTIFICATE");
  // Only header lines are added. The base64 below them is still the plain certificate, so the
  // block claims an encryption it does not have.
  const std::string encrypted = with_header(a,
                                            "Proc-Type: 4,ENCRYPTED\nDEK-Info: AES-128-CBC,"
                                            "00112233445566778899AABBCCDDEEFF");

  // OpenSSL's PEM reader takes a long line in pieces of 254 bytes. After 254 or 508 = 2 × 254
  // filler bytes the BEGIN marker starts a new piece, while after 300 it lies 46 bytes into one.
  // The rows with such fillers check that the program sees a block exactly where the library does.
  struct Bundle {
    const char* name;
    std::string content;
    std::optional<Verdicts> refused;  // what the resumed reading gives where OpenSSL refuses
  } bundles[] = {
      {"a BEGIN line at the end of a 254-byte line", std::string(254, 'x') + a + b, {}},
      {"a BEGIN line at the end of a 508-byte line", std::string(508, 'x') + a + b, {}},
      {"a BEGIN line at the end of a 300-byte line", std::string(300, 'x') + a + b, {}},
      {"a hidden BEGIN line running on over the next block",
       b + std::string(254, 'x') + a.substr(0, a.find('\n') + 1) + b, Verdicts{false, true}},
      {"a byte-order mark before a block", b + bom + a, {}},
      {"a byte-order mark before a lone authority", bom + a, {}},
      {"a byte-order mark after a blank line", "\n" + bom + a + b, {}},
      {"a NUL after BEGIN", with_nul_after_begin(a) + b, {}},
      {"CR LF line ends", crlf, {}},
      {"no final newline", b + a.substr(0, a.size() - 1), {}},
      {"text between blocks", "# a\n" + a + "text\n" + b + "more", {}},
      {"a Comment: header", with_header(a, "Comment: the authority") + b, Verdicts{false, true}},
      {"an encrypted block", encrypted + b, Verdicts{false, true}},
      {"a damaged END line followed by a good block", damaged_end + a + b, Verdicts{false, true}},
      {"bad base64 between two good blocks", a + bad_base64 + b, Verdicts{true, true}},
      {"trust settings that reject server authentication", reject + b, {}},
      {"trust settings that trust server authentication", trust + b, {}},
      {"stray bytes inside a block", stray_bytes + b, {}},
  };
  const std::string bundle = t + "/bundle.pem";
  const std::string empty = t + "/empty";
  fs::create_directory(empty);
  for (const Bundle& c : bundles) {
    standin::WriteFile(bundle, c.content);
    const auto openssl = OpenSslVerdicts({bundle, ""}, leaf_a, leaf_b);
    // A row without a refused value claims that OpenSSL loads the bundle. If it does not, there is
    // nothing to compare with, and the test stops here instead of reading an empty optional below.
    ASSERT_TRUE(openssl || c.refused) << c.name << ": OpenSSL refuses the bundle";
    // OpenSSL's verdict wins whenever there is one, and refused counts only when the bundle was
    // turned down. For a + bad_base64 + b that is {true, true}: the reading resumes behind the bad
    // block and reaches b.
    const Verdicts want = openssl ? *openssl : *c.refused;
    const Verdicts got{Verifies({bundle, empty}, leaf_a), Verifies({bundle, empty}, leaf_b)};
    EXPECT_EQ(got, want) << c.name << (openssl ? ", as OpenSSL loads it" : ", read on");
  }

  const std::string hash_a = HashedName(pki_a.CaFile(), 0);
  const auto entry = [&](int index) {
    // Replaces the final "0" of the hashed name, so entry(2) is the same hash with ".2". This
    // relies on hash_a having been made with a one-digit index.
    return hash_a.substr(0, hash_a.size() - 1) + std::to_string(index);
  };
  const std::string decoy_pem = standin::ReadFile(decoy.CaFile());
  // OpenSSL counts up from .0 and stops at the first number with no file behind it. With the decoy
  // at .0 and the authority at .2, it does not get past .1. The rows vary what stands at .0 to see
  // whether the program goes on or stops at the same point.
  struct Directory {
    const char* name;
    std::vector<std::pair<std::string, std::string>> files;  // name, content
    std::vector<std::pair<std::string, std::string>> links;  // name, target
    std::vector<std::string> directories;
  } directories[] = {
      {"reject settings under a CERTIFICATE label", {{entry(0), reject_plain_label}}, {}, {}},
      {"trust settings under a TRUSTED CERTIFICATE label", {{entry(0), trust}}, {}, {}},
      {"stray bytes inside the block", {{entry(0), stray_bytes}}, {}, {}},
      {"text after the block", {{entry(0), a + "text\n"}}, {}, {}},
      {"a same-named decoy before the authority", {{entry(0), decoy_pem}, {entry(1), a}}, {}, {}},
      {"a gap in the numbering", {{entry(0), decoy_pem}, {entry(2), a}}, {}, {}},
      {"nothing at .0", {{entry(1), a}}, {}, {}},
      {"a dangling link", {{entry(1), a}}, {{entry(0), "nowhere"}}, {}},
      {"a directory where a file should be", {{entry(1), a}}, {}, {entry(0)}},
      {"a file without a certificate first", {{entry(0), "text\n"}, {entry(1), a}}, {}, {}},
      {"a byte-order mark", {{entry(0), bom + a}}, {}, {}},
      {"a byte-order mark after a blank line", {{entry(0), "\n" + bom + a}}, {}, {}},
      {"a bad block after the authority", {{entry(0), a + bad_base64}}, {}, {}},
  };
  const std::string missing = t + "/missing.pem";
  for (const Directory& c : directories) {
    const std::string dir = t + "/hashed";
    // Every row uses the same directory, so entries left from the row before would take part in
    // the numbering.
    fs::remove_all(dir);
    fs::create_directory(dir);
    // Authority b is there in every row under its own hash. Its leaf shows that the directory
    // itself is searched, whatever happens to the entries for a.
    HashInto(dir, pki_b.CaFile());
    for (const auto& [name, content] : c.files) standin::WriteFile(dir + "/" + name, content);
    for (const auto& [name, target] : c.links) fs::create_symlink(target, dir + "/" + name);
    for (const std::string& name : c.directories) fs::create_directory(dir + "/" + name);
    // With no bundle to read, nothing can be refused at loading. A bad entry shows in the
    // verdicts, so the result is used without a check for nullopt.
    const Verdicts want = *OpenSslVerdicts({"", dir}, leaf_a, leaf_b);
    // The missing bundle adds no authority, which leaves the directory as the only source, as it
    // is for OpenSSL's store.
    const Verdicts got{Verifies({missing, dir}, leaf_a), Verifies({missing, dir}, leaf_b)};
    EXPECT_EQ(got, want) << c.name;
  }
}

// A bundle and a hashed directory together, as Debian lays them out: the bundle's authorities of
// the issuer's name, and the directory's only for a name the bundle lacks, as OpenSSL's store with
// both loaded decides, whichever of the two holds the signer, a namesake or trust settings.
TEST(TrustTest, BundleComesBeforeTheHashedDirectory) {
  standin::TempDir tmp;
  const std::string& t = tmp.Path();
  standin::TestPki pki_a(t + "/a", "authority a");
  standin::TestPki pki_b(t + "/b", "authority b");
  standin::TestPki decoy(t + "/decoy", "authority a");
  const std::string leaf_a = pki_a.Issue("leaf", {{"localhost"}, {}}).cert_file;
  const std::string leaf_b = pki_b.Issue("leaf", {{"localhost"}, {}}).cert_file;
  const std::string a = standin::ReadFile(pki_a.CaFile());
  const std::string b = standin::ReadFile(pki_b.CaFile());
  const std::string decoy_pem = standin::ReadFile(decoy.CaFile());
  const std::string reject = WithServerTrust(pki_a.CaFile(), true, "TRUSTED CERTIFICATE");
  const std::string hashed_a = HashedName(pki_a.CaFile());
  // Index 1, for the row that has two certificates of the same name in the directory: the decoy
  // comes first, and the search must go on to the signer.
  const std::string hashed_a1 = HashedName(pki_a.CaFile(), 1);
  // The first verdict is for leaf_a, the second for leaf_b. With decoy_pem + b in the bundle and a
  // in the directory, the name is already found in the bundle, so the directory's signer is not
  // used and leaf_a fails. With b alone in the bundle, the name is missing there and the directory
  // decides. Rows whose bundle lacks b expect false for leaf_b, as no directory here has it.
  struct Case {
    const char* name;
    std::string bundle;
    std::vector<std::pair<std::string, std::string>> directory;  // name, content
    Verdicts want;
  } cases[] = {
      {"rejecting trust settings in the bundle, the plain authority in the directory",
       b + reject,
       {{hashed_a, a}},
       {false, true}},
      {"the plain authority in the bundle, rejecting trust settings in the directory",
       a + b,
       {{hashed_a, reject}},
       {true, true}},
      {"a namesake in the bundle, the signer in the directory",
       decoy_pem + b,
       {{hashed_a, a}},
       {false, true}},
      {"the signer in the bundle, a namesake in the directory",
       b + a,
       {{hashed_a, decoy_pem}},
       {true, true}},
      {"a namesake before the signer in the bundle",
       decoy_pem + a,
       {{hashed_a, decoy_pem}},
       {true, false}},
      {"the signer before a namesake in the bundle", a + decoy_pem, {}, {true, false}},
      {"none of the name in the bundle, both in the directory",
       b,
       {{hashed_a, decoy_pem}, {hashed_a1, a}},
       {true, true}},
      {"none of the name anywhere but a namesake", b, {{hashed_a, decoy_pem}}, {false, true}},
  };
  const std::string bundle = t + "/bundle.pem";
  for (const Case& c : cases) {
    const std::string dir = t + "/hashed";
    fs::remove_all(dir);
    fs::create_directory(dir);
    for (const auto& [name, content] : c.directory) standin::WriteFile(dir + "/" + name, content);
    standin::WriteFile(bundle, c.bundle);
    const TrustPaths paths{bundle, dir};
    // Holds the table itself against OpenSSL first, so a wrong expectation is told apart from a
    // wrong program. A refused bundle fails here too, as an empty optional equals no pair.
    EXPECT_EQ(OpenSslVerdicts(paths, leaf_a, leaf_b), c.want) << c.name << ", as OpenSSL loads it";
    const Verdicts got{Verifies(paths, leaf_a), Verifies(paths, leaf_b)};
    EXPECT_EQ(got, c.want) << c.name;
  }
}

// Debian's hash links are symbolic links; anything but a regular file behind a path is passed
// over as a missing file is, and never opened to wait on a writer.
TEST(TrustTest, OnlyRegularFilesAreRead) {
  standin::TempDir tmp;
  const std::string& t = tmp.Path();
  standin::TestPki pki(t + "/pki");
  const std::string leaf = pki.Issue("leaf", {{"localhost"}, {}}).cert_file;
  const std::string fifo = t + "/fifo";
  // Nothing ever writes to this FIFO. Opening it for reading in the ordinary way would block, so
  // code that did so would hang the test instead of failing an expectation.
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const std::string linked = t + "/linked";
  fs::create_directory(linked);
  fs::create_symlink(pki.CaFile(), fs::path(linked) / HashedName(pki.CaFile()));
  const std::string fifo_first = t + "/fifo-first";
  fs::create_directory(fifo_first);
  // The FIFO takes .0 and the real authority .1. The leaf verifies only if the search passes over
  // an entry that exists but is not a regular file and tries the next number.
  fs::create_symlink(fifo, fs::path(fifo_first) / HashedName(pki.CaFile(), 0));
  fs::copy_file(pki.CaFile(), fs::path(fifo_first) / HashedName(pki.CaFile(), 1));
  const std::string empty = t + "/empty";
  fs::create_directory(empty);

  // Where the directory is under test, the FIFO also stands in the bundle's place, so those rows
  // need it passed over there as well. The last row gives the same entry-less directory as both
  // bundle and directory.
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
