// The system's trust store as each family of systems lays it out, and the errors that say why no
// authority trusted a server. Each run sees an /etc of the test's making, mounted over the real one
// in a private mount namespace, and no SSL_CERT_FILE unless a case sets one.
#include <sys/stat.h>

#include <filesystem>

#include <gtest/gtest.h>

#include "tests/e2e/harness.h"
#include "tests/standin/daemon.h"
#include "tests/standin/nginx.h"

namespace corvan::e2e {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The command that runs argv with etc mounted over /etc, in a mount namespace of its own.
std::vector<std::string> InPrivateEtc(const std::string& etc,
                                      const std::vector<std::string>& argv) {
  std::vector<std::string> command = {"-m",      "--propagation",
                                      "private", "/bin/sh",
                                      "-c",      R"(mount --bind "$1" /etc && shift && exec "$@")",
                                      "sh",      etc};
  command.insert(command.end(), argv.begin(), argv.end());
  return command;
}

// The hash `openssl rehash` names the authority in ca_file by.
std::string SubjectHash(const std::string& ca_file) {
  const Ran hash = RunProgram("/usr/bin/openssl", {"x509", "-hash", "-noout", "-in", ca_file}, {});
  return hash.out.substr(0, hash.out.find('\n'));
}

class TrustStores : public ::testing::Test {
 protected:
  TrustStores() : pki_(dir_.Path() + "/pki") {
    cert_ = pki_.Issue("server", {{"localhost"}, {"127.0.0.1"}});
    server_ = std::make_unique<standin::Server>(
        standin::Options{"127.0.0.1", 0, cert_.cert_file, cert_.key_file});
    // The machine's own authorities, if it has them, and one more, so that no bundle is empty.
    others_ = standin::ReadFile("/etc/ssl/certs/ca-certificates.crt") +
              standin::ReadFile(other_.CaFile());
    ca_ = standin::ReadFile(pki_.CaFile());
  }

  // A fresh directory to mount over /etc, holding files (path below it, content) and symbolic
  // links (path below it, target).
  std::string MakeEtc(const std::vector<std::pair<std::string, std::string>>& files,
                      const std::vector<std::pair<std::string, std::string>>& links = {}) {
    const std::string etc = dir_.Path() + "/etc" + std::to_string(++etcs_);
    fs::create_directories(etc);
    for (const auto& [path, content] : files) {
      fs::create_directories(fs::path(etc + "/" + path).parent_path());
      standin::WriteFile(etc + "/" + path, content);
    }
    for (const auto& [path, target] : links) {
      fs::create_directories(fs::path(etc + "/" + path).parent_path());
      fs::create_symlink(target, etc + "/" + path);
    }
    return etc;
  }

  Ran Send(const std::string& etc, const std::string& server, const Env& extra = {}) {
    Env env = fx_.BaseEnv();
    env["CORVAN_SERVER"] = server;
    env["CORVAN_TOKEN"] = Fixture::kToken;
    env.insert(extra.begin(), extra.end());
    return RunProgram("/usr/bin/unshare", InPrivateEtc(etc, SendCommand(kEvent)), env, 20s);
  }

