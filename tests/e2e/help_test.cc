// What only the real binary shows of its command line: a help screen on standard output with
// status 0, the version with the build's identity, a parser error as one line on standard error
// with status 1, and the completion scripts. Which words give which screen or error is tested in
// src/cli and src/program/screens_test.cc.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <time.h>

#include <fstream>
#include <sstream>

#include "tests/e2e/harness.h"
#include "tests/fixtures/screens.h"

namespace corvan::e2e {
namespace {

using screens::kHeartbeatHelp;
using screens::kRootHelp;

class CommandLine : public ::testing::Test {
 protected:
  void SetUp() override {
    // A settings file that cannot be read: any run that reaches a run handler fails on it.
    std::string path = fx_.WriteSettings("");
    std::remove(path.c_str());
    mkdir(path.c_str(), 0755);
  }
  Fixture fx_;
};

struct ScreenCase {
  std::vector<std::string> args;
  const char* screen;
};

TEST_F(CommandLine, HelpScreensAreExact) {
  const ScreenCase cases[] = {
      {{"--help"}, kRootHelp},
      {{"heartbeat", "--help"}, kHeartbeatHelp},
  };
  for (const auto& c : cases) {
    Ran r = fx_.Run(c.args, fx_.ConnEnv());
    std::string name = ::testing::PrintToString(c.args);
    EXPECT_EQ(r.status, 0) << name << r.err;
    EXPECT_EQ(r.out, c.screen) << name;
    EXPECT_EQ(r.err, "") << name;
  }
  EXPECT_EQ(fx_.Server().Connections(), 0u);
}

// The commit and build-time lines of a build from this source tree: its checkout's short commit
// and commit time, or SOURCE_DATE_EPOCH when the build was given one (as this test is).
std::string IdentityLines() {
  Ran git = RunProgram("/usr/bin/git",
                       {"-C", CORVAN_SOURCE_DIR, "log", "-1", "--format=%h %ct", "HEAD"}, {});
  if (git.status != 0) {
    ADD_FAILURE() << "git cannot read " << CORVAN_SOURCE_DIR << ": " << git.err;
    return "";
  }
  std::istringstream head(git.out);
  std::string commit;
  long long epoch = 0;
  head >> commit >> epoch;
  if (const char* fixed = getenv("SOURCE_DATE_EPOCH"); fixed != nullptr && *fixed != '\0') {
    epoch = std::stoll(fixed);
  }
  time_t t = static_cast<time_t>(epoch);
  tm utc{};
  gmtime_r(&t, &utc);
  char built[32];
  strftime(built, sizeof built, "%Y-%m-%dT%H:%M:%SZ", &utc);
  return "commit: " + commit + "\nbuilt: " + built + "\n";
}

// The architecture the executable under test was built for, from its ELF header's machine field.
std::string BuiltFor() {
  std::ifstream elf(SendBinary(), std::ios::binary);
  unsigned char header[20] = {};
  elf.read(reinterpret_cast<char*>(header), sizeof header);
  switch (header[18] | header[19] << 8) {
    case 62:
      return "amd64";
    case 183:
      return "arm64";
    default:
      return "unknown";
  }
}

TEST_F(CommandLine, VersionNamesTheBuild) {
  std::string head = "corvan-send version corvan-send 1.20.0\n" + IdentityLines();
  Ran r = fx_.Run({"--version"}, fx_.ConnEnv());
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out.rfind(head, 0), 0u) << "want it to begin with:\n" << head << "got:\n" << r.out;
  EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 5) << r.out;
  EXPECT_TRUE(r.out.ends_with("\nplatform: linux/" + BuiltFor() + "\n")) << r.out;
}

// The error wins over the help flag before it.
TEST_F(CommandLine, ParserErrorIsOneLine) {
  Ran r = fx_.Run({"--help", "--bogus"}, fx_.ConnEnv());
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "unknown flag: --bogus\n");
  EXPECT_EQ(fx_.Server().Connections(), 0u);
}

// The shells' own test of the scripts does not run under qemu: this is the arm64 executable's
// check.
TEST_F(CommandLine, CompletionScriptsAreGeneratedForEachShell) {
  for (std::string shell : {"bash", "zsh", "fish", "powershell"}) {
    Ran r = fx_.Run({"completion", shell}, fx_.BaseEnv());
    EXPECT_EQ(r.status, 0) << shell << r.err;
    EXPECT_NE(r.out.find("__complete"), std::string::npos) << shell;
    Ran plain = fx_.Run({"completion", shell, "--no-descriptions"}, fx_.BaseEnv());
    EXPECT_NE(plain.out.find("__completeNoDesc"), std::string::npos) << shell;
  }
}

}  // namespace
}  // namespace corvan::e2e
