#include "base/quote.h"

#include <gtest/gtest.h>

namespace corvan::base::text {
namespace {

struct QuoteCase {
  std::string in;
  std::string want;
};

TEST(Quote, EscapesWhatIsNotPrintable) {
  const QuoteCase cases[] = {
      {"", R"("")"},
      {"abc xyz", R"("abc xyz")"},
      {"say \"hi\"", R"("say \"hi\"")"},
      {"a\\b", R"("a\\b")"},
      {"it's", R"("it's")"},
      {"\a\b\f\n\r\t\v", R"("\a\b\f\n\r\t\v")"},
      {std::string("\0", 1), R"("\x00")"},
      {"\x1b[0m", R"("\x1b[0m")"},
      {"\x7f", R"("\x7f")"},
      // Printable non-ASCII stays as it is, the replacement character included.
      {"café 日本 😀 \xef\xbf\xbd", "\"café 日本 😀 \xef\xbf\xbd\""},
      // C1 controls and unprintable characters above ASCII use \u or \U.
      {"\xc2\x85", R"("\u0085")"},
      {"a\xc2\xa0z", R"("a\u00a0z")"},
      {"\xc2\xad", R"("\u00ad")"},
      {"\xe2\x80\x8b", R"("\u200b")"},
      {"\xe2\x80\xa8\xe2\x80\xa9", R"("\u2028\u2029")"},
      {"\xe3\x80\x80", R"("\u3000")"},
      {"\xef\xbb\xbfkey", R"("\ufeffkey")"},
      {"\xee\x80\x80", R"("\ue000")"},
      {"\xef\xb7\x90", R"("\ufdd0")"},
      {"\xef\xbf\xbe", R"("\ufffe")"},
      {"\xf3\xa0\x80\x81", R"("\U000e0001")"},
      {"\xf4\x8f\xbf\xbf", R"("\U0010ffff")"},
      // Each byte outside a well-formed sequence is shown on its own.
      {"a\xff"
       "b",
       R"("a\xffb")"},
      {"\xe2\x82", R"("\xe2\x82")"},
      {"\xc0\xaf", R"("\xc0\xaf")"},
      {"\xed\xa0\x80", R"("\xed\xa0\x80")"},
      {"\xf4\x90\x80\x80", R"("\xf4\x90\x80\x80")"},
      {"\x80x", R"("\x80x")"},
  };
  for (const auto& c : cases) EXPECT_EQ(Quote(c.in), c.want) << c.want;
}

TEST(EscapeRemote, DefusesTerminalControlsAndKeepsText) {
  const QuoteCase cases[] = {
      // Passes unchanged: nothing is added around the text, backslashes stay single.
      {"", ""},
      {"event 42 accepted", "event 42 accepted"},
      {R"(C:\path\n "q")", R"(C:\path\n "q")"},
      {"café naïve Ångström", "café naïve Ångström"},
      {"日本語の通知", "日本語の通知"},
      {"ok 😀👍🏽", "ok 😀👍🏽"},
      {"\xef\xbf\xbd\xc2\xa0\xe2\x80\x8b",
       "\xef\xbf\xbd\xc2\xa0"
       R"(\u200b)"},
      // The joiners that Persian and Indic text and emoji sequences need.
      {"\xd9\x85\xe2\x80\x8c\xd9\x8a", "\xd9\x85\xe2\x80\x8c\xd9\x8a"},
      {"\xf0\x9f\x91\xa9\xe2\x80\x8d\xf0\x9f\x92\xbb",
       "\xf0\x9f\x91\xa9\xe2\x80\x8d\xf0\x9f\x92\xbb"},
      // Tab, line feed and carriage return by name.
      {"a\tb\nc\rd", R"(a\tb\nc\rd)"},
      {"server returned 400\rsent", R"(server returned 400\rsent)"},
      // Other C0 controls and DEL in hex.
      {std::string("\0", 1), R"(\x00)"},
      {"\x1b]0;title\x07", R"(\x1b]0;title\x07)"},
      {"\x1b[2J", R"(\x1b[2J)"},
      {"\a\b\f\v\x1f\x7f", R"(\x07\x08\x0c\x0b\x1f\x7f)"},
      // C1 controls.
      {"\xc2\x80\xc2\x85\xc2\x9b"
       "2J\xc2\x9f",
       R"(\u0080\u0085\u009b2J\u009f)"},
      // Every format character and separator that hides or reorders text (Cf, Zl, Zp).
      {"\xe2\x80\xa8\xe2\x80\xa9", R"(\u2028\u2029)"},
      {"\xe2\x80\x8e\xe2\x80\x8f", R"(\u200e\u200f)"},
      {"a\xe2\x80\xaa\xe2\x80\xae"
       "b",
       R"(a\u202a\u202eb)"},
      {"\xe2\x81\xa6\xe2\x81\xa9", R"(\u2066\u2069)"},
      {"\xd8\x9c", R"(\u061c)"},
      {"\xef\xbb\xbfid", R"(\ufeffid)"},
      {"\xc2\xad\xe2\x81\xa0", R"(\u00ad\u2060)"},
      // A joiner, a space and an unassigned code point stay; U+206A is a format character.
      {"\xe2\x80\x8d\xe2\x80\xaf\xe2\x81\xa5\xe2\x81\xaa",
       "\xe2\x80\x8d\xe2\x80\xaf\xe2\x81\xa5"
       R"(\u206a)"},
      {"\xf3\xa0\x80\x81\xf3\xa0\x81\x81", R"(\U000e0001\U000e0041)"},
      {"\xf0\x91\x82\xbd", R"(\U000110bd)"},
      // Each byte outside a well-formed sequence in hex, a lone 0x9b included.
      {"host\x9b"
       "2J",
       R"(host\x9b2J)"},
      {"a\xff"
       "b",
       R"(a\xffb)"},
      {"\xe2\x82", R"(\xe2\x82)"},
      {"\xc0\xaf", R"(\xc0\xaf)"},
      {"\xed\xa0\x80", R"(\xed\xa0\x80)"},
  };
  for (const auto& c : cases) EXPECT_EQ(EscapeRemote(c.in), c.want) << c.want;
}

TEST(HideSecret, HidesEachOccurrenceOfASecretOfSixBytesOrMore) {
  struct Case {
    std::string text;
    std::string secret;
    std::string want;
  };
  for (const Case& c : {
           Case{"invalid token tok3n-abc", "tok3n-abc", "invalid token ***"},
           Case{"tok3n-abc/tok3n-abctok3n-abc", "tok3n-abc", "***/******"},
           Case{"nothing echoed", "tok3n-abc", "nothing echoed"},
           Case{"token 12345 short", "12345", "token 12345 short"},
           Case{"exactly 123456", "123456", "exactly ***"},
           Case{"empty secret", "", "empty secret"},
           Case{"TOK3N-ABC differs in case", "tok3n-abc", "TOK3N-ABC differs in case"},
           Case{R"(token "abc\"def\\x" refused)", R"(abc"def\x)", R"(token "***" refused)"},
           Case{"/echo/abc%22def?t=abc%22Def", R"(abc"def)", "/echo/***?t=abc%22Def"},
           Case{"?t=tok3n%2dabc&u=tok3n%2Dabc", "tok3n-abc", "?t=***&u=***"},
           Case{"tok3n%2", "tok3n-", "tok3n%2"},
           Case{"ctl tok\\x01en-x",
                "tok\x01"
                "en-x",
                "ctl ***"},
       }) {
    EXPECT_EQ(HideSecret(c.text, c.secret), c.want) << c.text;
  }
}

TEST(QuoteChar, SingleQuotesAndSameEscapes) {
  const struct {
    char32_t in;
    std::string want;
  } cases[] = {
      {U'n', "'n'"},
      {U'\'', R"('\'')"},
      {U'"', R"('"')"},
      {U'\\', R"('\\')"},
      {U'\n', R"('\n')"},
      {0, R"('\x00')"},
      {0x7F, R"('\x7f')"},
      {0x85, R"('\u0085')"},
      {U'é', "'é'"},
      {0x2028, R"('\u2028')"},
      {0xE0001, R"('\U000e0001')"},
      // Values that are no character show as the replacement character.
      {0xD800, "'\xef\xbf\xbd'"},
      {0x110000, "'\xef\xbf\xbd'"},
  };
  for (const auto& c : cases) EXPECT_EQ(QuoteChar(c.in), c.want) << c.want;
}

}  // namespace
}  // namespace corvan::base::text
