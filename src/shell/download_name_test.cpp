/*
 * Checks the steps from a suggested name to a free path, with tables of input and expected output.
 * Nothing touches the disk: `unique_destination` asks a predicate whether a path exists, and the
 * tests answer from a set or with a constant.
 */
#include "shell/download_name.h"

#include <gtest/gtest.h>

#include <set>

namespace velmora {
namespace {

TEST(DownloadName, RestoresUtf8ThatWasReadAsLatin1) {
  struct Case {
    const char* suggested;
    const char* name;
  } cases[] = {
      {"\u00e8\u00ae\u00b2\u00e8\u00af\u0084.json", "讲评.json"},  // "è®²è¯„.json"
      {"讲评.json", "讲评.json"},                                  // already right
      {"caf\u00e9.json", "caf\u00e9.json"},                        // real Latin-1 stays
      {"review.json", "review.json"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(repair_suggested_name(c.suggested), c.name) << c.suggested;
}

TEST(DownloadName, KeepsTheNameInsideTheDownloadFolder) {
  // "../../.bashrc" first becomes ".._.._.bashrc" and then loses its leading dots. "..." loses
  // everything and falls back to "download".
  struct Case {
    const char* name;
    const char* safe;
  } cases[] = {
      {"讲评 2024.json", "讲评 2024.json"},
      {"../../.bashrc", "_.._.bashrc"},
      {"a/b\\c:d*e?f\"g<h>i|j", "a_b_c_d_e_f_g_h_i_j"},
      {"...", "download"},
      {"", "download"},
      {"name. ", "name"},
      {"line\nbreak", "line_break"},
  };
  for (const auto& c : cases) EXPECT_EQ(safe_file_name(c.name), c.safe) << c.name;
}

// A title of 100 Chinese characters is 300 bytes; a file system takes 255 a name.
TEST(DownloadName, ALongNameIsClippedAtAWholeCharacterAndKeepsItsExtension) {
  auto times = [](const std::string& s, int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out += s;
    return out;
  };
  // "讲" takes 3 bytes, so 66 of them are 198. In the second case "-" fills byte 199 and the next
  // character would cross 200, so it goes. The emoji starts after 199 letters and is dropped
  // whole. A stem of exactly 200 bytes is left alone.
  const std::pair<std::string, std::string> cases[] = {
      {times("讲", 100) + "-学生版.docx", times("讲", 66) + ".docx"},
      {times("讲", 66) + "-学生版.docx", times("讲", 66) + "-.docx"},
      {times("讲", 100) + ".json", times("讲", 66) + ".json"},
      {std::string(199, 'a') + "😀.pdf", std::string(199, 'a') + ".pdf"},
      {times("讲", 100), times("讲", 66)},
      {times("讲", 100) + "." + times("讲", 10), times("讲", 66)},  // no extension: clipped as one
      {std::string(200, 'a') + ".json", std::string(200, 'a') + ".json"},
  };
  for (const auto& [name, safe] : cases) {
    EXPECT_EQ(safe_file_name(name), safe) << name;
    EXPECT_LE(
        unique_destination("/d", safe_file_name(name), [](const auto&) { return false; }).filename().string().size(),
        255u);
  }
}

TEST(DownloadName, NeverOverwritesAFile) {
  // "讲评 (1).json" is taken as well, so the count must go on to 2; "notes" has no extension, so its
  // number goes at the end.
  std::set<std::filesystem::path> existing{"/d/讲评.json", "/d/讲评 (1).json", "/d/notes"};
  auto exists = [&](const std::filesystem::path& p) { return existing.count(p) > 0; };
  EXPECT_EQ(unique_destination("/d", "讲评.json", exists), "/d/讲评 (2).json");
  EXPECT_EQ(unique_destination("/d", "notes", exists), "/d/notes (1)");
  EXPECT_EQ(unique_destination("/d", "new.json", exists), "/d/new.json");
}

}  // namespace
}  // namespace velmora
