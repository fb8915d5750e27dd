/*
 * Checks the exact bytes the writer produces, first for AppendString on its own, then for Writer
 * driven call by call, then for Value on whole trees, including a very deeply nested one. Expected
 * text is compared whole, so a stray comma, space or change of key order fails a test.
 */
#include "api/json_writer.h"

#include <gtest/gtest.h>

#include <cmath>

namespace corvan::api::json {
namespace {

std::string AsJsonString(std::string_view s) {
  std::string out;
  AppendString(out, s);
  return out;
}

TEST(AppendString, Escapes) {
  const struct {
    // A std::string keeps its length, so the input that begins with a NUL byte reaches
    // AppendString with all four bytes.
    std::string in;
    std::string want;
  } cases[] = {
      {"", R"("")"},
      {"plain text", R"("plain text")"},
      {"say \"hi\" \\ bye", R"("say \"hi\" \\ bye")"},
      {"\b\f\n\r\t", R"("\b\f\n\r\t")"},
      {std::string("\0\x01\x1f\x0b", 4), R"("\u0000\u0001\u001f\u000b")"},
      {"<a href='x'>&</a>", R"("\u003ca href='x'\u003e\u0026\u003c/a\u003e")"},
      {"/ \x7f ~", "\"/ \x7f ~\""},
      {"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80",
       "\"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80\""},
      {"a\xe2\x80\xa8z\xe2\x80\xa9", R"("a\u2028z\u2029")"},
      {"\xff", R"("\ufffd")"},
      {"a\xc3", R"("a\ufffd")"},
      {"\xe2\x82", R"("\ufffd\ufffd")"},
      {"\xc0\xaf", R"("\ufffd\ufffd")"},                      // overlong "/"
      {"\xed\xa0\x80", R"("\ufffd\ufffd\ufffd")"},            // a surrogate
      {"\xf4\x90\x80\x80", R"("\ufffd\ufffd\ufffd\ufffd")"},  // above U+10FFFF
      {"\x80x", R"("\ufffdx")"},
  };
  for (const auto& c : cases) EXPECT_EQ(AsJsonString(c.in), c.want) << c.in;
}

// Empty containers in the middle of an array show that closing one restores the comma, and the
// last number is the largest int64_t.
TEST(Writer, PlacesCommasAndColons) {
  Writer w;
  w.BeginObject()
      .Key("a")
      .Int(-12)
      .Key("b")
      .BeginArray()
      .Bool(true)
      .Bool(false)
      .Null()
      .BeginObject()
      .EndObject()
      .BeginArray()
      .EndArray()
      .EndArray()
      .Key("c")
      .BeginObject()
      .Key("d")
      .String("e")
      .EndObject()
      .Key("k<")
      .Int(9223372036854775807)
      .EndObject();
  EXPECT_EQ(w.Bytes(),
            R"({"a":-12,"b":[true,false,null,{},[]],"c":{"d":"e"},"k\u003c":9223372036854775807})");
}

TEST(Writer, ValueSortsKeysBytewiseAndEscapes) {
  // The library reads a list of pairs that each start with a string as an object, and other lists
  // as arrays. Under "a" the keys sort by their first bytes 0x42, 0x61 and 0xc3, so B comes before
  // a.
  nlohmann::json v = {
      {"z", 1},
      {"a", {{"\xc3\xa9", "x"}, {"B", "y"}, {"a", "<"}}},
      {"list", {1, -2, "three", nullptr, true, 2.5}},
      {"big", 18446744073709551615ULL},
  };
  Writer w;
  w.Value(v);
  EXPECT_EQ(
      w.Bytes(),
      "{\"a\":{\"B\":\"y\",\"a\":\"\\u003c\",\"\xc3\xa9\":\"x\"},\"big\":18446744073709551615,"
      "\"list\":[1,-2,\"three\",null,true,2.5],\"z\":1}");
}

TEST(Writer, ValueOddNumbersAndBinary) {
  const struct {
    nlohmann::json v;
    std::string want;
  } cases[] = {
      {nlohmann::json(std::nan("")), "null"},
      {nlohmann::json(INFINITY), "null"},
      {nlohmann::json(1e100), "1e+100"},
      {nlohmann::json::binary({1, 255}), "[1,255]"},
      {nlohmann::json(), "null"},
  };
  for (const auto& c : cases) {
    // A fresh writer for each case, as the text and the comma flag carry over from one value to
    // the next.
    Writer w;
    w.Value(c.v);
    EXPECT_EQ(w.Bytes(), c.want);
  }
}

TEST(Writer, ValueInsideAnObjectTakesItsPlace) {
  Writer w;
  w.BeginObject().Key("m").Value({{"x", {1, 2}}}).Key("n").Value("s").EndObject();
  EXPECT_EQ(w.Bytes(), R"({"m":{"x":[1,2]},"n":"s"})");
}

TEST(Writer, ValueOfDeepNestingDoesNotRecurse) {
  constexpr int kDepth = 200000;
  nlohmann::json v = nlohmann::json::array();
  nlohmann::json* inner = &v;
  // Starts at 1 because v is already the outermost array, which makes kDepth arrays in all, the
  // innermost empty.
  for (int i = 1; i < kDepth; ++i) {
    inner->push_back(nlohmann::json::array());
    inner = &(*inner)[0];
  }
  Writer w;
  w.Value(v);
  EXPECT_EQ(w.Bytes(), std::string(kDepth, '[') + std::string(kDepth, ']'));
}

}  // namespace
}  // namespace corvan::api::json