  Fixture fx_;
  standin::TempDir dir_;
  standin::TestPki pki_;
  standin::TestPki other_{dir_.Path() + "/other", "other authority"};
  standin::TlsFiles cert_;
  std::unique_ptr<standin::Server> server_;
  std::string others_;  // authorities that did not sign the server's certificate
  std::string ca_;      // the one that did
  int etcs_ = 0;
};

TEST_F(TrustStores, EachDistributionsLayoutTrustsItsAuthorities) {
  standin::Nginx nginx(
      dir_.Path() + "/nginx",
      R"(location / { default_type application/json; return 202 '{"id":"evt-nginx"}'; })", &cert_);
  ASSERT_EQ(nginx.Failure(), "") << nginx.Log();
  const std::string bundle = others_ + ca_;
  const std::string container_bundle = dir_.Path() + "/container.pem";
  standin::WriteFile(container_bundle, bundle);
  struct Case {
    const char* name;
    std::string etc;
    Env env;
    bool nginx;
  } cases[] = {
      // The authority only behind its hash link, the bundle without it.
      {"Debian",
       MakeEtc({{"ssl/certs/ca-certificates.crt", others_}, {"ssl/certs/corvan.pem", ca_}},
               {{"ssl/certs/" + SubjectHash(pki_.CaFile()) + ".0", "corvan.pem"}}),
       {},
       false},
      {"RHEL",
       MakeEtc({{"pki/tls/certs/ca-bundle.crt", bundle}}, {{"ssl/certs", "../pki/tls/certs"}}),
       {},
       true},
      {"RHEL, extracted bundle",
       MakeEtc({{"pki/ca-trust/extracted/pem/tls-ca-bundle.pem", bundle}}),
       {},
       false},
      {"SUSE", MakeEtc({{"ssl/ca-bundle.pem", bundle}}), {}, false},
      {"Alpine", MakeEtc({{"ssl/cert.pem", bundle}}), {}, true},
      {"a container's SSL_CERT_FILE", MakeEtc({}), {{"SSL_CERT_FILE", container_bundle}}, false},
      // As tools on other systems export a local authority: after a UTF-8 byte-order mark.
      {"Debian, the authority in the bundle after a byte-order mark",
       MakeEtc({{"ssl/certs/ca-certificates.crt", others_ + "\xef\xbb\xbf" + ca_}}),
       {},
       false},
  };
  for (const Case& c : cases) {
    const Ran sent = Send(c.etc, c.nginx ? nginx.BaseUrl() : server_->BaseUrl(), c.env);
    EXPECT_EQ(sent.status, 0) << c.name << ": " << sent.err;
    EXPECT_EQ(sent.out.rfind(c.nginx ? "evt-nginx\n" : "evt-", 0), 0u) << c.name;
  }
  EXPECT_EQ(server_->Requests().size(), 5u);
}

// SSL_CERT_FILE and SSL_CERT_DIR together: the binary trusts the server exactly when `openssl
// verify -CAfile F -CApath D` does: the bundle's authorities of the issuer's name, the directory's
// only when the bundle has none.
TEST_F(TrustStores, BundleAndDirectoryDecideAsOpenSslVerifyDoes) {
  const Ran rejecting =
      RunProgram("/usr/bin/openssl",
                 {"x509", "-in", pki_.CaFile(), "-addreject", "serverAuth", "-trustout"}, {});
  ASSERT_EQ(rejecting.status, 0) << rejecting.err;
  const standin::TestPki namesake(dir_.Path() + "/namesake");  // the same name, another key
  const std::string decoy = standin::ReadFile(namesake.CaFile());
  const std::string other = standin::ReadFile(other_.CaFile());
  const struct {
    const char* name;
    std::string bundle;
    std::string directory;  // the one authority behind the issuer's hash, or none
    bool trusted;
  } cases[] = {
      {"rejecting trust settings in the bundle, the authority in the directory",
       other + rejecting.out, ca_, false},
      {"the authority in the bundle, rejecting trust settings in the directory", other + ca_,
       rejecting.out, true},
      {"a namesake in the bundle, the authority in the directory", other + decoy, ca_, false},
      {"the authority in the bundle, a namesake in the directory", other + ca_, decoy, true},
      {"none of the name in the bundle, the authority in the directory", other, ca_, true},
  };
  const std::string hash = SubjectHash(pki_.CaFile());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string case_dir = dir_.Path() + "/both" + std::to_string(++etcs_);
    fs::create_directories(case_dir + "/hashed");
    standin::WriteFile(case_dir + "/bundle.pem", c.bundle);
    if (!c.directory.empty()) standin::WriteFile(case_dir + "/hashed/" + hash + ".0", c.directory);
    const Ran verify =
        RunProgram("/usr/bin/openssl",
                   {"verify", "-purpose", "sslserver", "-CAfile", case_dir + "/bundle.pem",
                    "-CApath", case_dir + "/hashed", cert_.cert_file},
                   {});
    EXPECT_EQ(verify.status == 0, c.trusted) << verify.out << verify.err;
    const Ran sent =
        Send(MakeEtc({}), server_->BaseUrl(),
             {{"SSL_CERT_FILE", case_dir + "/bundle.pem"}, {"SSL_CERT_DIR", case_dir + "/hashed"}});
    EXPECT_EQ(sent.status == 0, c.trusted) << sent.err;
  }
}

// An unknown authority with a working store keeps the plain words; a store that could trust
// nothing, or a path the user named that cannot be used, is named in the error.
TEST_F(TrustStores, ErrorsSayWhyNoAuthorityTrustedTheServer) {
  // Debian's, with authorities that did not sign the server's certificate.
  const std::string working =
      MakeEtc({{"ssl/certs/ca-certificates.crt", others_},
               {"ssl/certs/other.pem", standin::ReadFile(other_.CaFile())}},
              {{"ssl/certs/" + SubjectHash(other_.CaFile()) + ".0", "other.pem"}});
  const std::string empty = MakeEtc({});
  const std::string text = dir_.Path() + "/text.pem";
  standin::WriteFile(text, "no certificate here\n");
  const std::string unhashed = dir_.Path() + "/unhashed";
  fs::create_directories(unhashed);
  fs::copy_file(pki_.CaFile(), unhashed + "/corvan.pem");
  const std::string fifo = dir_.Path() + "/fifo";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const std::string unknown =
      "tls: failed to verify certificate: certificate signed by unknown authority";

  struct Case {
    const char* name;
    std::string etc;
    Env env;
    std::string why;  // what follows the unknown authority's words
  } cases[] = {
      {"an unknown authority", working, {}, ""},
      {"an empty container",
       empty,
       {},
       " (no trusted authorities: hashed directory /etc/ssl/certs does not exist; none of the "
       "usual bundle files exists; install the system's certificate authorities or set "
       "SSL_CERT_FILE)"},
      {"SSL_CERT_FILE missing",
       empty,
       {{"SSL_CERT_FILE", "/nope.pem"}},
       " (no trusted authorities: SSL_CERT_FILE /nope.pem does not exist)"},
      {"SSL_CERT_FILE without a certificate",
       empty,
       {{"SSL_CERT_FILE", text}},
       " (no trusted authorities: SSL_CERT_FILE " + text + " holds no certificate)"},
      {"SSL_CERT_DIR without hash links",
       empty,
       {{"SSL_CERT_DIR", unhashed}},
       " (no trusted authorities: SSL_CERT_DIR " + unhashed +
           " has no hash links such as 1a2b3c4d.0 to certificates; openssl rehash " + unhashed +
           " makes them)"},
      {"SSL_CERT_FILE a FIFO beside a working store",
       working,
       {{"SSL_CERT_FILE", fifo}},
       " (SSL_CERT_FILE " + fifo + " is not a regular file)"},
  };
  for (const Case& c : cases) {
    const Ran sent = Send(c.etc, server_->BaseUrl(), c.env);
    EXPECT_EQ(sent.status, 1) << c.name;
    EXPECT_LT(sent.took, 5s) << c.name;
    const std::string want = unknown + c.why + "\n";
    EXPECT_TRUE(sent.err.ends_with(want)) << c.name << ": " << sent.err;
  }
  EXPECT_TRUE(server_->Requests().empty());
}

}  // namespace
}  // namespace corvan::e2e
