/*
 * Checks the steps of naming a download against literal inputs and results. A set of paths stands
 * in for the disk, so the tests touch no real file.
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
      {"讲评.json", "讲评.json"},                                   // already right
      {"caf\u00e9.json", "caf\u00e9.json"},                        // real Latin-1 stays
      {"review.json", "review.json"},
      {"", ""},
  };
  // The input is printed on failure, since the loop would otherwise not tell which case broke.
  for (const auto& c : cases) EXPECT_EQ(repair_suggested_name(c.suggested), c.name) << c.suggested;
}

// Separators are replaced before leading dots are dropped: "../../.bashrc" first becomes
// ".._.._.bashrc", then "_.._.bashrc".
TEST(DownloadName, KeepsTheNameInsideTheDownloadFolder) {
  struct Case {
    const char* name;
    const char* safe;
  } cases[] = {
      {"讲评 2024.json", "讲评 2024.json"}, {"../../.bashrc", "_.._.bashrc"}, {"a/b\\c:d*e?f\"g<h>i|j", "a_b_c_d_e_f_g_h_i_j"},
      {"...", "download"},                {"", "download"},             {"name. ", "name"},
      {"line\nbreak", "line_break"},
  };
  for (const auto& c : cases) EXPECT_EQ(safe_file_name(c.name), c.safe) << c.name;
}

TEST(DownloadName, NeverOverwritesAFile) {
  // The plain name and number 1 are both taken, which forces the count on to 2; "notes" has no
  // extension, so its number goes last.
  std::set<std::filesystem::path> existing{"/d/讲评.json", "/d/讲评 (1).json", "/d/notes"};
  auto exists = [&](const std::filesystem::path& p) { return existing.count(p) > 0; };
  EXPECT_EQ(unique_destination("/d", "讲评.json", exists), "/d/讲评 (2).json");
  EXPECT_EQ(unique_destination("/d", "notes", exists), "/d/notes (1)");
  EXPECT_EQ(unique_destination("/d", "new.json", exists), "/d/new.json");
}

}  // namespace
}  // namespace velmora
