// Name resolution as the client does it, each test process in network and mount namespaces of its
// own: loopback is the only interface, the name server on 127.0.0.1:53 is the test's, and
// /etc/hosts and /etc/resolv.conf are files the test writes. No question leaves the machine.
#include <net/if.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <optional>

#include <gtest/gtest.h>

#include "tests/fixtures/net_fixture.h"
#include "tests/standin/daemon.h"
#include "tests/standin/dns.h"
#include "tests/standin/standin.h"

namespace corvan::net {
namespace {

using namespace std::chrono_literals;
using standin::DnsRecords;
using testing::Clock;
using testing::Since;

// The files bound over /etc/hosts and /etc/resolv.conf, one pair per test process.
const std::string kHosts = "/tmp/corvan-resolve-" + std::to_string(getpid()) + ".hosts";
// Unsharing the mount namespace does not give a process its own /tmp, so the process id in the
// name keeps test processes that run side by side from writing each other's files.
const std::string kResolvConf = "/tmp/corvan-resolve-" + std::to_string(getpid()) + ".resolv";

// One row of the table: what the two files and the name server say, the host asked for, and the
// outcome. Rows are filled by position, so a new field belongs at the end or every row must
// change.
struct NameCase {
  const char* name;
  std::string hosts;
  std::string resolv_conf;
  std::map<std::string, DnsRecords> dns;
  std::string host;        // in the URL
  std::string want_error;  // "" when the stand-in must answer
  // When set, exactly these reach the name server.
  std::optional<std::vector<std::string>> want_questions;
};

// Each NameCase becomes a test of its own, so a failure names the case and the files and servers
// are set up afresh for it.
class NameTest : public testing::ClientTest, public ::testing::WithParamInterface<NameCase> {};

TEST_P(NameTest, Resolves) {
  const NameCase& c = GetParam();
  // Isolate has bound this very file over /etc/hosts, so what is written here is what the resolver
  // reads. A bind mount follows the inode, not the path: the file must be rewritten in place, as
  // one renamed over it would not show through the mount.
  standin::WriteFile(kHosts, c.hosts);
  standin::WriteFile(kResolvConf, c.resolv_conf);
  standin::DnsServer dns(c.dns);
  ASSERT_EQ(dns.Failure(), "");
  standin::Server server;
  ASSERT_EQ(server.Failure(), "");
  const std::string url = "http://" + c.host + ":" + std::to_string(server.Port()) + "/x";
  Options options = testing::Fast();
  // The connect bound covers the lookup, and it is well below the overall bound so that it fires
  // first: ServerNeverAnswers expects "timed out after 2s", not 10 s.
  options.connect_timeout = 2s;
  options.overall_timeout = 10s;
  const auto start = Clock::now();
  auto answer = Do({"GET", url, {}, ""}, options);
  // A silent server with timeout:3 attempts:2 costs 3 s for each of two tries, so a lookup that
  // waited out those retries instead of stopping at the connect bound would fail here.
  EXPECT_LT(Since(start), 6s);
  if (c.want_error.empty()) {
    ASSERT_TRUE(answer.Ok()) << answer.Failure().Text();
    EXPECT_EQ(answer.Value().status, 404);
    // The Host header keeps the name as the URL spells it, final dot and capitals included:
    // "API.localhost." must arrive as such, even though the lookup drops the dot or skips DNS.
    EXPECT_EQ(server.Requests().at(0).Header("Host"), c.host + ":" + std::to_string(server.Port()));
  } else {
    ASSERT_FALSE(answer.Ok());
    EXPECT_EQ(answer.Failure().Text(), "Get \"" + url + "\": " + c.want_error);
  }
  // Unset and empty differ: an unset list leaves the questions unchecked, while kNone demands that
  // the server was asked nothing.
  if (c.want_questions) {
    auto asked = dns.Questions();
    // The A and AAAA questions may arrive in either order and a retry repeats them, so the list is
    // sorted and stripped of duplicates. The expected lists must therefore be sorted and free of
    // duplicates too.
    std::sort(asked.begin(), asked.end());
    asked.erase(std::unique(asked.begin(), asked.end()), asked.end());
    EXPECT_EQ(asked, *c.want_questions);
  }
}

// One try lasts 1 s here, so the 700 ms delay of SlowAnswerWithinTheBound still falls within the
// first try, and two tries together stay near the 2 s connect bound.
const std::string kServer = "nameserver 127.0.0.1\noptions timeout:1 attempts:2\n";
const std::vector<std::string> kNone;
// In sorted order, as the comparison needs: after the first A, a space sorts before another A.
const std::vector<std::string> kBoth = {"A api.corvan.test", "AAAA api.corvan.test"};

INSTANTIATE_TEST_SUITE_P(
    Cases, NameTest,
    ::testing::Values(
        NameCase{"HostsFile",
                 "127.0.0.1 localhost\n127.0.0.1 api.corvan.test api\n",
                 kServer,
                 {},
                 "api.corvan.test"},
        NameCase{"Localhost", "127.0.0.1 localhost\n::1 localhost\n", kServer, {}, "localhost"},
        NameCase{"HostsFileBeforeTheServer",
                 "127.0.0.1 api.corvan.test\n",
                 kServer,
                 {{"api.corvan.test", {.a = {"192.0.2.1"}}}},
                 "api.corvan.test",
                 "",
                 kNone},
        NameCase{"ServerAnswersA",
                 "",
                 kServer,
                 {{"api.corvan.test", {.a = {"127.0.0.1"}}}},
                 "api.corvan.test",
                 "",
                 kBoth},
        // The IPv6 address refuses (nothing listens there); the IPv4 one is tried next.
        NameCase{"BothFamiliesFeedTheFallback",
                 "",
                 kServer,
                 {{"api.corvan.test", {.a = {"127.0.0.1"}, .aaaa = {"::1"}}}},
                 "api.corvan.test",
                 "",
                 kBoth},
        NameCase{"SlowAnswerWithinTheBound",
                 "",
                 kServer,
                 {{"slow.corvan.test", {.a = {"127.0.0.1"}, .delay = 700ms}}},
                 "slow.corvan.test"},
        // A final dot: /etc/hosts knows the name without it, and no search domain is tried.
        NameCase{"FullyQualifiedFromHostsFile",
                 "127.0.0.1 api.corvan.test\n",
                 "search corvan.test\n" + kServer,
                 {{"api.corvan.test.corvan.test", {.a = {"192.0.2.1"}}}},
                 "api.corvan.test.",
                 "",
                 kNone},
        NameCase{"FullyQualifiedFromTheServer",
                 "",
                 "search corvan.test\n" + kServer,
                 {{"api.corvan.test", {.a = {"127.0.0.1"}}}},
                 "api.corvan.test.",
                 "",
                 kBoth},
        NameCase{"FullyQualifiedSingleLabelGetsNoSearchDomain",
                 "",
                 "search corvan.test\n" + kServer,
                 {{"api.corvan.test", {.a = {"127.0.0.1"}}}},
                 "api.",
                 "dial tcp: lookup api.: no such host",
                 std::vector<std::string>{"A api", "AAAA api"}},
        // This machine, whatever the files and the server say.
        NameCase{"LocalhostAsksNobody",
                 "127.0.0.1 elsewhere\n192.0.2.1 localhost\n",
                 kServer,
                 {{"localhost", {.a = {"192.0.2.1"}}}},
                 "localhost",
                 "",
                 kNone},
        NameCase{"UnderLocalhostAsksNobody",
                 "",
                 kServer,
                 {{"api.localhost", {.a = {"192.0.2.1"}}}},
                 "API.localhost.",
                 "",
                 kNone},
        NameCase{"SearchDomain",
                 "",
                 "search other.test corvan.test\n" + kServer,
                 {{"api.corvan.test", {.a = {"127.0.0.1"}}}},
                 "api"},
        NameCase{"NoSuchName",
                 "",
                 kServer,
                 {},
                 "nosuch.corvan.test",
                 "dial tcp: lookup nosuch.corvan.test: no such host"},
        NameCase{"NameWithoutAddresses",
                 "",
                 kServer,
                 {{"empty.corvan.test", {}}},
                 "empty.corvan.test",
                 "dial tcp: lookup empty.corvan.test: no such host"},
        // The server's own retries would take 6 s; the connect bound ends the lookup at 2 s.
        NameCase{"ServerNeverAnswers",
                 "",
                 "nameserver 127.0.0.1\noptions timeout:3 attempts:2\n",
                 {{"quiet.corvan.test", {.silent = true}}},
                 "quiet.corvan.test",
                 "dial tcp: lookup quiet.corvan.test: timed out after 2s"},
        NameCase{"NoServerListens",
                 "",
                 "nameserver 127.0.0.2\noptions timeout:1 attempts:1\n",
                 {},
                 "api.corvan.test",
                 "dial tcp: lookup api.corvan.test: could not contact DNS servers (asked "
                 "127.0.0.2, from /etc/resolv.conf)"}),
    [](const auto& c) { return std::string(c.param.name); });

// The whole lookup stays on the calling thread: nothing is left running once the call returns.
using LookupTest = testing::ClientTest;

// The silent record keeps the lookup pending until a time bound ends it, which is when a resolver
// that blocks in a helper thread would leave that thread behind.
TEST_F(LookupTest, LeavesNoThreadBehind) {
  standin::WriteFile(kHosts, "");
  standin::WriteFile(kResolvConf, "nameserver 127.0.0.1\noptions timeout:3 attempts:2\n");
  standin::DnsServer dns({{"quiet.corvan.test", {.silent = true}}});
  ASSERT_EQ(dns.Failure(), "");
  // Linux reports the count as "Threads:", a tab and the number; substr(8) drops the label and
  // stoi skips the tab.
  auto threads = [] {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
      if (line.rfind("Threads:", 0) == 0) return std::stoi(line.substr(8));
    }
    return -1;
  };
  // Counted once the name server is up, so that whatever threads it runs are in both counts and
  // only the request can make a difference.
  const int before = threads();
  auto answer = Send({"GET", "http://quiet.corvan.test/", {}, ""});
  ASSERT_FALSE(answer.Ok());
  EXPECT_EQ(threads(), before);
}

// Namespaces of this process's own, made before any thread exists.
void Isolate() {
  // Reads errno, so it must be called straight after the call that failed. It ends the process,
  // and each later step can rely on those before it.
  auto fail = [](const char* what) {
    std::fprintf(stderr, "resolve_test must run as root: %s: %s\n", what, std::strerror(errno));
    std::exit(1);
  };
  // A new network namespace starts with nothing but its own loopback, and the mounts made below
  // stay in the new mount namespace.
  if (unshare(CLONE_NEWNS | CLONE_NEWNET) != 0) fail("unshare");
  // The copied mounts may still be shared with the parent namespace, as is common for "/", and
  // then the binds below would spread to the machine's own /etc. Making the tree private,
  // recursively, must come before them.
  if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) fail("private mounts");
  // The socket carries no traffic; it is only the handle that the interface ioctl needs.
  const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  ifreq lo{};
  std::strncpy(lo.ifr_name, "lo", IFNAMSIZ - 1);
  lo.ifr_flags = IFF_UP | IFF_LOOPBACK | IFF_RUNNING;
  if (fd < 0 || ioctl(fd, SIOCSIFFLAGS, &lo) != 0) fail("loopback up");
  close(fd);
  // A bind mount needs an existing source, so both files are created empty before they are
  // mounted.
  standin::WriteFile(kHosts, "");
  standin::WriteFile(kResolvConf, "");
  if (mount(kHosts.c_str(), "/etc/hosts", nullptr, MS_BIND, nullptr) != 0) fail("/etc/hosts");
  if (mount(kResolvConf.c_str(), "/etc/resolv.conf", nullptr, MS_BIND, nullptr) != 0) {
    fail("/etc/resolv.conf");
  }
}

// Only the names in /tmp need removing: the mounts go away with the namespace when the process
// ends.
void CleanUp() {
  std::remove(kHosts.c_str());
  std::remove(kResolvConf.c_str());
}

}  // namespace
}  // namespace corvan::net

int main(int argc, char** argv) {
  // Comes before the test framework starts, as threads that already existed would stay in the old
  // namespaces.
  corvan::net::Isolate();
  ::testing::InitGoogleTest(&argc, argv);
  // The result is held so that the files are removed before main returns, whether or not tests
  // failed.
  const int status = RUN_ALL_TESTS();
  corvan::net::CleanUp();
  return status;
}
