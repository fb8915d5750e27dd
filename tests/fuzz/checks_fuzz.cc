// Feeds the commands' own checks the values of their flags: the level, the link, the --tag entries
// and the acknowledgement options. A level passes only as one of the four and unchanged, a link
// only within its 2048 bytes, and the tags' map holds only what some entry said, the last word
// on each key.
#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "program/commands.h"
#include "program/level.h"
#include "program/link.h"
#include "tests/fuzz/fuzz_support.h"

namespace {

namespace program = corvan::program;
using corvan::fuzz::Expect;

void CheckTags(const std::vector<std::string>& tags) {
  auto parsed = program::parseTags(tags);
  if (!parsed.Ok() || !parsed.Value()) return;
  for (const auto& entry : *parsed.Value()) {
    const std::string tag = entry.first + "=" + entry.second;
    const std::string prefix = entry.first + "=";
    const auto last = std::find_if(tags.rbegin(), tags.rend(), [&prefix](const std::string& t) {
      return t.starts_with(prefix);
    });
    Expect(last != tags.rend() && *last == tag,
           "a tag's value is not the last entry's for its key");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  FuzzedDataProvider in(data, size);
  const std::string level = in.ConsumeRandomLengthString(16);
  if (auto parsed = program::level::Parse(level); parsed.Ok()) {
    const bool known =
        std::any_of(std::begin(program::level::kLevels), std::end(program::level::kLevels),
                    [&level](const auto& m) { return m.level == level; });
    Expect(known && parsed.Value() == level, "a level passes that is not one of the four");
  }
  const std::string link = in.ConsumeRandomLengthString(4096);
  Expect(!program::link::Check(link).Ok() || link.size() <= 2048, "a link over 2048 bytes passes");
  std::vector<std::string> tags(in.ConsumeIntegralInRange<std::size_t>(0, 8));
  for (std::string& tag : tags) tag = in.ConsumeRandomLengthString(64);
  CheckTags(tags);
  const std::string every = in.ConsumeRandomLengthString(32);
  const int64_t max = in.ConsumeIntegral<int64_t>();
  std::vector<std::string> escalate_to(in.ConsumeIntegralInRange<std::size_t>(0, 3));
  for (std::string& level_to : escalate_to) level_to = in.ConsumeRandomLengthString(8);
  (void)program::ackPolicy(every, max, escalate_to, in.ConsumeIntegral<int64_t>());
  return 0;
}
