/*
 * Turns a request path into the decompressed content of one table entry. `serve` normalizes the
 * path, tries keys from the exact one to the start page with `find`, and decompresses the entry
 * unless an earlier request left its bytes in `decoded_`. The content type follows the key that
 * answered, not the requested path, so "/reviews/5" answered by the start page is text/html.
 */
#include "shell/asset_table.h"

#include <brotli/decode.h>

#include <array>
#include <cctype>
#include <utility>

#include "shell/url.h"

namespace velmora {

std::string_view content_type_for(std::string_view path) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 17> kTypes{{
      {"html", "text/html"},
      {"htm", "text/html"},
      {"js", "text/javascript"},
      {"mjs", "text/javascript"},
      {"css", "text/css"},
      {"json", "application/json"},
      {"png", "image/png"},
      {"jpg", "image/jpeg"},
      {"jpeg", "image/jpeg"},
      {"svg", "image/svg+xml"},
      {"ico", "image/x-icon"},
      {"webp", "image/webp"},
      {"ttf", "font/ttf"},
      {"otf", "font/otf"},
      {"woff", "font/woff"},
      {"woff2", "font/woff2"},
      {"txt", "text/plain"},
  }};
  const auto slash = path.rfind('/');
  // Only the last segment counts: in "/dir.d/file" the dot belongs to the folder.
  const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  const auto dot = name.rfind('.');
  if (dot == std::string_view::npos) return "application/octet-stream";
  std::string ext(name.substr(dot + 1));
  for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  for (const auto& [e, type] : kTypes)
    if (e == ext) return type;
  return "application/octet-stream";
}

const PackedAsset* AssetTable::find(std::string_view key) const {
  for (const PackedAsset& a : assets_)
    if (key == a.path) return &a;
  return nullptr;
}

Result<std::string> AssetTable::decompress(const PackedAsset& asset) {
  std::string out(asset.raw_size, '\0');
  std::size_t size = out.size();
  const auto status =
      BrotliDecoderDecompress(asset.size, asset.data, &size, reinterpret_cast<std::uint8_t*>(out.data()));
  // A stream that holds less than `raw_size` still decodes with success, so the length is compared
  // too; one that holds more fails for lack of room.
  if (status != BROTLI_DECODER_RESULT_SUCCESS || size != asset.raw_size)
    return fail("stored file " + std::string(asset.path) + " is corrupt");
  return out;
}

Result<Asset> AssetTable::serve(std::string_view request_path) const {
  // Dropped before decoding, so a final "%2F" is kept; "/" becomes empty and then "index.html".
  if (!request_path.empty() && request_path.back() == '/') request_path.remove_suffix(1);
  std::string path = percent_decode(request_path);
  if (path.empty()) path = "index.html";
  // Keys are absolute; a relative request names the same file.
  if (path.front() != '/') path.insert(path.begin(), '/');

  const PackedAsset* hit = find(path);
  if (!hit) hit = find(path + ".html");
  if (!hit) hit = find(path + "/index.html");
  if (!hit) hit = find("/index.html");
  if (!hit) return fail(ErrorCode::not_found, "asset not found: " + printable_path(path));

  // `find` points into `assets_`, so the distance from its start is the entry's slot.
  auto& kept = decoded_[static_cast<std::size_t>(hit - assets_.data())];
  if (!kept) {
    // A failure returns before the slot is filled, so the next request tries again.
    auto bytes = decompress(*hit);
    if (!bytes) return bytes.error();
    kept = std::make_shared<const std::string>(std::move(bytes).value());
  }
  return Asset{hit->path, std::string(content_type_for(hit->path)), kept};
}

}  // namespace velmora
