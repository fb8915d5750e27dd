/*
 * Pins down how command-line words become values: which number and boolean spellings are accepted,
 * the exact error texts, and how words divide into flags, values and positionals. The parsers of
 * single values are called directly over tables. The fixture ties flags to its own members and
 * sends argument lists through ParseFlags, so a test reads the outcome from those members and from
 * the ParseResult. gtest builds a new fixture for each test, but within one test the members keep
 * what an earlier parse stored.
 */
#include "cli/flags.h"

#include <gtest/gtest.h>

namespace corvan::cli {
namespace {

struct IntCase {
  const char* in;
  // Compared only when err is null; the 0 in the failing cases is a filler.
  int64_t want;
  const char* err;  // null: accepted
};

TEST(ParseInt64, Syntax) {
  // The limits are tried one step apart: 9223372036854775807 passes and 9223372036854775808 does
  // not, while -9223372036854775808 still passes, because the negative range of int64_t reaches
  // one further. An underscore needs a digit after it and a digit or a base prefix before it, so
  // 1_000 and 0x_1F pass but 1_, _1, 1__2 and 0x_ fail.
  const IntCase cases[] = {
      {"0", 0, nullptr},
      {"42", 42, nullptr},
      {"+42", 42, nullptr},
      {"-42", -42, nullptr},
      {"010", 8, nullptr},  // a bare leading zero is octal
      {"-010", -8, nullptr},
      {"00", 0, nullptr},
      {"0x1F", 31, nullptr},
      {"0XfF", 255, nullptr},
      {"0b101", 5, nullptr},
      {"0B1", 1, nullptr},
      {"0o17", 15, nullptr},
      {"0O17", 15, nullptr},
      {"1_000", 1000, nullptr},
      {"0x_1F", 31, nullptr},  // after a base prefix
      {"0_7", 7, nullptr},     // after the octal zero
      {"9223372036854775807", INT64_MAX, nullptr},
      {"-9223372036854775808", INT64_MIN, nullptr},
      {"0x7fffffffffffffff", INT64_MAX, nullptr},
      {"9223372036854775808", 0, "value out of range"},
      {"-9223372036854775809", 0, "value out of range"},
      {"0x8000000000000000", 0, "value out of range"},
      {"99999999999999999999999", 0, "value out of range"},
      {"", 0, "invalid syntax"},
      {"-", 0, "invalid syntax"},
      {"+-1", 0, "invalid syntax"},
      {"abc", 0, "invalid syntax"},
      {"08", 0, "invalid syntax"},
      {"0b2", 0, "invalid syntax"},
      {"0x", 0, "invalid syntax"},
      {"0x_", 0, "invalid syntax"},
      {"_1", 0, "invalid syntax"},
      {"1_", 0, "invalid syntax"},
      {"1__2", 0, "invalid syntax"},
      {"0_", 0, "invalid syntax"},
      {" 1", 0, "invalid syntax"},
      {"1 ", 0, "invalid syntax"},
      {"1.5", 0, "invalid syntax"},
      {"99999999999999999999x", 0, "invalid syntax"},  // bad syntax wins over the range
  };
  for (const auto& c : cases) {
    base::Result<int64_t> r = ParseInt64(c.in);
    if (c.err == nullptr) {
      // gtest evaluates the streamed text only when the assertion fails, so Failure() is not asked
      // of a good result here, nor Value() of a failed one below.
      ASSERT_TRUE(r.Ok()) << c.in << ": " << r.Failure().Text();
      EXPECT_EQ(r.Value(), c.want) << c.in;
    } else {
      ASSERT_FALSE(r.Ok()) << c.in << " gave " << r.Value();
      EXPECT_EQ(r.Failure().Text(), c.err) << c.in;
    }
  }
}

TEST(ParseBool, Spellings) {
  for (const char* s : {"1", "t", "T", "TRUE", "true", "True"}) {
    base::Result<bool> r = ParseBool(s);
    ASSERT_TRUE(r.Ok()) << s;
    EXPECT_TRUE(r.Value()) << s;
  }
  for (const char* s : {"0", "f", "F", "FALSE", "false", "False"}) {
    base::Result<bool> r = ParseBool(s);
    ASSERT_TRUE(r.Ok()) << s;
    EXPECT_FALSE(r.Value()) << s;
  }
  // "tRUE" shows that the spellings are a fixed list and not a comparison that ignores case; "
  // true" shows that blanks are not trimmed.
  for (const char* s : {"", "yes", "no", "tRUE", "on", " true", "2"}) {
    EXPECT_FALSE(ParseBool(s).Ok()) << s;
  }
}

// A table with one flag of each type, one of them with a one-letter form of each kind.
class ParseFlagsTest : public ::testing::Test {
 protected:
  // The flags keep pointers to the members below, and a shorthand of 0 means that the flag has
  // none.
  ParseFlagsTest() {
    Add("name", &name_, 0);
    Add("list", &list_, 0);
    Add("count", &count_, 0);
    Add("verbose", &verbose_, 'V');
    Add("output", &output_, 'o');
    Add("quiet", &quiet_, 'q');
  }
  // The pointer's type is all that tells the flag what kind of value it takes; nothing else about
  // the type is set.
  template <class T>
  void Add(const char* n, T* target, char shorthand) {
    Flag f;
    f.name = n;
    f.target = target;
    f.shorthand = shorthand;
    flags_.Add(std::move(f));
  }
  // Gives each call an empty result, so positionals of an earlier parse cannot show up in a later
  // check. The members tied to flags are not reset.
  base::Status Parse(const std::vector<std::string>& args) {
    result_ = ParseResult{};
    return ParseFlags(flags_, args, result_);
  }

