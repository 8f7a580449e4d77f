// The installable app for browser users: its manifest, icons scaled from the web root's logo, and
// a worker whose text follows the web root, so a rebuilt interface is a new version and nothing else is.
#include <cairo.h>

#include <cstring>

#include "service_fixture.h"

namespace velmora::svc_test {
namespace {

struct PngSize {
  int width = 0, height = 0;
};

// Reads the answer as a PNG; a size of 0 when it is none.
PngSize png_size(const std::string& bytes) {
  struct Reader {
    const std::string* bytes;
    std::size_t at = 0;
  } reader{&bytes};
  auto read = [](void* closure, unsigned char* data, unsigned int length) {
    auto* r = static_cast<Reader*>(closure);
    if (r->bytes->size() - r->at < length) return CAIRO_STATUS_READ_ERROR;
    std::memcpy(data, r->bytes->data() + r->at, length);
    r->at += length;
    return CAIRO_STATUS_SUCCESS;
  };
  cairo_surface_t* s = cairo_image_surface_create_from_png_stream(read, &reader);
  PngSize out;
  if (cairo_surface_status(s) == CAIRO_STATUS_SUCCESS)
    out = {cairo_image_surface_get_width(s), cairo_image_surface_get_height(s)};
  cairo_surface_destroy(s);
  return out;
}

// A wide logo of the brand's red, so a square icon has room left and right.
void write_logo(const std::filesystem::path& file) {
  std::filesystem::create_directories(file.parent_path());
  cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 300, 200);
  cairo_t* cr = cairo_create(s);
  cairo_set_source_rgb(cr, 0x98 / 255.0, 0x0b / 255.0, 0x0e / 255.0);
  cairo_paint(cr);
  cairo_destroy(cr);
  cairo_surface_write_to_png(s, file.c_str());
  cairo_surface_destroy(s);
}

class WebApp : public ServiceTest {};

TEST_F(WebApp, ManifestNamesTheInstalledAppAndItsIconsLoad) {
  write_logo(web_root() / "brand" / "logo.png");
  Reply m = call("GET", "/manifest.webmanifest");
  ASSERT_EQ(m.status, 200);
  EXPECT_EQ(m.header("Content-Type"), "application/manifest+json; charset=utf-8");
  ASSERT_TRUE(m.body.is_object()) << m.text;
  EXPECT_EQ(m.body["name"], "Velmora英语讲评工作台");
  EXPECT_EQ(m.body["display"], "standalone");
  EXPECT_EQ(m.body["start_url"], "/");
  EXPECT_EQ(m.body["scope"], "/");
  EXPECT_EQ(m.body["file_handlers"][0]["accept"]["application/json"], json::array({".json"}));
  std::vector<std::string> sizes;
  for (const auto& icon : m.body["icons"]) {
    std::string size = icon["sizes"];
    sizes.push_back(size);
    Reply png = call("GET", icon["src"]);
    ASSERT_EQ(png.status, 200) << icon.dump();
    EXPECT_EQ(png.header("Content-Type"), "image/png");
    PngSize got = png_size(png.text);
    EXPECT_EQ(std::to_string(got.width) + "x" + std::to_string(got.height), size);
  }
  EXPECT_EQ(sizes, (std::vector<std::string>{"192x192", "512x512"}));
}

TEST_F(WebApp, IconsRefuseWhatTheyCannotMake) {
  struct Case {
    const char* path;
    int status;
    const char* error;
  };
  write_logo(web_root() / "brand" / "logo.png");
  for (const Case& c : std::vector<Case>{{"/icons/13.png", 404, "图标不存在"}, {"/icons/192.jpg", 404, "图标不存在"}}) {
    Reply r = call("GET", c.path);
    EXPECT_EQ(r.status, c.status) << c.path;
    EXPECT_EQ(r.error(), c.error) << c.path;
  }
  // A logo that is not a PNG (a school put its own picture there) is said so, and the page still loads.
  std::ofstream(web_root() / "brand" / "logo.png") << "GIF89a not a png";
  Reply bad = call("GET", "/icons/192.png");
  EXPECT_EQ(bad.status, 500);
  EXPECT_EQ(bad.error(), "图标无法生成：标志图片不是可读的 PNG");
  EXPECT_EQ(call("GET", "/").status, 200);
  std::filesystem::remove(web_root() / "brand" / "logo.png");
  EXPECT_EQ(call("GET", "/icons/512.png").error(), "界面文件不存在，请先构建界面");
}

TEST_F(WebApp, WorkerKeepsTheWebRootAndIsNewOnlyWhenItChanges) {
  write_logo(web_root() / "brand" / "logo.png");
  std::ofstream(web_root() / ".hidden") << "not served to the worker";
  Reply first = call("GET", "/sw.js");
  ASSERT_EQ(first.status, 200);
  EXPECT_EQ(first.header("Content-Type"), "text/javascript; charset=utf-8");
  EXPECT_EQ(first.header("Cache-Control"), "no-cache");
  EXPECT_EQ(first.text.find("@VELMORA"), std::string::npos);
  auto at = first.text.find("const FILES = ");
  ASSERT_NE(at, std::string::npos);
  auto end = first.text.find(";\n", at);
  json files = json::parse(first.text.substr(at + 14, end - at - 14));
  EXPECT_EQ(files, json::array({"/assets/index-CyKXGJA8.js", "/assets/index-DQQhcs7Z.css", "/brand/logo.png",
                                "/manifest.webmanifest", "/icons/192.png", "/icons/512.png"}));

  // Asked again with nothing changed, it is the same text: the browser installs nothing.
  EXPECT_EQ(call("GET", "/sw.js").text, first.text);
  // Nor once the files have been served (read, tagged and compressed on the way).
  for (const char* path : {"/", "/assets/index-CyKXGJA8.js", "/assets/index-DQQhcs7Z.css", "/brand/logo.png"})
    ASSERT_EQ(call("GET", path).status, 200) << path;
  EXPECT_EQ(call("GET", "/sw.js").text, first.text);
  // Any file of the interface rebuilt, the start page too, makes another version.
  std::string seen = first.text;
  for (const char* file : {"assets/index-DQQhcs7Z.css", "index.html"}) {
    std::ofstream(web_root() / file, std::ios::app) << "\n/* rebuilt */";
    std::string now = call("GET", "/sw.js").text;
    EXPECT_NE(now, seen) << file;
    seen = now;
  }
}

}  // namespace
}  // namespace velmora::svc_test
