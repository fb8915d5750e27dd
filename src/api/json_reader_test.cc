/*
 * Checks how the first JSON value is taken from a body and how members are then looked up and read
 * by type. Parsing tests compare the value written back as compact text, or the full error
 * message. The member tests share one fixture object whose names differ in case or fold from
 * non-ASCII letters.
 */
#include "api/json_reader.h"

#include <gtest/gtest.h>

namespace corvan::api::json {
namespace {

// The lone byte 0xE9 is not UTF-8 and reads as U+FFFD, the bytes EF BF BD. The escaped surrogate
// pair becomes one four-byte character.
TEST(ReadFirst, TakesTheFirstValueOnly) {
  const struct {
    std::string body;
    std::string want;
  } cases[] = {
      {R"({"id":"a"})", R"({"id":"a"})"},
      {" \t\r\n{\"id\":\"a\"} trailing text", R"({"id":"a"})"},
      {R"({"a":1}{"b":2})", R"({"a":1})"},
      {"[1,2]]]", "[1,2]"},
      {"null", "null"},
      {"null garbage \x01", "null"},
      {"\"s\"x", "\"s\""},
      {"123 456", "123"},
      {"true,", "true"},
      {"\"caf\xe9\"", "\"caf\xef\xbf\xbd\""},
      {"\"\\u00e9\\ud83d\\ude00\"", "\"\xc3\xa9\xf0\x9f\x98\x80\""},
  };
  for (const auto& c : cases) {
    auto v = ReadFirst(c.body);
    ASSERT_TRUE(v.Ok()) << c.body << ": " << v.Failure().Text();
    EXPECT_EQ(v.Value().dump(), c.want) << c.body;
  }
}

// Positions count bytes from 1, leading white space included: in {"a":1,} the closing brace is
// byte 8. Input that merely stops early gets the "unexpected end" text instead of a position.
TEST(ReadFirst, Fails) {
  const struct {
    std::string body;
    std::string want;
  } cases[] = {
      {"", "unexpected end of JSON input"},
      {"  \n", "unexpected end of JSON input"},
      {"{", "unexpected end of JSON input"},
      {R"({"id":"ab)", "unexpected end of JSON input"},
      {R"({"id":)", "unexpected end of JSON input"},
      {"[1,2", "unexpected end of JSON input"},
      {"tru", "unexpected end of JSON input"},
      {"x", "invalid character 'x' at byte 1 of JSON input"},
      {"  <html>", "invalid character '<' at byte 3 of JSON input"},
      {R"({"a":1,})", "invalid character '}' at byte 8 of JSON input"},
      {"{\"a\":\"\n\"}", "invalid character '\\n' at byte 7 of JSON input"},
      {"\xc3\xa9", "invalid character '\xc3\xa9' at byte 1 of JSON input"},
      {" \xef\xbb\xbf{}", "invalid character '\\ufeff' at byte 2 of JSON input"},
  };
  for (const auto& c : cases) {
    auto v = ReadFirst(c.body);
    ASSERT_FALSE(v.Ok()) << c.body;
    EXPECT_EQ(v.Failure().Text(), c.want) << c.body;
  }
}

TEST(ReadFirst, DepthIsBounded) {
  // nested(3) gives "[[[]]]". The limit itself must pass and one level more must fail, which pins
  // the boundary.
  auto nested = [](int depth) { return std::string(depth, '[') + std::string(depth, ']'); };
  EXPECT_TRUE(ReadFirst(nested(kMaxDepth)).Ok());
  auto deep = ReadFirst(nested(kMaxDepth + 1));
  ASSERT_FALSE(deep.Ok());
  EXPECT_EQ(deep.Failure().Text(), "JSON input nested deeper than 10000 levels");
  // A whole answer-sized body of openings ends cleanly too.
  EXPECT_FALSE(ReadFirst(std::string(1 << 20, '[')).Ok());
  // Fails at the second byte and not on depth, since an object's first member must start with a
  // quoted name.
  EXPECT_FALSE(ReadFirst(std::string(1 << 20, '{')).Ok());
}

class Members : public ::testing::Test {
 protected:
  nlohmann::json object_ = nlohmann::json::parse(R"({
    "id": "exact", "ID": "upper", "Name": "n", "\u212aey": "kelvin", "\u017fize": "long s",
    "n": 7, "flag": true, "nothing": null, "list": []
  })");
};

// "nam" and "names" make sure that a shared prefix is no match: both names must end together.
TEST_F(Members, MatchesExactlyThenIgnoringCase) {
  const struct {
    std::string name;
    const char* want;  // null for no member
  } cases[] = {
      {"id", "exact"},   {"ID", "upper"},    {"name", "n"},      {"NAME", "n"},
      {"key", "kelvin"}, {"KEY", "kelvin"},  {"size", "long s"}, {"missing", nullptr},
      {"nam", nullptr},  {"names", nullptr},
  };
  for (const auto& c : cases) {
    const nlohmann::json* m = Member(object_, c.name);
    if (c.want == nullptr) {
      EXPECT_EQ(m, nullptr) << c.name;
    } else {
      ASSERT_NE(m, nullptr) << c.name;
      EXPECT_EQ(*m, c.want) << c.name;
    }
  }
  EXPECT_EQ(Member(nlohmann::json::array(), "id"), nullptr);
}

TEST_F(Members, TypedReads) {
  std::string s = "unchanged";
  EXPECT_TRUE(ReadString(object_, "nothing", s).Ok());
  EXPECT_TRUE(ReadString(object_, "absent", s).Ok());
  // Neither a null nor an absent member may overwrite the caller's default.
  EXPECT_EQ(s, "unchanged");
  EXPECT_TRUE(ReadString(object_, "name", s).Ok());
  EXPECT_EQ(s, "n");

  bool b = false;
  EXPECT_TRUE(ReadBool(object_, "FLAG", b).Ok());
  EXPECT_TRUE(b);
}

TEST_F(Members, WrongTypesFail) {
  std::string s;
  bool b = false;
  // The reads run while this table is built. Sharing s and b is harmless, as a failed read returns
  // before it assigns.
  const struct {
    base::Status status;
    std::string want;
  } cases[] = {
      {ReadString(object_, "n", s), R"(cannot read number into "n" of type string)"},
      {ReadString(object_, "flag", s), R"(cannot read bool into "flag" of type string)"},
      {ReadString(object_, "list", s), R"(cannot read array into "list" of type string)"},
      {ReadBool(object_, "id", b), R"(cannot read string into "id" of type bool)"},
      {ReadBool(object_, "n", b), R"(cannot read number into "n" of type bool)"},
  };
  for (const auto& c : cases) {
    ASSERT_FALSE(c.status.Ok()) << c.want;
    EXPECT_EQ(c.status.Failure().Text(), c.want);
  }
}

}  // namespace
}  // namespace corvan::api::json
