/*
 * Exercises lookup, fallback, decoding and caching on a small table, then looks into the table
 * linked into the program. The fixture compresses its files with the packer itself and points the
 * entries at its own strings, so a test may alter `table_` before it builds an AssetTable, which
 * only views it. Expected bytes come from `sources_`, in the order of the `add` calls: 0 is the
 * start page, 2 the logo.
 */
#include "shell/asset_table.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "shell/asset_packer.h"

namespace velmora {
namespace {

// A small table in the packer's own format, with the shapes the fallbacks care about.
class AssetTableTest : public ::testing::Test {
 protected:
  void SetUp() override {
    add("/index.html", "<!doctype html><title>start</title>");
    add("/assets/index-DQQhcs7Z.css", "body{margin:0}");
    // The length is given because the bytes hold NULs, at which a plain C string would end; 18 is
    // the 17 characters written plus the literal's closing NUL.
    add("/brand/logo.png", std::string("\x89PNG\r\n\x1a\n\0\0\0binary", 18));
    add("/docs.html", "docs page");
    add("/guide/index.html", "guide page");
    add("/fonts/a b.ttf", "font with a blank");
    add("/讲评.json", "chinese name");
  }

  void add(std::string key, std::string bytes) {
    sources_.push_back(bytes);
    packed_.push_back(*packer::compress(bytes, 5));
    keys_.push_back(std::move(key));
    // Rebuilt from the start on each call: a growing vector moves its strings, and a short string
    // keeps its characters inside itself, so pointers taken earlier may no longer hold.
    table_.clear();
    for (std::size_t i = 0; i < keys_.size(); ++i)
      table_.push_back({keys_[i].c_str(), reinterpret_cast<const unsigned char*>(packed_[i].data()), packed_[i].size(),
                        sources_[i].size()});
  }

