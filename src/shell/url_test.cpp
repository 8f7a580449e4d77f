#include "shell/url.h"

#include <gtest/gtest.h>

namespace velmora {
namespace {

TEST(PercentDecode, DecodesEscapesAndKeepsMalformedOnes) {
  struct Case {
    const char* in;
    std::string out;
  } cases[] = {
      {"/a%20b", "/a b"},
      {"%E8%AE%B2", "讲"},
      {"%2f%2F", "//"},
      {"%", "%"},
      {"%z", "%z"},
      {"%zz", "%zz"},
      {"%4", "%4"},
      {"%%41", "%A"},
      {"%00", std::string(1, '\0')},
      {"a%C0%AFb",
       "a\xC0\xAF"
       "b"},
      {"+", "+"},
  };
  for (const auto& c : cases) EXPECT_EQ(percent_decode(c.in), c.out) << c.in;
}

TEST(PrintablePath, EscapesControlBytesAndIllFormedUtf8) {
  EXPECT_EQ(printable_path("/a\x01\xC0\xAF讲"), "/a%01%C0%AF讲");
  EXPECT_EQ(printable_path("/\x7F\xE8\xAE/评\xF4\x90\x80\x80"), "/%7F%E8%AE/评%F4%90%80%80");
}

TEST(ParseUri, SplitsThePartsTheShellUses) {
  Uri uri;
  ASSERT_TRUE(parse_uri("VELMORA://App/api/x%20y?q=1#frag", &uri));
  EXPECT_EQ(uri.scheme, "velmora");
  EXPECT_EQ(uri.host, "app");
  EXPECT_EQ(uri.path, "/api/x%20y");
  EXPECT_EQ(uri.query, "q=1");
  // Reuses the filled uri, so "/" must replace the earlier path.
  ASSERT_TRUE(parse_uri("velmora://app", &uri));
  EXPECT_EQ(uri.path, "/");
  EXPECT_FALSE(parse_uri("mailto:x@y", &uri));
  EXPECT_FALSE(parse_uri("/relative", &uri));
}

}  // namespace
}  // namespace velmora
