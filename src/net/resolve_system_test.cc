// Name resolution from the system's own files, the test process in network and mount namespaces of
// its own: loopback is the only interface, the name server on 127.0.0.1:53 is the test's, and
// /etc/hosts and /etc/resolv.conf are files the test binds over them. No question leaves the
// machine. The other name cases pass their files down in-process (resolve_test).
#include <net/if.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <set>
#include <string_view>

#include <gtest/gtest.h>

#include "tests/fixtures/name_fixture.h"
#include "tests/standin/daemon.h"

namespace corvan::net {
namespace {

using testing::NameCase;

// The files bound over /etc/hosts and /etc/resolv.conf, one pair per test process.
const std::string kHosts = "/tmp/corvan-resolve-" + std::to_string(getpid()) + ".hosts";
const std::string kResolvConf = "/tmp/corvan-resolve-" + std::to_string(getpid()) + ".resolv";

class SystemNameTest : public ::testing::TestWithParam<NameCase> {};

TEST_P(SystemNameTest, Resolves) {
  const NameCase& c = GetParam();
  standin::WriteFile(kHosts, c.hosts);
  standin::WriteFile(kResolvConf, c.resolv_conf);
  const standin::DnsServer dns(c.dns);
  ASSERT_EQ(dns.Failure(), "");
  testing::CheckName(c, NameSources{}, dns);
}

// A few of the in-process cases, the name server on 127.0.0.1:53 unless resolv.conf names another.
std::vector<NameCase> SystemCases() {
  const std::set<std::string_view> picked = {"HostsFileBeforeTheServer", "ServerAnswersA",
                                             "FullyQualifiedFromHostsFile", "NoServerListens"};
  std::vector<NameCase> cases;
  for (NameCase c : testing::NameCases()) {
    if (!picked.contains(c.name)) continue;
    if (c.resolv_conf.find("nameserver") == std::string::npos) {
      c.resolv_conf = "nameserver 127.0.0.1\n" + c.resolv_conf;
    }
    cases.push_back(std::move(c));
  }
  return cases;
}

INSTANTIATE_TEST_SUITE_P(Cases, SystemNameTest, ::testing::ValuesIn(SystemCases()),
                         [](const auto& c) { return std::string(c.param.name); });

// Namespaces of this process's own, made before any thread exists.
void Isolate() {
  auto fail = [](const char* what) {
    std::fprintf(stderr, "resolve_system_test must run as root: %s: %s\n", what,
                 std::strerror(errno));
    std::exit(1);
  };
  if (unshare(CLONE_NEWNS | CLONE_NEWNET) != 0) fail("unshare");
  if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) fail("private mounts");
  const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  ifreq lo{};
  std::strncpy(lo.ifr_name, "lo", IFNAMSIZ - 1);
  lo.ifr_flags = IFF_UP | IFF_LOOPBACK | IFF_RUNNING;
  if (fd < 0 || ioctl(fd, SIOCSIFFLAGS, &lo) != 0) fail("loopback up");
  close(fd);
  standin::WriteFile(kHosts, "");
  standin::WriteFile(kResolvConf, "");
  if (mount(kHosts.c_str(), "/etc/hosts", nullptr, MS_BIND, nullptr) != 0) fail("/etc/hosts");
  if (mount(kResolvConf.c_str(), "/etc/resolv.conf", nullptr, MS_BIND, nullptr) != 0) {
    fail("/etc/resolv.conf");
  }
}

void CleanUp() {
  std::remove(kHosts.c_str());
  std::remove(kResolvConf.c_str());
}

}  // namespace
}  // namespace corvan::net

int main(int argc, char** argv) {
  corvan::net::Isolate();
  ::testing::InitGoogleTest(&argc, argv);
  const int status = RUN_ALL_TESTS();
  corvan::net::CleanUp();
  return status;
}
