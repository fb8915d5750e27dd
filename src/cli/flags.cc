#include "cli/flags.h"

#include <algorithm>
#include <limits>
#include <optional>

#include "base/ascii.h"
#include "base/quote.h"
#include "base/utf8.h"

namespace corvan::cli {
namespace {

constexpr std::string_view kInvalidSyntax = "invalid syntax";
constexpr std::string_view kOutOfRange = "value out of range";

// Drops a leading sign from s; whether it was a minus.
bool TakeSign(std::string_view& s) {
  if (s.empty() || (s[0] != '+' && s[0] != '-')) return false;
  const bool negative = s[0] == '-';
  s.remove_prefix(1);
  return negative;
}

struct IntBase {
  int radix = 10;
  // A base prefix, like a digit, may stand before an underscore.
  bool after_digit = false;
};

// Drops a base prefix from s: 0x, 0b and 0o, or a bare leading zero (itself a digit) for base 8.
IntBase TakeBase(std::string_view& s) {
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
base::Result<uint64_t> Accumulate(std::string_view s, IntBase prefix, uint64_t limit) {
  const auto radix = static_cast<uint64_t>(prefix.radix);
  bool after_digit = prefix.after_digit;
  uint64_t n = 0;
  bool overflow = false;
  for (char c : s) {
    if (c == '_') {
      if (!after_digit) return base::Error(std::string(kInvalidSyntax));
      after_digit = false;
      continue;
    }
    const int d = base::text::DigitValue(c);
    if (d >= prefix.radix) return base::Error(std::string(kInvalidSyntax));
    after_digit = true;
    const auto digit = static_cast<uint64_t>(d);
    if (overflow || n > (limit - digit) / radix) {
      overflow = true;
      continue;
    }
    n = n * radix + digit;
  }
  if (!after_digit) return base::Error(std::string(kInvalidSyntax));
  if (overflow) return base::Error(std::string(kOutOfRange));
  return n;
}

base::Status SetFlag(Flag& f, std::string_view value) {
  base::Status st = f.Set(value);
  if (!st.Ok()) {
    return base::Error("invalid argument " + base::text::Quote(value) + " for " +
                       base::text::Quote(f.Display()) + " flag: " + st.Failure().Text());
  }
  f.changed = true;
  return {};
}

}  // namespace

base::Result<bool> ParseBool(std::string_view s) {
  for (std::string_view t : {"1", "t", "T", "TRUE", "true", "True"}) {
    if (s == t) return true;
  }
  for (std::string_view f : {"0", "f", "F", "FALSE", "false", "False"}) {
    if (s == f) return false;
  }
  return base::Error(std::string(kInvalidSyntax));
}

base::Result<int64_t> ParseInt64(std::string_view s) {
  const bool negative = TakeSign(s);
  const IntBase prefix = TakeBase(s);
  if (s.empty()) return base::Error(std::string(kInvalidSyntax));
  const uint64_t limit = negative ? uint64_t{1} << 63 : (uint64_t{1} << 63) - 1;
  base::Result<uint64_t> n = Accumulate(s, prefix, limit);
  if (!n.Ok()) return n.Failure();
  if (negative) return static_cast<int64_t>(0 - n.Value());
  return static_cast<int64_t>(n.Value());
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

base::Status Flag::Set(std::string_view value) {
  if (auto* s = std::get_if<std::string*>(&target)) {
    **s = value;
  } else if (auto* list = std::get_if<std::vector<std::string>*>(&target)) {
    // The first occurrence replaces the default; later ones add to it.
    if (!changed) (*list)->clear();
    (*list)->emplace_back(value);
  } else if (auto* i = std::get_if<int64_t*>(&target)) {
    base::Result<int64_t> v = ParseInt64(value);
    if (!v.Ok()) return v.Failure();
    **i = v.Value();
  } else if (auto* b = std::get_if<bool*>(&target)) {
    base::Result<bool> v = ParseBool(value);
    if (!v.Ok()) return v.Failure();
    **b = v.Value();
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

// Reads one command line from left to right, setting each flag as it is met.
class LineReader {
 public:
  LineReader(FlagSet& flags, const std::vector<std::string>& args, ParseResult& result,
             bool allow_pending)
      : flags_(flags), args_(args), result_(result), allow_pending_(allow_pending) {}

  base::Status Run();

 private:
  // A flag's value and where it stands on the line.
  struct Value {
    std::string text;
    std::optional<ParseResult::Place> place;  // none for the "true" a bare boolean flag implies
  };

  base::Status ReadWord(const std::string& arg);
  void TakeTerminator();
  base::Status ReadLong(const std::string& arg);
  base::Status ReadShortRow(const std::string& arg);
  base::Status ReadShort(const std::string& arg, std::string_view& row);
  Value RestOfRow(const std::string& arg, std::string_view& row, size_t skip) const;
  Value TakeNextWord();
  base::Status EndWithoutValue(const Flag& f, const std::string& missing);
  base::Status Set(Flag& f, const Value& value);

  FlagSet& flags_;
  const std::vector<std::string>& args_;
  ParseResult& result_;
  const bool allow_pending_;
  size_t next_ = 0;  // the first word not yet read
};

base::Status LineReader::Run() {
  for (const auto& f : flags_.All()) f->changed = false;
  while (next_ < args_.size()) {
    base::Status st = ReadWord(args_[next_++]);
    if (!st.Ok()) return st;
  }
  return {};
}

base::Status LineReader::ReadWord(const std::string& arg) {
  if (arg.size() < 2 || arg[0] != '-') {
    result_.positional.push_back(arg);
    return {};
  }
  if (arg == "--") {
    TakeTerminator();
    return {};
  }
  if (arg[1] == '-') return ReadLong(arg);
  return ReadShortRow(arg);
}

// Every word after "--" is positional, whatever it looks like.
void LineReader::TakeTerminator() {
  result_.saw_terminator = true;
  result_.positional.insert(result_.positional.end(), args_.begin() + static_cast<long>(next_),
                            args_.end());
  next_ = args_.size();
}

// "--name", "--name=value", or "--name" and its value as the next word.
base::Status LineReader::ReadLong(const std::string& arg) {
  const std::string_view body = std::string_view(arg).substr(2);
  if (body[0] == '-' || body[0] == '=') return base::Error("bad flag syntax: " + arg);
  const size_t eq = body.find('=');
  const std::string_view name = body.substr(0, eq);
  Flag* f = flags_.Lookup(name);
  if (f == nullptr) return base::Error("unknown flag: --" + std::string(name));
  if (eq != std::string_view::npos) {
    return Set(*f,
               {std::string(body.substr(eq + 1)), ParseResult::Place{next_ - 1, 2 + eq + 1, 0}});
  }
  if (f->IsBool()) return Set(*f, {"true", std::nullopt});
  if (next_ == args_.size()) return EndWithoutValue(*f, arg);
  return Set(*f, TakeNextWord());
}

// A row of one-letter flags; a value-taking one takes the rest of the row or the next word.
base::Status LineReader::ReadShortRow(const std::string& arg) {
  std::string_view row = std::string_view(arg).substr(1);
  while (!row.empty()) {
    base::Status st = ReadShort(arg, row);
    if (!st.Ok()) return st;
  }
  return {};
}

// The first letter of row and its value, if it takes one; row keeps what is left to read.
base::Status LineReader::ReadShort(const std::string& arg, std::string_view& row) {
  const base::text::CodePoint letter = base::text::DecodeFirst(row);
  Flag* f = letter.value < 0x80 ? flags_.LookupShorthand(row[0]) : nullptr;
  const std::string where = base::text::QuoteChar(letter.value) + " in -" + std::string(row);
  if (f == nullptr) return base::Error("unknown shorthand flag: " + where);
  if (row.size() >= 2 && row[1] == '=') return Set(*f, RestOfRow(arg, row, 2));
  if (f->IsBool()) {
    row.remove_prefix(1);
    return Set(*f, {"true", std::nullopt});
  }
  if (row.size() > 1) return Set(*f, RestOfRow(arg, row, 1));
  row = {};
  if (next_ == args_.size()) return EndWithoutValue(*f, where);
  return Set(*f, TakeNextWord());
}

// The rest of row after skip bytes, as the value of the letter before it; the row is used up.
LineReader::Value LineReader::RestOfRow(const std::string& arg, std::string_view& row,
                                        size_t skip) const {
  const auto offset = static_cast<size_t>(row.data() + skip - arg.data());
  Value value{std::string(row.substr(skip)), ParseResult::Place{next_ - 1, offset, 0}};
  row = {};
  return value;
}

// A value-taking flag without an attached value takes the next word, whatever it looks like.
LineReader::Value LineReader::TakeNextWord() {
  Value value{args_[next_], ParseResult::Place{next_, 0, 0}};
  ++next_;
  return value;
}

// A value-taking flag ends the line: pending when that is allowed (completion then offers its
// values), else an error.
base::Status LineReader::EndWithoutValue(const Flag& f, const std::string& missing) {
  if (!allow_pending_) return base::Error("flag needs an argument: " + missing);
  result_.pending_value = &f;
  return {};
}

// Sets f and keeps where a secret flag's value stands, for whoever blanks it there.
base::Status LineReader::Set(Flag& f, const Value& value) {
  base::Status st = SetFlag(f, value.text);
  if (!st.Ok()) return st;
  if (f.secret && value.place && !value.text.empty()) {
    result_.secrets.push_back({value.place->arg, value.place->offset, value.text.size()});
  }
  return {};
}

}  // namespace

base::Status ParseFlags(FlagSet& flags, const std::vector<std::string>& args, ParseResult& result,
                        bool allow_pending) {
  return LineReader(flags, args, result, allow_pending).Run();
}

}  // namespace corvan::cli
