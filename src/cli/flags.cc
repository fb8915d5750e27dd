#include "cli/flags.h"

#include <algorithm>
#include <limits>

#include "base/quote.h"
#include "base/utf8.h"

namespace corvan::cli {
namespace {

constexpr std::string_view kInvalidSyntax = "invalid syntax";
constexpr std::string_view kOutOfRange = "value out of range";

int digitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'z') return c - 'a' + 10;
  if (c >= 'A' && c <= 'Z') return c - 'A' + 10;
  return 99;
}

// Drops a leading sign from s; whether it was a minus.
bool takeSign(std::string_view& s) {
  if (s.empty() || (s[0] != '+' && s[0] != '-')) return false;
  const bool negative = s[0] == '-';
  s.remove_prefix(1);
  return negative;
}

struct IntBase {
  int radix = 10;
  // A base prefix, like a digit, may stand before an underscore.
  bool afterDigit = false;
};

// Drops a base prefix from s: 0x, 0b and 0o, or a bare leading zero (itself a digit) for base 8.
IntBase takeBase(std::string_view& s) {
  if (s.size() < 2 || s[0] != '0') return {};
  switch (s[1]) {
    case 'x':
    case 'X':
      s.remove_prefix(2);
      return {16, true};
    case 'b':
    case 'B':
      s.remove_prefix(2);
      return {2, true};
    case 'o':
    case 'O':
      s.remove_prefix(2);
      return {8, true};
    default:
      s.remove_prefix(1);
      return {8, true};
  }
}

// The value of the digits in s, with single underscores allowed between digits; beyond limit
// it is out of range, but the syntax of the rest is still checked first.
Result<uint64_t> accumulate(std::string_view s, IntBase base, uint64_t limit) {
  const auto radix = static_cast<uint64_t>(base.radix);
  bool afterDigit = base.afterDigit;
  uint64_t n = 0;
  bool overflow = false;
  for (char c : s) {
    if (c == '_') {
      if (!afterDigit) return Error(std::string(kInvalidSyntax));
      afterDigit = false;
      continue;
    }
    const int d = digitValue(c);
    if (d >= base.radix) return Error(std::string(kInvalidSyntax));
    afterDigit = true;
    const auto digit = static_cast<uint64_t>(d);
    if (overflow || n > (limit - digit) / radix) {
      overflow = true;
      continue;
    }
    n = n * radix + digit;
  }
  if (!afterDigit) return Error(std::string(kInvalidSyntax));
  if (overflow) return Error(std::string(kOutOfRange));
  return n;
}

Status setFlag(Flag& f, std::string_view value) {
  Status st = f.Set(value);
  if (!st.ok()) {
    return Error("invalid argument " + text::Quote(value) + " for " + text::Quote(f.Display()) +
                 " flag: " + st.error().text());
  }
  f.changed = true;
  return {};
}

}  // namespace

Result<bool> ParseBool(std::string_view s) {
  for (std::string_view t : {"1", "t", "T", "TRUE", "true", "True"}) {
    if (s == t) return true;
  }
  for (std::string_view f : {"0", "f", "F", "FALSE", "false", "False"}) {
    if (s == f) return false;
  }
  return Error(std::string(kInvalidSyntax));
}

Result<int64_t> ParseInt64(std::string_view s) {
  const bool negative = takeSign(s);
  const IntBase base = takeBase(s);
  if (s.empty()) return Error(std::string(kInvalidSyntax));
  const uint64_t limit = negative ? uint64_t{1} << 63 : (uint64_t{1} << 63) - 1;
  Result<uint64_t> n = accumulate(s, base, limit);
  if (!n.ok()) return n.error();
  if (negative) return static_cast<int64_t>(0 - n.value());
  return static_cast<int64_t>(n.value());
}

std::string_view Flag::TypeName() const {
  if (std::holds_alternative<std::string*>(target)) return "string";
  if (std::holds_alternative<std::vector<std::string>*>(target)) return "stringArray";
  if (std::holds_alternative<int64_t*>(target)) return "int";
  return "";
}

std::string Flag::Display() const {
  if (shorthand != 0) return std::string("-") + shorthand + ", --" + name;
  return "--" + name;
}

Status Flag::Set(std::string_view value) {
  if (auto* s = std::get_if<std::string*>(&target)) {
    **s = value;
  } else if (auto* list = std::get_if<std::vector<std::string>*>(&target)) {
    // The first occurrence replaces the default; later ones add to it.
    if (!changed) (*list)->clear();
    (*list)->emplace_back(value);
  } else if (auto* i = std::get_if<int64_t*>(&target)) {
    Result<int64_t> v = ParseInt64(value);
    if (!v.ok()) return v.error();
    **i = v.value();
  } else if (auto* b = std::get_if<bool*>(&target)) {
    Result<bool> v = ParseBool(value);
    if (!v.ok()) return v.error();
    **b = v.value();
  }
  return {};
}

