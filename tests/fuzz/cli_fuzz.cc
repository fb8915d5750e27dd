// Feeds bytes to the command line as an argument vector (split at NUL bytes). The real command tree
// is used with its run handlers swapped for ones that do nothing, so no input can reach the
// settings file or the network, and with an empty environment, so no variable of the fuzzing
// shell (a completion debug file) changes what it does.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "cli/cli.h"
#include "cli/command.h"
#include "program/commands.h"
#include "tests/fuzz/fuzz_support.h"

namespace {

namespace cli = corvan::cli;
using corvan::fuzz::Expect;

// Keeps nothing but the number of bytes written.
class CountingWriter : public cli::Writer {
 public:
  corvan::base::Status Write(std::string_view bytes) override {
    written += bytes.size();
    return {};
  }
  std::size_t written = 0;
};

// Puts a handler that only counts its calls in place of c's. The old handler owns the variables
// the flags are bound to, so it is kept alive inside the new one.
void Stub(cli::Command& c, int& calls) {
  c.run = [old = std::move(c.run), &calls](cli::Command&, const std::vector<std::string>&) {
    ++calls;
    return corvan::base::Status();
  };
}

std::vector<std::string> SplitAtNul(std::string_view input) {
  std::vector<std::string> args;
  while (!input.empty()) {
    std::size_t nul = input.find('\0');
    args.emplace_back(input.substr(0, nul));
    input = nul == std::string_view::npos ? std::string_view() : input.substr(nul + 1);
  }
  return args;
}

bool Given(const std::vector<std::string>& args, std::string_view flag) {
  for (std::string_view a : args) {
    if (a == flag || (a.starts_with(flag) && a[flag.size()] == '=')) return true;
  }
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::vector<std::string> args =
      SplitAtNul(std::string_view(reinterpret_cast<const char*>(data), size));

  std::unique_ptr<cli::Command> root = corvan::program::newCommand();
  cli::Command* heartbeat = cli::FindSubcommand(*root, "heartbeat");
  Expect(heartbeat != nullptr, "the root command has no heartbeat subcommand");
  int root_calls = 0;
  int heartbeat_calls = 0;
  Stub(*root, root_calls);
  Stub(*heartbeat, heartbeat_calls);
  CountingWriter out;
  CountingWriter err;
  root->SetOut(&out);
  root->SetErr(&err);

  const corvan::base::Status st = root->Execute(args);

  const bool completion_request =
      !args.empty() && (args[0] == "__complete" || args[0] == "__completeNoDesc");
  if (!completion_request) Expect(err.written == 0, "the parser wrote to standard error");
  Expect(root_calls + heartbeat_calls <= 1, "more than one run handler was called");
  if (!st.Ok()) {
    Expect(root_calls + heartbeat_calls == 0, "a run handler was called and the run failed");
    Expect(out.written == 0, "a failed run wrote to standard output");
    const std::string& text = st.Failure().Text();
    Expect(!text.empty() && text.front() >= 'a' && text.front() <= 'z',
           "an error text starts with no small letter");
    return 0;
  }
  if (root_calls + heartbeat_calls == 0) {
    Expect(out.written > 0, "a run ended well without a handler and without output");
  } else {
    Expect(out.written == 0, "the parser wrote to standard output before a run handler");
  }
  if (root_calls == 1) {
    for (std::string_view flag : {"--source", "--severity", "--title"}) {
      Expect(Given(args, flag), "the send handler ran without a required flag");
    }
  }
  return 0;
}
