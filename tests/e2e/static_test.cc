// The fully static executable: no program interpreter and no shared library, so it runs in a root
// holding nothing but itself, the two name files and an authority, as in a `scratch` container.
#include <gtest/gtest.h>

#include <filesystem>

#include "tests/e2e/harness.h"
#include "tests/standin/daemon.h"
#include "tests/standin/dns.h"

namespace corvan::e2e {
namespace {

namespace fs = std::filesystem;

constexpr const char* kName = "standin.corvan.test";

// A root under dir holding the executable and an empty /etc.
std::string EmptyRoot(const std::string& dir) {
  const std::string root = dir + "/root";
  fs::create_directories(root + "/etc");
  fs::copy_file(SendBinary(), root + "/corvan-send");
  return root;
}

// The executable sends an event from root with env.
Ran SendFrom(const std::string& root, const Env& env) {
  std::vector<std::string> args = {root, "/corvan-send"};
  args.insert(args.end(), kEvent.begin(), kEvent.end());
  return RunProgram("/usr/sbin/chroot", args, env);
}

TEST(StaticExecutable, HasNoInterpreterNorSharedLibrary) {
  const Ran headers = RunProgram("/usr/bin/readelf", {"-lW", SendBinary()}, {});
  ASSERT_EQ(headers.status, 0) << headers.err;
  EXPECT_EQ(headers.out.find("INTERP"), std::string::npos) << headers.out;
  const Ran dynamic = RunProgram("/usr/bin/readelf", {"-d", SendBinary()}, {});
  EXPECT_NE(dynamic.out.find("There is no dynamic section"), std::string::npos) << dynamic.out;
  const Ran kind = RunProgram("/usr/bin/file", {"-b", SendBinary()}, {});
  EXPECT_NE(kind.out.find("statically linked"), std::string::npos) << kind.out;
}

// The stand-in is reached by a name the root's own /etc/hosts gives, over HTTP and HTTPS.
TEST(StaticExecutable, SendsFromAnEmptyRoot) {
  standin::TempDir dir;
  standin::TestPki pki(dir.Path() + "/pki");
  const standin::TlsFiles cert = pki.Issue("server", {{kName}, {}});
  const std::string root = EmptyRoot(dir.Path());
  fs::copy_file(pki.CaFile(), root + "/ca.pem");
  standin::WriteFile(root + "/etc/hosts", std::string("127.0.0.1 localhost ") + kName + "\n");
  standin::WriteFile(root + "/etc/resolv.conf",
                     "nameserver 127.0.0.1\noptions timeout:1 attempts:1\n");

  Fixture fx;
  standin::Server tls({"127.0.0.1", 0, cert.cert_file, cert.key_file});
  ASSERT_EQ(tls.Failure(), "");
  for (standin::Server* server : {&fx.Server(), &tls}) {
    const std::string scheme = server == &tls ? "https" : "http";
    const std::string url = scheme + "://" + kName + ":" + std::to_string(server->Port());
    const Env env = {{"HOME", "/"},
                     {"CORVAN_SERVER", url},
                     {"CORVAN_TOKEN", Fixture::kToken},
                     {"SSL_CERT_FILE", "/ca.pem"}};
    const Ran sent = SendFrom(root, env);
    EXPECT_EQ(sent.status, 0) << scheme << ": " << sent.err;
    EXPECT_EQ(sent.out, "evt-1\n") << scheme;
    ASSERT_EQ(server->Requests().size(), 1u) << scheme;
    EXPECT_EQ(server->Requests().at(0).Header("Host"),
              std::string(kName) + ":" + std::to_string(server->Port()));
  }
}

// localhost and the names under it are this machine without a hosts file or a name server: the
// root has no /etc/hosts, and the one name server it names is asked nothing.
TEST(StaticExecutable, LocalhostNeedsNoHostsFileNorNameServer) {
  standin::TempDir dir;
  const std::string root = EmptyRoot(dir.Path());
  const auto dns = standin::NameServerOnLoopback({});
  ASSERT_NE(dns, nullptr);
  standin::WriteFile(root + "/etc/resolv.conf",
                     "nameserver " + dns->Address() + "\noptions timeout:1 attempts:1\n");
  Fixture fx;
  for (const std::string host : {"localhost", "api.localhost."}) {
    const Env env = {{"HOME", "/"},
                     {"CORVAN_SERVER", "http://" + host + ":" + std::to_string(fx.Server().Port())},
                     {"CORVAN_TOKEN", Fixture::kToken}};
    const Ran sent = SendFrom(root, env);
    EXPECT_EQ(sent.status, 0) << host << ": " << sent.err;
  }
  EXPECT_EQ(fx.Server().Requests().size(), 2u);
  EXPECT_EQ(dns->Questions(), std::vector<std::string>{});
}

}  // namespace
}  // namespace corvan::e2e
