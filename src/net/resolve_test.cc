// Name resolution as the client does it, in-process: the hosts file and resolv.conf are files the
// test writes, and the name server is the test's, on a free loopback port, all passed down as the
// options the program leaves at the system's. No question leaves the machine.
#include <sys/stat.h>

#include <fstream>

#include <gtest/gtest.h>

#include "tests/fixtures/name_fixture.h"
#include "tests/standin/daemon.h"

namespace corvan::net {
namespace {

using namespace std::chrono_literals;
using testing::kBothQuestions;
using testing::kOptions;
using testing::NameCase;

// The files of one test, and the name server: the test's own unless resolv.conf names one.
class Names {
 public:
  Names(const NameCase& c) : dns_(c.dns, "127.0.0.1", 0) {
    sources_.hosts = dir_.Path() + "/hosts";
    sources_.resolv_conf = dir_.Path() + "/resolv.conf";
    standin::WriteFile(sources_.hosts, c.hosts);
    standin::WriteFile(sources_.resolv_conf, c.resolv_conf);
    if (c.resolv_conf.find("nameserver") == std::string::npos) {
      sources_.servers = "127.0.0.1:" + std::to_string(dns_.Port());
    }
  }
  const NameSources& Sources() const { return sources_; }
  const standin::DnsServer& Dns() const { return dns_; }

 private:
  standin::TempDir dir_;
  NameSources sources_;
  standin::DnsServer dns_;
};

class NameTest : public ::testing::TestWithParam<NameCase> {};

TEST_P(NameTest, Resolves) {
  const Names names(GetParam());
  ASSERT_EQ(names.Dns().Failure(), "");
  testing::CheckName(GetParam(), names.Sources(), names.Dns());
}

INSTANTIATE_TEST_SUITE_P(Cases, NameTest, ::testing::ValuesIn(testing::NameCases()),
                         [](const auto& c) { return std::string(c.param.name); });

// A FIFO in the hosts file's place is never read, so the lookup does not wait for a writer: the
// name server answers.
TEST(HostsFileTest, FifoIsNoHostsFile) {
  const NameCase c{"",
                   "",
                   kOptions,
                   {{"api.corvan.test", {.a = {"127.0.0.1"}}}},
                   "api.corvan.test",
                   "",
                   kBothQuestions};
  Names names(c);
  NameSources sources = names.Sources();
  sources.hosts += ".fifo";
  ASSERT_EQ(mkfifo(sources.hosts.c_str(), 0600), 0);
  testing::CheckName(c, sources, names.Dns());
}

// The whole lookup stays on the calling thread: nothing is left running once the call returns.
TEST(LookupTest, LeavesNoThreadBehind) {
  const Names names(
      {"", "", "options timeout:3 attempts:2\n", {{"quiet.corvan.test", {.silent = true}}}});
  ASSERT_EQ(names.Dns().Failure(), "");
  auto threads = [] {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
      if (line.rfind("Threads:", 0) == 0) return std::stoi(line.substr(8));
    }
    return -1;
  };
  const int before = threads();
  Options options = testing::Fast();
  options.names = names.Sources();
  auto answer = Do({"GET", "http://quiet.corvan.test/", {}, ""}, options);
  ASSERT_FALSE(answer.Ok());
  EXPECT_EQ(threads(), before);
}

}  // namespace
}  // namespace corvan::net
