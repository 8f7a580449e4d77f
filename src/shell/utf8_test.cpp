#include "shell/utf8.h"

#include <gtest/gtest.h>

#include <vector>

namespace velmora {
namespace {

TEST(Utf8, AcceptsWellFormedTextOnly) {
  struct Case {
    std::string_view bytes;
    bool ok;
    const char* why;
  } cases[] = {
      {"", true, "empty"},
      {"abc", true, "ASCII"},
      {std::string_view("a\0b", 3), true, "NUL is a character"},
      {"\x7F", true, "last one-byte"},
      {"\xC2\x80", true, "first two-byte"},
      {"\xDF\xBF", true, "last two-byte"},
      {"\xE0\xA0\x80", true, "first three-byte"},
      {"讲评", true, "CJK"},
      {"\xED\x9F\xBF", true, "just below the surrogates"},
      {"\xEE\x80\x80", true, "just above the surrogates"},
      {"\xEF\xBF\xBF", true, "U+FFFF"},
      {"\xF0\x90\x80\x80", true, "first four-byte"},
      {"\xF0\x9F\x98\x80", true, "emoji"},
      {"\xF4\x8F\xBF\xBF", true, "U+10FFFF"},
      {"\x80", false, "stray continuation"},
      {"\xBF", false, "stray continuation"},
      {"\xC0\xAF", false, "overlong /"},
      {"\xC1\xBF", false, "overlong two-byte"},
      {"\xE0\x80\xAF", false, "overlong three-byte"},
      {"\xE0\x9F\xBF", false, "overlong three-byte, top"},
      {"\xF0\x80\x80\xAF", false, "overlong four-byte"},
      {"\xF0\x8F\xBF\xBF", false, "overlong four-byte, top"},
      {"\xED\xA0\x80", false, "first surrogate"},
      {"\xED\xBF\xBF", false, "last surrogate"},
      {"\xED\xA0\xBD\xED\xB8\x80", false, "surrogate pair (CESU-8)"},
      {"\xF4\x90\x80\x80", false, "U+110000"},
      {"\xF5\x80\x80\x80", false, "F5 lead"},
      {"\xF8\x88\x80\x80\x80", false, "five-byte form"},
      {"\xFE", false, "FE"},
      {"\xFF", false, "FF"},
      {"\xC2", false, "cut after the lead"},
      {"\xE8\xAE", false, "cut three-byte"},
      {"\xF0\x9F\x98", false, "cut four-byte"},
      {"a\xE8\xAE"
       "b",
       false, "cut in the middle"},
      {"\xE8"
       "a\xB2",
       false, "ASCII inside a sequence"},
      {"\xC2\xC2\x80", false, "lead where a continuation belongs"},
  };
  for (const Case& c : cases) EXPECT_EQ(is_utf8(c.bytes), c.ok) << c.why;
}

TEST(Utf8, SequenceLengthsAtEachStart) {
  const std::string_view s = "a\xC2\x80\xE8\xAE\xB2\xF0\x9F\x98\x80\xFF";
  std::vector<std::size_t> lengths;
  // Steps by one byte, not by sequence length, so continuation bytes are asked about too: E8 at
  // offset 3 gives 3, then AE and B2 at 4 and 5 give 0.
  for (std::size_t i = 0; i < s.size(); ++i) lengths.push_back(utf8_sequence(s, i));
  EXPECT_EQ(lengths, (std::vector<std::size_t>{1, 2, 0, 3, 0, 0, 4, 0, 0, 0, 0}));
}

TEST(Utf8, RepairsEachBadByteAndKeepsTheRest) {
  struct Case {
    std::string_view in, out;
  } cases[] = {
      {"", ""},
      {"讲评 review", "讲评 review"},
      {"a\xFF"
       "b讲",
       "a\xEF\xBF\xBD"
       "b讲"},
      {"\xE8\xAE", "\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"\xC0\xAF.json", "\xEF\xBF\xBD\xEF\xBF\xBD.json"},
      {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"\xE8"
       "a",
       "\xEF\xBF\xBD"
       "a"},
  };
  for (const Case& c : cases) EXPECT_EQ(lossy_utf8(c.in), c.out) << c.in;
}

}  // namespace
}  // namespace velmora
