// The built interface at "/": files of the web root by their type, the start page for every
// other path outside "/api".
#include <fstream>
#include <sstream>

#include "app.h"
#include "http_util.h"
#include "routes.h"

namespace velmora {
namespace {

std::string content_type(const std::filesystem::path& p) {
  std::string ext = p.extension().string();
  for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (ext == ".html" || ext == ".htm") return "text/html; charset=utf-8";
  if (ext == ".js" || ext == ".mjs") return "text/javascript; charset=utf-8";
  if (ext == ".css") return "text/css; charset=utf-8";
  if (ext == ".json" || ext == ".map") return "application/json; charset=utf-8";
  if (ext == ".png") return "image/png";
  if (ext == ".jpg" || ext == ".jpeg") return "image/jpeg";
  if (ext == ".svg") return "image/svg+xml";
  if (ext == ".ico") return "image/x-icon";
  if (ext == ".ttf") return "font/ttf";
  if (ext == ".otf") return "font/otf";
  if (ext == ".woff") return "font/woff";
  if (ext == ".woff2") return "font/woff2";
  if (ext == ".txt") return "text/plain; charset=utf-8";
  return "application/octet-stream";
}

bool read_file(const std::filesystem::path& p, std::string* out) {
  std::ifstream in(p, std::ios::binary);
  if (!in) return false;
  std::ostringstream ss;
  ss << in.rdbuf();
  *out = ss.str();
  return true;
}

// A file strictly inside `root` for the URL path, or an empty path. Segments "..", ".", empty
// ones, NULs and backslashes never reach the file system.
std::filesystem::path resolve(const std::filesystem::path& root, const std::string& url_path) {
  std::filesystem::path p = root;
  std::size_t pos = 1;
  while (pos <= url_path.size()) {
    auto end = url_path.find('/', pos);
    if (end == std::string::npos) end = url_path.size();
    std::string seg = url_path.substr(pos, end - pos);
    if (!seg.empty()) {
      if (seg == "." || seg == ".." || seg.find('\0') != std::string::npos || seg.find('\\') != std::string::npos) return {};
      p /= seg;
    }
    pos = end + 1;
  }
  std::error_code ec;
  if (!std::filesystem::is_regular_file(p, ec)) return {};
  return p;
}

}  // namespace

void register_static_routes(http::Router& s, AppContext& app) {
  s.Get(".*", [&app](const http::Request& req, http::Response& res) {
    if (req.path == "/api" || req.path.rfind("/api/", 0) == 0) throw HttpError(404, "请求的接口不存在");
    std::filesystem::path root(app.config.web_root);
    std::filesystem::path file = req.path == "/" ? std::filesystem::path() : resolve(root, req.path);
    if (file.empty()) file = root / "index.html";
    std::string body;
    if (!read_file(file, &body)) throw HttpError(404, "界面文件不存在，请先构建界面");
    // File names stay the same across builds, so the browser must ask again each time.
    res.set_header("Cache-Control", "no-cache");
    res.set_content(std::move(body), content_type(file));
  });
}

}  // namespace velmora
