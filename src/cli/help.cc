// Help and usage text, built from a command's declarations.
#include <algorithm>
#include <string>
#include <string_view>

#include "base/utf8.h"
#include "cli/command.h"

namespace corvan::cli {
namespace {

// The least width of the name column in the command list. With two blanks before the name and one
// after, descriptions start no further left than offset 14.
constexpr size_t kMinNamePadding = 11;

// Counts characters, not bytes, so that a name with multi-byte UTF-8 characters is padded to the
// right width.
size_t CharCount(std::string_view s) {
  size_t n = 0;
  while (!s.empty()) {
    // Removing at least one byte guarantees that the loop ends even if the decoder reports a size
    // of 0.
    s.remove_prefix(std::max<size_t>(base::text::DecodeFirst(s).size, 1));
    ++n;
  }
  return n;
}

std::string UseLine(const Command& c) {
  const Command::Impl& im = Command::Impl::Of(c);
  std::string line = c.Parent() != nullptr ? c.Parent()->CommandPath() + " " + im.use : im.use;
  // A use text that already places "[flags]" itself does not get a second one.
  if (!c.disable_flags_in_use_line && !im.flags.All().empty() &&
      line.find("[flags]") == std::string::npos) {
    line += " [flags]";
  }
  return line;
}

// One line per flag, sorted by name, the help texts in one column three blanks after the longest
// flag part; a help text's own line breaks continue in that column.
std::string FlagUsages(const FlagSet& flags) {
  std::vector<const Flag*> sorted = flags.Sorted();
  std::vector<std::string> parts;
  size_t longest = 0;
  for (const Flag* f : sorted) {
    // Both forms take eight characters before the name ("  -q, --" and "      --"), so the long
    // names line up with or without a shorthand.
    std::string part = f->shorthand != 0 ? std::string("  -") + f->shorthand + ", --" + f->name
                                         : "      --" + f->name;
    if (!f->TypeName().empty()) part += " " + std::string(f->TypeName());
    longest = std::max(longest, part.size());
    parts.push_back(std::move(part));
  }
  // If the longest part is "  -q, --quiet" with 13 characters, the help texts start at offset 16.
  // As no part is longer than longest, the subtraction below cannot wrap.
  const size_t column = longest + 3;
  std::string out;
  for (size_t i = 0; i < sorted.size(); ++i) {
    std::string usage = sorted[i]->usage;
    if (!sorted[i]->default_text.empty()) usage += " (default " + sorted[i]->default_text + ")";
    out += parts[i] + std::string(column - parts[i].size(), ' ');
    for (char ch : usage) {
      out += ch;
      if (ch == '\n') out += std::string(column, ' ');
    }
    out += "\n";
  }
  return out;
}

}  // namespace

// Calls itself through HasAvailableSubcommands: a command that cannot run counts only if something
// below it does, so a group with nothing but hidden commands disappears too. Hiding a command also
// discounts whatever is below it.
bool IsAvailable(const Command& c) {
  if (c.hidden || Command::Impl::Of(c).is_help_command) return false;
  return static_cast<bool>(c.run) || HasAvailableSubcommands(c);
}

bool HasAvailableSubcommands(const Command& c) {
  const auto& subs = Command::Impl::Of(c).commands;
  return std::any_of(subs.begin(), subs.end(), [](const auto& s) { return IsAvailable(*s); });
}

std::vector<Command*> SortedSubcommands(const Command& c) {
  std::vector<Command*> out;
  for (const auto& sub : Command::Impl::Of(c).commands) out.push_back(sub.get());
  // Stable, so commands of equal name stay in the order they were added.
  std::stable_sort(out.begin(), out.end(),
                   [](const Command* a, const Command* b) { return a->Name() < b->Name(); });
  return out;
}

std::string UsageText(const Command& c) {
  const Command::Impl& im = Command::Impl::Of(c);
  // The help command does not count here, so a command whose only subcommand is that one gets no
  // command list.
  const bool subs = HasAvailableSubcommands(c);
  std::string out = "Usage:";
  if (c.run) out += "\n  " + UseLine(c);
  if (subs) out += "\n  " + c.CommandPath() + " [command]";
  if (!c.aliases.empty()) {
    out += "\n\nAliases:\n  " + c.Name();
    for (const auto& alias : c.aliases) out += ", " + alias;
  }
  if (subs) {
    size_t padding = kMinNamePadding;
    // Measured over all subcommands, unlisted ones included, so the width minus a listed name's
    // length is never negative.
    for (const auto& sub : im.commands) padding = std::max(padding, CharCount(sub->Name()));
    out += "\n\nAvailable Commands:";
    for (const Command* sub : SortedSubcommands(c)) {
      // IsAvailable rejects the help command, so it has to be let back into the list here.
      if (!IsAvailable(*sub) && !Command::Impl::Of(*sub).is_help_command) continue;
      std::string name = sub->Name();
      out += "\n  " + name + std::string(padding - CharCount(name), ' ') + " " +
             Command::Impl::Of(*sub).short_desc;
    }
  }
  if (!im.flags.All().empty()) {
    // FlagUsages ends with a line break; it is trimmed because the next section brings its own
    // blank line and the return adds the final break.
    out += "\n\nFlags:\n" + std::string(base::text::TrimTrailingWhitespace(FlagUsages(im.flags)));
  }
  if (subs) {
    out += "\n\nUse \"" + c.CommandPath() +
           " [command] --help\" for more information about a command.";
  }
  return out + "\n";
}

std::string HelpText(const Command& c) {
  const Command::Impl& im = Command::Impl::Of(c);
  std::string_view desc =
      base::text::TrimTrailingWhitespace(c.long_desc.empty() ? im.short_desc : c.long_desc);
  std::string out;
  if (!desc.empty()) out = std::string(desc) + "\n\n";
  // A command that neither runs nor has subcommands gets its description alone, without a usage
  // part. Hidden subcommands are enough to bring the usage.
  if (c.run || !im.commands.empty()) out += UsageText(c);
  return out;
}

}  // namespace corvan::cli