  // Index i names the same file in all three; `table_` points into `keys_` and `packed_`, so they
  // must not change after the last `add`.
  std::vector<std::string> keys_, sources_, packed_;
  std::vector<PackedAsset> table_;
};

TEST_F(AssetTableTest, ServesEachPathByTheFallbackRules) {
  const AssetTable assets(table_);
  // "/guide/" loses its slash, misses "/guide" and "/guide.html" and is answered by
  // "/guide/index.html". "/reviews/5" misses all three keys and gets the start page. Escapes are
  // decoded before the lookup, so "%2F" matches a "/" in a key.
  struct Case {
    const char* request;
    const char* answered_by;
  } cases[] = {
      {"", "/index.html"},
      {"/", "/index.html"},
      {"/index", "/index.html"},
      {"/index.html", "/index.html"},
      {"/reviews/5", "/index.html"},
      {"/reviews/5/", "/index.html"},
      {"/assets/index-DQQhcs7Z.css", "/assets/index-DQQhcs7Z.css"},
      {"/brand/logo.png/", "/brand/logo.png"},
      {"/brand/logo.png//", "/index.html"},  // only one trailing "/" is dropped
      {"/docs", "/docs.html"},
      {"/guide", "/guide/index.html"},
      {"/guide/", "/guide/index.html"},
      {"/fonts/a%20b.ttf", "/fonts/a b.ttf"},
      {"/%E8%AE%B2%E8%AF%84.json", "/讲评.json"},
      {"/assets%2Findex-DQQhcs7Z.css", "/assets/index-DQQhcs7Z.css"},
      {"assets/index-DQQhcs7Z.css", "/assets/index-DQQhcs7Z.css"},
  };
  for (const auto& c : cases) {
    auto asset = assets.serve(c.request);
    ASSERT_TRUE(asset.ok()) << c.request << ": " << asset.message();
    EXPECT_EQ(asset->path, c.answered_by) << c.request;
  }
}

TEST_F(AssetTableTest, MalformedEscapesNeverReachOutsideTheTable) {
  const AssetTable assets(table_);
  // Paths are only compared with the table's keys, and no file is opened, so "/%2e%2e/…" is just a
  // key that does not exist. The stylesheet's name followed by "%00" must get the start page too:
  // a comparison that stopped at a NUL would answer the stylesheet.
  for (const char* request : {"%", "/%", "/%z", "/%zz", "/%00", "/index.html%00", "/assets/index-DQQhcs7Z.css%00",
                              "/%C0%AF", "/%C0%AE%C0%AE/etc/passwd", "/%2e%2e/%2e%2e/etc/passwd", "/..%2F..%2Fetc",
                              "/%F0%9F", "/%ED%A0%80", "/%%41", "/%4"}) {
    auto asset = assets.serve(request);
    ASSERT_TRUE(asset.ok()) << request;
    EXPECT_EQ(asset->path, "/index.html") << request;
  }
}

TEST_F(AssetTableTest, AnswersTheDecompressedBytesWithTheirContentType) {
  const AssetTable assets(table_);
  auto css = assets.serve("/assets/index-DQQhcs7Z.css");
  ASSERT_TRUE(css.ok());
  EXPECT_EQ(*css->bytes, "body{margin:0}");
  EXPECT_EQ(css->content_type, "text/css");
  auto logo = assets.serve("/brand/logo.png");
  ASSERT_TRUE(logo.ok());
  EXPECT_EQ(*logo->bytes, sources_[2]);
  EXPECT_EQ(logo->content_type, "image/png");
}

TEST_F(AssetTableTest, DecodesAFileOnceAndAnswersItsOwnBytesAfter) {
  const AssetTable assets(table_);
  auto first = assets.serve("/reviews/5");
  auto second = assets.serve("/index.html");
  ASSERT_TRUE(first.ok() && second.ok());
  // Equal pointers, not just equal text: the kept bytes belong to the entry, so a fallback and a
  // direct request share them.
  EXPECT_EQ(first->bytes.get(), second->bytes.get());
  EXPECT_EQ(*second->bytes, sources_[0]);
}

TEST_F(AssetTableTest, FailsWithTheRequestedPathWhenNothingMatches) {
  table_.erase(table_.begin());  // no start page: no fallback either
  const AssetTable assets(table_);
  // The message carries the path as normalized, not as requested: "/" reads "/index.html" and
  // "/a%00b/" has lost its last slash. Bytes that are no UTF-8 appear as escapes, while
  // "%E8%AE%B2" appears as its character.
  struct Case {
    const char* request;
    const char* message;
  } cases[] = {
      {"/reviews/5", "asset not found: /reviews/5"}, {"/", "asset not found: /index.html"},
      {"/a%00b/", "asset not found: /a%00b"},        {"/%C0%AF", "asset not found: /%C0%AF"},
      {"/%E8%AE%B2", "asset not found: /讲"},
  };
  for (const auto& c : cases) {
    auto asset = assets.serve(c.request);
    ASSERT_FALSE(asset.ok()) << c.request;
    EXPECT_EQ(asset.message(), c.message);
    EXPECT_EQ(asset.error().code, ErrorCode::not_found);
  }
}

TEST_F(AssetTableTest, ACorruptStreamIsAnErrorNotACrash) {
  const unsigned char junk[] = {0x01, 0x02, 0x03, 0x04};
  // The key matches "/", so the request gets past the lookup and fails in decoding; 100 is only
  // the size the entry claims.
  const PackedAsset bad{"/index.html", junk, sizeof junk, 100};
  const AssetTable assets(std::span<const PackedAsset>(&bad, 1));
  auto asset = assets.serve("/");
  ASSERT_FALSE(asset.ok());
  EXPECT_EQ(asset.message(), "stored file /index.html is corrupt");
}

// "/a/b.CSS" needs the lower-casing. "/README" and "/dir.d/file" get the default type because
// their last segment has no dot.
TEST(ContentType, FollowsTheFileType) {
  struct Case {
    const char* path;
    const char* type;
  } cases[] = {
      {"/index.html", "text/html"},
      {"/assets/index-CyKXGJA8.js", "text/javascript"},
      {"/a/b.CSS", "text/css"},
      {"/brand/logo.png", "image/png"},
      {"/fonts/x.ttf", "font/ttf"},
      {"/f.woff2", "font/woff2"},
      {"/data.json", "application/json"},
      {"/i.svg", "image/svg+xml"},
      {"/README", "application/octet-stream"},
      {"/dir.d/file", "application/octet-stream"},
  };
  for (const auto& c : cases) EXPECT_EQ(content_type_for(c.path), c.type) << c.path;
}

TEST(PackedAssets, HoldTheTenFilesOfTheBuiltInterface) {
  const AssetTable assets(packed_assets());
  const char* keys[] = {"/index.html",
                        "/assets/index-CyKXGJA8.js",
                        "/assets/core-DV6XEvTN.js",
                        "/assets/index-DQQhcs7Z.css",
                        "/brand/logo.png",
                        "/brand/CrimsonText-Regular-5.ttf",
                        "/fonts/LiberationSerif-Regular.ttf",
                        "/fonts/LiberationSerif-Bold.ttf",
                        "/fonts/LiberationSerif-Italic.ttf",
                        "/fonts/LiberationSerif-BoldItalic.ttf"};
  // Equal counts, together with each of these distinct keys being found below, leave no room for a
  // further entry.
  EXPECT_EQ(packed_assets().size(), std::size(keys));
  for (const char* key : keys) {
    const PackedAsset* a = assets.find(key);
    ASSERT_NE(a, nullptr) << key;
    auto bytes = AssetTable::decompress(*a);
    ASSERT_TRUE(bytes.ok()) << key;
    EXPECT_EQ(bytes->size(), a->raw_size);
  }
  auto start = assets.serve("/reviews/5");
  ASSERT_TRUE(start.ok());
  // The fallback must deliver the real start page, and one built without this text fails here.
  EXPECT_NE(start->bytes->find("lumora-desktop-guard"), std::string::npos);
}

}  // namespace
}  // namespace velmora
