/*
 * Builds the manifest and the worker script as strings and renders icons in memory through cairo.
 * scaled_icon feeds the logo to cairo through read_png and collects the finished PNG through
 * write_png, while the Surface and Context aliases free cairo's objects on every return path.
 */
#include "web_app.h"

#include <cairo.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <memory>

#include <nlohmann/json.hpp>

namespace velmora::web_app_files {
extern const std::string_view sw_js;
}

namespace velmora::web_app {
namespace {

struct PngReader {
  std::string_view bytes;
  std::size_t at = 0;
};

cairo_status_t read_png(void* closure, unsigned char* data, unsigned int length) {
  auto* r = static_cast<PngReader*>(closure);
  // A short remainder is an error, not a partial read. `at` never passes the end, so the
  // subtraction cannot wrap.
  if (r->bytes.size() - r->at < length) return CAIRO_STATUS_READ_ERROR;
  std::memcpy(data, r->bytes.data() + r->at, length);
  r->at += length;
  return CAIRO_STATUS_SUCCESS;
}

cairo_status_t write_png(void* closure, const unsigned char* data, unsigned int length) {
  static_cast<std::string*>(closure)->append(reinterpret_cast<const char*>(data), length);
  return CAIRO_STATUS_SUCCESS;
}

using Surface = std::unique_ptr<cairo_surface_t, decltype(&cairo_surface_destroy)>;
using Context = std::unique_ptr<cairo_t, decltype(&cairo_destroy)>;

}  // namespace

std::string manifest_json() {
  nlohmann::json icons = nlohmann::json::array();
  for (int size : kIconSizes) {
    std::string s = std::to_string(size);
    icons.push_back(
        {{"src", "/icons/" + s + ".png"}, {"sizes", s + "x" + s}, {"type", "image/png"}, {"purpose", "any"}});
  }
  nlohmann::json m = {
      {"id", "/"},
      {"name", "Velmora英语讲评工作台"},
      {"short_name", "Velmora讲评"},
      {"description", "面向高中英语教师的试卷讲评工作台：导入试卷、AI 讲评、课堂讲解，断网也能用打开过的讲评上课。"},
      {"lang", "zh-CN"},
      {"dir", "ltr"},
      {"start_url", "/"},
      {"scope", "/"},
      {"display", "standalone"},
      {"theme_color", "#980B0E"},
      {"background_color", "#FAF8F7"},
      {"icons", icons},
      // A review file opened from the desktop comes to the app's page through its launch queue.
      {"file_handlers", nlohmann::json::array({{{"action", "/"}, {"accept", {{"application/json", {".json"}}}}}})},
  };
  return m.dump(2);
}

std::string_view worker_template() { return web_app_files::sw_js; }

std::string worker_script(std::string_view version, std::span<const std::string> files) {
  std::string out(worker_template());
  auto fill = [&out](std::string_view mark, const std::string& value) {
    auto at = out.find(mark);
    // Only the first occurrence is filled, and a mark that is absent leaves the text as it is.
    if (at != std::string::npos) out.replace(at, mark.size(), value);
  };
  // Starting from an explicit array makes an empty `files` print as [] and not as null.
  nlohmann::json list = nlohmann::json::array();
  for (const auto& f : files) list.push_back(f);
  fill("@VELMORA_VERSION@", std::string(version));
  fill("@VELMORA_FILES@", list.dump());
  return out;
}

std::optional<std::string> scaled_icon(std::string_view logo, int size) {
  // Checked before the logo is decoded; the cap holds the target surface to 1024 × 1024 × 4 bytes,
  // 4 MiB.
  if (size <= 0 || size > 1024) return std::nullopt;
  PngReader reader{logo};
  Surface src(cairo_image_surface_create_from_png_stream(read_png, &reader), cairo_surface_destroy);
  // cairo reports failure through a surface in an error state, not through a null pointer.
  if (cairo_surface_status(src.get()) != CAIRO_STATUS_SUCCESS) return std::nullopt;
  int w = cairo_image_surface_get_width(src.get()), h = cairo_image_surface_get_height(src.get());
  if (w <= 0 || h <= 0) return std::nullopt;
  Surface dst(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, size, size), cairo_surface_destroy);
  Context cr(cairo_create(dst.get()), cairo_destroy);
  // A logo that is not square keeps its shape, centred.
  double scale = static_cast<double>(size) / std::max(w, h);
  // Translating before scaling keeps the offset in target pixels. A 400×200 logo at size 192 gets
  // scale 0.48, is drawn 192×96 and moves down by 48.
  cairo_translate(cr.get(), (size - w * scale) / 2, (size - h * scale) / 2);
  cairo_scale(cr.get(), scale, scale);
  cairo_set_source_surface(cr.get(), src.get(), 0, 0);
  // The filter belongs to the source pattern, so it must be set after the source.
  cairo_pattern_set_filter(cairo_get_source(cr.get()), CAIRO_FILTER_BEST);
  cairo_paint(cr.get());
  // A cairo context keeps its first error, so this one check covers all the drawing calls above.
  if (cairo_status(cr.get()) != CAIRO_STATUS_SUCCESS) return std::nullopt;
  std::string png;
  if (cairo_surface_write_to_png_stream(dst.get(), write_png, &png) != CAIRO_STATUS_SUCCESS) return std::nullopt;
  return png;
}

std::string url_path(std::string_view relative) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out = "/";
  // Unsigned, so that isalnum gets a valid argument and c >> 4 stays within 0 to 15: byte 0xE6
  // becomes %E6.
  for (unsigned char c : relative) {
    if (std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~' || c == '/') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

}  // namespace velmora::web_app
