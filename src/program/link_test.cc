#include "program/link.h"

#include <gtest/gtest.h>

namespace corvan::program::link {
namespace {

TEST(Check, Accepts) {
  for (const char* text : {
           "http://example.com",
           "https://example.com/runbooks/backup",
           "HTTPS://EXAMPLE.COM/",
           "hTtP://example.com",
           "http://example.com:8080/x",
           "http://[::1]:8080/",
           "http://[2001:db8::7]/",
           "https://user:pass@example.com/",
           "https://example.com/search?q=a+b&x=1#results",
           "http://example.com/?done=100%",
           "http://:8080",
           "http://example.com/a b",
           "http://example.com/#frag with \n inside",
       }) {
    EXPECT_TRUE(Check(text).Ok()) << text << ": " << Check(text).Failure().Text();
  }
}

TEST(Check, RejectsWhatIsNoAbsoluteWebLink) {
  for (const char* text : {
           "",
           "http:///path",
           "http:/example.com",
           "http:example.com",
           "mailto:ops@example.com",
           "ftp://example.com/file",
           "//example.com/path",
           "example.com/path",
           "http://user@",
           "http://user:pw@/path",
           "http://exa mple.com/",
           "http://example.com:80a/",
           "http://example.com:80:81/",
           "http://example.com/\n#x",
           "http://example.com/%zz",
           "://example.com",
           "http://[::1/",
       }) {
    auto s = Check(text);
    ASSERT_FALSE(s.Ok()) << text;
    EXPECT_TRUE(s.Failure().Text().ends_with(": want an absolute http:// or https:// URL"))
        << s.Failure().Text();
  }
}

TEST(Check, MessageQuotesTheInput) {
  auto s = Check("ftp://x\t\"y\"");
  ASSERT_FALSE(s.Ok());
  EXPECT_EQ(s.Failure().Text(),
            R"(invalid url "ftp://x\t\"y\"": want an absolute http:// or https:// URL)");
}

TEST(Check, LengthLimit) {
  const std::string prefix = "https://example.com/";
  std::string exact = prefix + std::string(2048 - prefix.size(), 'a');
  EXPECT_TRUE(Check(exact).Ok());

  auto over = Check(exact + "a");
  ASSERT_FALSE(over.Ok());
  EXPECT_EQ(over.Failure().Text(), "url is 2049 bytes, over the 2048-byte limit");

  // Length is judged before form.
  auto junk = Check(std::string(3000, ' '));
  ASSERT_FALSE(junk.Ok());
  EXPECT_EQ(junk.Failure().Text(), "url is 3000 bytes, over the 2048-byte limit");
}

}  // namespace
}  // namespace corvan::program::link
