#pragma once
// The interface's files stored inside the program, Brotli-compressed, served under the private origin.

#include <cstddef>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "shell/result.h"

namespace velmora {

/// One stored file, as the asset packer writes it.
struct PackedAsset {
  const char* path;           ///< absolute: "/index.html"
  const unsigned char* data;  ///< Brotli stream
  std::size_t size;           ///< bytes of `data`
  std::size_t raw_size;       ///< bytes once decompressed
};

/// The table linked into `velmora` (generated from the built interface).
std::span<const PackedAsset> packed_assets();

struct Asset {
  std::string path;          ///< the table entry that answered
  std::string content_type;  ///< MIME type of its file type
  /// Decompressed content, shared with the table: it stays valid as long as anyone holds it.
  std::shared_ptr<const std::string> bytes;
};

/// MIME type for a file name's extension (ASCII case ignored); "application/octet-stream" if unknown.
std::string_view content_type_for(std::string_view path);

/// Decompresses each file on its first request and keeps it, so that a page loaded again costs
/// no decoding and an answer is never copied. Not thread-safe: the shell serves on its UI thread.
class AssetTable {
 public:
  explicit AssetTable(std::span<const PackedAsset> assets) : assets_(assets), decoded_(assets.size()) {}

  /// The stored entry with exactly this key, or nullptr.
  const PackedAsset* find(std::string_view key) const;

  /// Decompresses one entry; fails only on a corrupt stream.
  static Result<std::string> decompress(const PackedAsset& asset);

  /// Answers a request path: one trailing "/" dropped, escapes decoded, "" = "index.html"; then the
  /// path, path + ".html", path + "/index.html", "/index.html". Fails with "asset not found: {path}".
  Result<Asset> serve(std::string_view request_path) const;

 private:
  std::span<const PackedAsset> assets_;
  mutable std::vector<std::shared_ptr<const std::string>> decoded_;
};

}  // namespace velmora
