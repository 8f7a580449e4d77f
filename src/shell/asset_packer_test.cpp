/*
 * Checks the packer against a small interface folder on disk and against the real Brotli decoder.
 * Each fixture test starts from two files that match `keys_`; the tests that expect a failure
 * change the folder or point beside it, not the list, and compare the whole error text. The
 * compression test needs no folder and stands outside the fixture.
 */
#include "shell/asset_packer.h"

#include <brotli/decode.h>
#include <gtest/gtest.h>

#include <fstream>

namespace velmora::packer {
namespace {
namespace fs = std::filesystem;

class AssetPackerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dist_ = fs::temp_directory_path() /
            ("velmora-packer-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "-" +
             ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // An aborted run leaves its folder behind, and a stale file in it would be reported as not in
    // the asset table.
    fs::remove_all(dist_);
    write("index.html", "<html>");
    write("assets/app.js", "console.log(1)");
  }
  void TearDown() override { fs::remove_all(dist_); }

  void write(const std::string& rel, const std::string& bytes) {
    fs::create_directories((dist_ / rel).parent_path());
    std::ofstream(dist_ / rel, std::ios::binary) << bytes;
  }

  fs::path dist_;
  std::vector<std::string> keys_{"/index.html", "/assets/app.js"};
};

TEST_F(AssetPackerTest, ReadsExactlyTheListedFiles) {
  auto files = read_dist(dist_, keys_);
  ASSERT_TRUE(files.ok()) << files.message();
  ASSERT_EQ(files->size(), 2u);
  EXPECT_EQ((*files)[1].key, "/assets/app.js");
  EXPECT_EQ((*files)[1].bytes, "console.log(1)");
}

TEST_F(AssetPackerTest, NamesEveryMissingAndEveryUnlistedFile) {
  fs::remove(dist_ / "assets/app.js");
  write("assets/lazy-chunk.js", "x");
  write("stray.txt", "y");
  auto files = read_dist(dist_, keys_);
  ASSERT_FALSE(files.ok());
  // Missing files come first, then the unlisted ones; one call reports both kinds.
  EXPECT_EQ(files.message(), "the built interface in " + dist_.string() +
                                 " does not match the asset table:\n  missing: /assets/app.js"
                                 "\n  not in the asset table: /assets/lazy-chunk.js"
                                 "\n  not in the asset table: /stray.txt");
}

TEST_F(AssetPackerTest, RefusesAMissingFolder) {
  auto files = read_dist(dist_ / "nothing", keys_);
  ASSERT_FALSE(files.ok());
  EXPECT_EQ(files.message(), "the built interface is missing: " + (dist_ / "nothing").string() +
                                 " is not a folder (run `npm run build` first)");
}

TEST(AssetPackerCompress, RoundTripsThroughTheDecoder) {
  std::string bytes;
  // 7919 and 251 share no factor, so the bytes run through all values from 0 to 250 (0, 138, 25,
  // …) before they repeat.
  for (int i = 0; i < 100000; ++i) bytes.push_back(static_cast<char>((i * 7919) % 251));
  auto packed = compress(bytes, 11);
  ASSERT_TRUE(packed.ok());
  std::string out(bytes.size(), '\0');
  // Holds the room in `out` before the call and the number of bytes written after it.
  std::size_t size = out.size();
  ASSERT_EQ(BrotliDecoderDecompress(packed->size(), reinterpret_cast<const uint8_t*>(packed->data()), &size,
                                    reinterpret_cast<uint8_t*>(out.data())),
            BROTLI_DECODER_RESULT_SUCCESS);
  EXPECT_EQ(out, bytes);
}

}  // namespace
}  // namespace velmora::packer