  FlagSet flags_;
  std::string name_, output_;
  // Starts non-empty so that a test can tell a replaced default from one that was appended to.
  std::vector<std::string> list_{"default"};
  int64_t count_ = 0;
  bool verbose_ = false, quiet_ = false;
  ParseResult result_;
};

TEST_F(ParseFlagsTest, Errors) {
  struct Case {
    std::vector<std::string> args;
    const char* want;
  };
  // Shorthand errors quote the cluster from the failing letter on: in -Vo the boolean V is
  // consumed first, so the message says -o, while -name fails at its first letter and is quoted
  // whole. The two-byte UTF-8 case must be reported as one character, not as half of it. Value
  // errors name the flag with its shorthand when it has one.
  const Case cases[] = {
      {{"--nope"}, "unknown flag: --nope"},
      {{"--nope=1"}, "unknown flag: --nope"},
      {{"--Name", "x"}, "unknown flag: --Name"},
      {{"--nam", "x"}, "unknown flag: --nam"},
      {{"---name"}, "bad flag syntax: ---name"},
      {{"--=x"}, "bad flag syntax: --=x"},
      {{"--name"}, "flag needs an argument: --name"},
      {{"-o"}, "flag needs an argument: 'o' in -o"},
      {{"-Vo"}, "flag needs an argument: 'o' in -o"},
      {{"-name"}, "unknown shorthand flag: 'n' in -name"},
      {{"-Vx"}, "unknown shorthand flag: 'x' in -x"},
      {{"-\xc3\xa9"}, "unknown shorthand flag: '\xc3\xa9' in -\xc3\xa9"},
      {{"--count", "abc"}, "invalid argument \"abc\" for \"--count\" flag: invalid syntax"},
      {{"--count=9223372036854775808"},
       "invalid argument \"9223372036854775808\" for \"--count\" flag: value out of range"},
      {{"--verbose=yes"}, "invalid argument \"yes\" for \"-V, --verbose\" flag: invalid syntax"},
      {{"--quiet="}, "invalid argument \"\" for \"-q, --quiet\" flag: invalid syntax"},
      {{"-q=maybe"}, "invalid argument \"maybe\" for \"-q, --quiet\" flag: invalid syntax"},
  };
  for (const auto& c : cases) {
    base::Status st = Parse(c.args);
    ASSERT_FALSE(st.Ok()) << c.args[0];
    EXPECT_EQ(st.Failure().Text(), c.want) << c.args[0];
  }
}

TEST_F(ParseFlagsTest, ValuesAndPositionals) {
  // Read from the left: --name takes -x, --list= adds an empty item, --count takes -0x10 although
  // it begins with a dash, and --quiet takes nothing, which leaves "false" as a positional. In
  // -Vqo=v=w the booleans V and q are set, then o takes what follows the first "=". A lone "-" and
  // an empty word are positionals.
  ASSERT_TRUE(Parse({"a", "--name", "-x", "--list=", "b", "--list", "c,d", "--count", "-0x10",
                     "--quiet", "false", "-Vqo=v=w", "--name=n=m", "-", ""})
                  .Ok());
  EXPECT_EQ(name_, "n=m");  // the last of two wins; "=" may stand in the value
  EXPECT_EQ(list_, (std::vector<std::string>{"", "c,d"}));  // the default is replaced, not kept
  EXPECT_EQ(count_, -16);
  EXPECT_TRUE(quiet_);  // a separate word is no boolean's value
  EXPECT_TRUE(verbose_);
  EXPECT_EQ(output_, "v=w");
  EXPECT_EQ(result_.positional, (std::vector<std::string>{"a", "b", "false", "-", ""}));
}

TEST_F(ParseFlagsTest, ValueTakingFlagTakesNextWordWhateverItLooksLike) {
  // The "--" after -o is consumed as its value and so does not end the flags; that is why -ofile
  // is still parsed and replaces it. Likewise --list is only the value of --name, which leaves
  // list_ at its default.
  ASSERT_TRUE(Parse({"--name", "--list", "-o", "--", "-ofile"}).Ok());
  EXPECT_EQ(name_, "--list");
  EXPECT_EQ(output_, "file");
  EXPECT_EQ(list_, (std::vector<std::string>{"default"}));
  EXPECT_TRUE(result_.positional.empty());
}

TEST_F(ParseFlagsTest, DoubleDashEndsFlags) {
  // Only the first "--" is the terminator; the second is an ordinary positional, as is the --name
  // between them.
  ASSERT_TRUE(Parse({"--quiet", "--", "--name", "x", "--"}).Ok());
  EXPECT_TRUE(result_.saw_terminator);
  EXPECT_EQ(result_.positional, (std::vector<std::string>{"--name", "x", "--"}));
  EXPECT_EQ(name_, "");
}

TEST_F(ParseFlagsTest, ChangedMarksWhatStoodOnTheLine) {
  ASSERT_TRUE(Parse({"--name="}).Ok());
  EXPECT_TRUE(flags_.Lookup("name")->changed);  // an empty value still counts
  EXPECT_FALSE(flags_.Lookup("count")->changed);
  // A second parse starts afresh.
  ASSERT_TRUE(Parse({"--count", "1"}).Ok());
  EXPECT_FALSE(flags_.Lookup("name")->changed);
}

TEST_F(ParseFlagsTest, PendingValueAtTheEnd) {
  result_ = ParseResult{};
  // The same endings are errors when no pending value is allowed, as the "--name" and "-Vo" cases
  // of the Errors table show. Here the parse succeeds and reports the flag still waiting for its
  // value, also when that flag ends a cluster as in -qo.
  ASSERT_TRUE(ParseFlags(flags_, {"--quiet", "--name"}, result_, /*allow_pending=*/true).Ok());
  ASSERT_NE(result_.pending_value, nullptr);
  EXPECT_EQ(result_.pending_value->name, "name");
  result_ = ParseResult{};
  ASSERT_TRUE(ParseFlags(flags_, {"-qo"}, result_, /*allow_pending=*/true).Ok());
  ASSERT_NE(result_.pending_value, nullptr);
  EXPECT_EQ(result_.pending_value->name, "output");
}

TEST(FlagSet, FirstDefinitionWinsAndShorthandsStayUnique) {
  FlagSet flags;
  bool a = false, b = false;
  Flag f1;
  f1.name = "alpha";
  f1.shorthand = 'a';
  f1.target = &a;
  // Kept over the later calls to Add, so the comparisons below also need a flag's address to stay
  // the same as the set grows.
  Flag* first = flags.Add(std::move(f1));
  Flag f2;
  f2.name = "alpha";
  f2.target = &b;
  EXPECT_EQ(flags.Add(std::move(f2)), first);
  Flag f3;
  f3.name = "another";
  f3.shorthand = 'a';
  f3.target = &b;
  // A clash of shorthands costs the later flag only its letter, whereas a clash of names, as with
  // f2, gives back the earlier flag.
  EXPECT_EQ(flags.Add(std::move(f3))->shorthand, 0);
  EXPECT_EQ(flags.LookupShorthand('a'), first);
}

}  // namespace
}  // namespace corvan::cli
