// Choosing the command before any flag is parsed. Only the command's own flags are known here, not
// the layer's help and version flags, so those are taken for flags that carry a value.
#include <string>
#include <string_view>
#include <vector>

#include "cli/command.h"

namespace corvan::cli {
namespace {

constexpr size_t kNone = static_cast<size_t>(-1);

bool IsBoolFlag(const Flag* f) { return f != nullptr && !f->builtin && f->IsBool(); }

// The index of the first word that is neither a flag nor a flag's value, or kNone.
size_t FirstCommandWord(const FlagSet& flags, const std::vector<std::string>& args) {
  for (size_t i = 0; i < args.size(); ++i) {
    std::string_view a = args[i];
    if (a == "--") return kNone;
    bool takes_value = false;
    if (a.find('=') == std::string_view::npos) {
      if (a.size() > 2 && a.starts_with("--")) {
        takes_value = !IsBoolFlag(flags.Lookup(a.substr(2)));
      } else if (a.size() == 2 && a[0] == '-') {
        takes_value = !IsBoolFlag(flags.LookupShorthand(a[1]));
      }
    }
    if (takes_value) {
      if (i + 2 >= args.size()) return kNone;  // the flag or its value ends the line
      ++i;
      continue;
    }
    if (a.empty() || a[0] == '-') continue;
    return i;
  }
  return kNone;
}

}  // namespace

Command* FindSubcommand(const Command& c, std::string_view name) {
  for (const auto& sub : Command::Impl::Of(c).commands) {
    if (sub->Name() == name) return sub.get();
    for (const auto& alias : sub->aliases) {
      if (alias == name) return sub.get();
    }
  }
  return nullptr;
}

Found FindCommand(Command& root, std::vector<std::string> args) {
  std::vector<size_t> origin(args.size());
  for (size_t i = 0; i < origin.size(); ++i) origin[i] = i;
  Command* cmd = &root;
  for (;;) {
    size_t at = FirstCommandWord(Command::Impl::Of(*cmd).flags, args);
    if (at == kNone) break;
    Command* sub = FindSubcommand(*cmd, args[at]);
    if (sub == nullptr) break;
    Command::Impl::Of(*sub).called_as = args[at];
    args.erase(args.begin() + static_cast<long>(at));
    origin.erase(origin.begin() + static_cast<long>(at));
    cmd = sub;
  }
  return {cmd, std::move(args), std::move(origin)};
}

}  // namespace corvan::cli