Flag* FlagSet::Add(Flag flag) {
  if (Flag* existing = Lookup(flag.name)) return existing;
  if (flag.shorthand != 0 && LookupShorthand(flag.shorthand)) flag.shorthand = 0;
  flags_.push_back(std::make_unique<Flag>(std::move(flag)));
  return flags_.back().get();
}

Flag* FlagSet::Lookup(std::string_view name) const {
  for (const auto& f : flags_) {
    if (f->name == name) return f.get();
  }
  return nullptr;
}

Flag* FlagSet::LookupShorthand(char c) const {
  for (const auto& f : flags_) {
    if (f->shorthand == c) return f.get();
  }
  return nullptr;
}

std::vector<const Flag*> FlagSet::Sorted() const {
  std::vector<const Flag*> out;
  for (const auto& f : flags_) out.push_back(f.get());
  std::sort(out.begin(), out.end(), [](const Flag* a, const Flag* b) { return a->name < b->name; });
  return out;
}

namespace {

// Keeps where a secret flag's value stands, for whoever blanks it there.
void noteSecret(const Flag& f, ParseResult::Place place, std::string_view value,
                ParseResult& result) {
  if (!f.secret || value.empty()) return;
  place.length = value.size();
  result.secrets.push_back(place);
}

}  // namespace

Status ParseFlags(FlagSet& flags, const std::vector<std::string>& args, ParseResult& result,
                  bool allowPending) {
  for (const auto& f : flags.All()) f->changed = false;
  size_t i = 0;
  while (i < args.size()) {
    const std::string& arg = args[i++];
    if (arg.size() < 2 || arg[0] != '-') {
      result.positional.push_back(arg);
      continue;
    }
    if (arg == "--") {
      result.sawTerminator = true;
      result.positional.insert(result.positional.end(), args.begin() + static_cast<long>(i),
                               args.end());
      return {};
    }

    if (arg[1] == '-') {
      std::string_view body = std::string_view(arg).substr(2);
      if (body[0] == '-' || body[0] == '=') return Error("bad flag syntax: " + arg);
      size_t eq = body.find('=');
      std::string_view name = body.substr(0, eq);
      Flag* f = flags.Lookup(name);
      if (f == nullptr) return Error("unknown flag: --" + std::string(name));
      std::string value;
      ParseResult::Place place{i - 1, 0, 0};
      if (eq != std::string_view::npos) {
        value = body.substr(eq + 1);
        place.offset = 2 + eq + 1;
      } else if (f->IsBool()) {
        value = "true";
      } else if (i < args.size()) {
        place.arg = i;
        value = args[i++];
      } else if (allowPending) {
        result.pendingValue = f;
        return {};
      } else {
        return Error("flag needs an argument: " + arg);
      }
      Status st = setFlag(*f, value);
      if (!st.ok()) return st;
      noteSecret(*f, place, value, result);
      continue;
    }

    // A row of one-letter flags; a value-taking one takes the rest of the row or the next word.
    std::string_view row = std::string_view(arg).substr(1);
    while (!row.empty()) {
      text::Rune letter = text::DecodeRune(row);
      Flag* f = letter.value < 0x80 ? flags.LookupShorthand(row[0]) : nullptr;
      if (f == nullptr) {
        return Error("unknown shorthand flag: " + text::QuoteRune(letter.value) + " in -" +
                     std::string(row));
      }
      std::string value;
      ParseResult::Place place{i - 1, 0, 0};
      if (row.size() >= 2 && row[1] == '=') {
        value = row.substr(2);
        place.offset = static_cast<size_t>(row.data() + 2 - arg.data());
        row = {};
      } else if (f->IsBool()) {
        value = "true";
        row.remove_prefix(1);
      } else if (row.size() > 1) {
        value = row.substr(1);
        place.offset = static_cast<size_t>(row.data() + 1 - arg.data());
        row = {};
      } else if (i < args.size()) {
        place.arg = i;
        value = args[i++];
        row = {};
      } else if (allowPending) {
        result.pendingValue = f;
        return {};
      } else {
        return Error("flag needs an argument: " + text::QuoteRune(letter.value) + " in -" +
                     std::string(row));
      }
      Status st = setFlag(*f, value);
      if (!st.ok()) return st;
      noteSecret(*f, place, value, result);
    }
  }
  return {};
}

}  // namespace corvan::cli
