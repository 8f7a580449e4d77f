// The built interface at "/": files of the web root by their type, the start page for every
// other path outside "/api".
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <memory>
#include <mutex>
#include <sstream>
#include <thread>
#include <unordered_map>
#include <vector>

#include "app.h"
#include "crypto.h"
#include "http/compress.h"
#include "routes/guards.h"
#include "routes/route_table.h"
#include "routes/routes.h"
#include "web_app.h"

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

bool compressible(const std::string& type) {
  return type.rfind("image/png", 0) != 0 && type.rfind("image/jpeg", 0) != 0 && type.rfind("font/woff", 0) != 0;
}

// The hashes of a page's inline <script> (those without src) or <style> blocks, each as a policy
// source: the start page's own few lines run, and nothing a page was made to carry does.
std::string inline_hashes(std::string_view html, std::string_view tag) {
  std::string lower(html);
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  std::string open = "<" + std::string(tag), close = "</" + std::string(tag);
  std::string out;
  for (std::size_t pos = lower.find(open); pos != std::string::npos; pos = lower.find(open, pos + 1)) {
    std::size_t gt = lower.find('>', pos);
    if (gt == std::string::npos) break;
    char next = lower[pos + open.size()];
    if (next != '>' && next != ' ' && next != '\t' && next != '\n' && next != '\r') continue;
    std::size_t end = lower.find(close, gt);
    if (end == std::string::npos) break;
    std::string_view attrs = std::string_view(lower).substr(pos, gt - pos);
    if (tag == "script" && attrs.find("src=") != std::string_view::npos) continue;
    out += " 'sha256-" + sha256_base64(html.substr(gt + 1, end - gt - 1)) + "'";
    pos = end;
  }
  return out;
}

// What the interface's pages may load and do: everything from this origin (the API, the app's
// worker and manifest included), images and fonts also inline, no plugins, and no other site may
// frame them.
std::string page_policy(std::string_view html) {
  return "default-src 'self'; script-src 'self'" + inline_hashes(html, "script") + "; style-src 'self'" +
         inline_hashes(html, "style") +
         "; img-src 'self' data: blob:; font-src 'self' data:; connect-src 'self'; worker-src 'self'; "
         "manifest-src 'self'; object-src 'none'; "
         "base-uri 'none'; form-action 'self'; frame-ancestors 'none'";
}

// One file of the web root as served: read, tagged and compressed once per version on disk.
struct StaticFile {
  std::filesystem::file_time_type mtime;
  std::uintmax_t size = 0;
  std::string type, etag;  // etag without quotes or coding suffix
  std::string policy;      // a page's Content-Security-Policy
  std::shared_ptr<const std::string> plain, gzip, br;
};

class StaticFiles {
 public:
  explicit StaticFiles(std::filesystem::path root) : root_(std::move(root)) {
    // The interface's files are compressed before the first browser asks for them.
    // Smallest first, which puts the start page, script and style sheet before the fonts; at the
    // lowest priority, so that start-up compression never competes with answering requests.
    warm_ = std::thread([this] {
      ::setpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()), 19);
      std::vector<std::pair<std::uintmax_t, std::filesystem::path>> found;
      std::error_code ec;
      for (auto it = std::filesystem::recursive_directory_iterator(root_, ec);
           !ec && it != std::filesystem::recursive_directory_iterator() && found.size() < 1000; it.increment(ec)) {
        std::error_code size_ec;
        if (it->is_regular_file(size_ec)) found.emplace_back(it->file_size(size_ec), it->path());
      }
      std::sort(found.begin(), found.end());
      for (const auto& [size, path] : found) {
        if (stopping_) return;
        get(path);
      }
    });
  }
  ~StaticFiles() {
    stopping_ = true;
    warm_.join();
  }

  /// The file as it is on disk now, or null when it cannot be read.
  std::shared_ptr<const StaticFile> get(const std::filesystem::path& p) {
    std::error_code ec;
    auto mtime = std::filesystem::last_write_time(p, ec);
    if (ec) return nullptr;
    auto size = std::filesystem::file_size(p, ec);
    if (ec) return nullptr;
    std::string key = p.string();
    {
      std::lock_guard<std::mutex> lock(mu_);
      auto it = files_.find(key);
      if (it != files_.end() && it->second->mtime == mtime && it->second->size == size) return it->second;
    }
    auto f = std::make_shared<StaticFile>();
    std::string bytes;
    if (!read_file(p, &bytes)) return nullptr;
    f->mtime = mtime;
    f->size = size;
    f->type = content_type(p);
    f->etag = sha256_hex(bytes).substr(0, 20);
    if (f->type.rfind("text/html", 0) == 0) f->policy = page_policy(bytes);
    if (compressible(f->type) && bytes.size() >= 256) {
      f->gzip = std::make_shared<const std::string>(http::gzip(bytes, 9));
      f->br = std::make_shared<const std::string>(http::brotli(bytes, 11));
    }
    f->plain = std::make_shared<const std::string>(std::move(bytes));
    // Only files that fit are kept; a huge one is read again each time.
    if (size <= kMaxFileBytes) {
      std::lock_guard<std::mutex> lock(mu_);
      files_[key] = f;
    }
    return f;
  }

  /// The file's tag as it is on disk now, or empty when it cannot be read. The worker script names
  /// every file by its tag; compressing them all first (Brotli at its best, seconds for the fonts)
  /// would hold that one request, and the worker's install with it, on a busy machine.
  std::string tag(const std::filesystem::path& p) {
    std::error_code ec;
    auto mtime = std::filesystem::last_write_time(p, ec);
    if (ec) return {};
    auto size = std::filesystem::file_size(p, ec);
    if (ec) return {};
    std::string key = p.string();
    {
      std::lock_guard<std::mutex> lock(mu_);
      if (auto it = files_.find(key); it != files_.end() && it->second->mtime == mtime && it->second->size == size)
        return it->second->etag;
      if (auto it = tags_.find(key); it != tags_.end() && it->second.mtime == mtime && it->second.size == size)
        return it->second.etag;
    }
    std::string bytes;
    if (!read_file(p, &bytes)) return {};
    std::string etag = sha256_hex(bytes).substr(0, 20);
    std::lock_guard<std::mutex> lock(mu_);
    tags_[key] = {mtime, size, etag};
    return etag;
  }

 private:
  struct Tag {
    std::filesystem::file_time_type mtime;
    std::uintmax_t size = 0;
    std::string etag;
  };
  static constexpr std::uintmax_t kMaxFileBytes = 16u << 20;
  std::filesystem::path root_;
  std::mutex mu_;
  std::unordered_map<std::string, std::shared_ptr<const StaticFile>> files_;
  std::unordered_map<std::string, Tag> tags_;
  std::atomic<bool> stopping_{false};
  std::thread warm_;
};

// Whether If-None-Match names `etag` (quoted) or is "*".
bool matches_etag(const std::string& header, const std::string& etag) {
  if (header.empty()) return false;
  if (header.find('*') != std::string::npos) return true;
  return header.find(etag) != std::string::npos;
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
      if (seg == "." || seg == ".." || seg.find('\0') != std::string::npos || seg.find('\\') != std::string::npos)
        return {};
      p /= seg;
    }
    pos = end + 1;
  }
  std::error_code ec;
  if (!std::filesystem::is_regular_file(p, ec)) return {};
  return p;
}

// The web root's files the app's worker keeps (the start page is kept as "/"), each with its tag,
// in path order: a changed file is a changed worker.
std::vector<std::pair<std::string, std::string>> kept_files(const std::filesystem::path& root, StaticFiles& files) {
  std::vector<std::pair<std::string, std::string>> out;
  std::error_code ec;
  for (auto it = std::filesystem::recursive_directory_iterator(root, ec);
       !ec && it != std::filesystem::recursive_directory_iterator() && out.size() < 1000; it.increment(ec)) {
    std::string name = it->path().filename().string();
    if (!name.empty() && name[0] == '.') {
      if (it->is_directory()) it.disable_recursion_pending();
      continue;
    }
    std::error_code type_ec;
    if (!it->is_regular_file(type_ec)) continue;
    std::string rel = std::filesystem::relative(it->path(), root, type_ec).generic_string();
    if (type_ec || rel == "index.html") continue;
    std::string etag = files.tag(it->path());
    if (!etag.empty()) out.emplace_back(web_app::url_path(rel), std::move(etag));
  }
  std::sort(out.begin(), out.end());
  return out;
}

// The icons, scaled once for each version of the logo.
class Icons {
 public:
  std::shared_ptr<const std::string> get(const StaticFile& logo, int size) {
    std::lock_guard<std::mutex> lock(mu_);
    if (logo.etag != etag_) {
      made_.clear();
      etag_ = logo.etag;
    }
    auto& kept = made_[size];
    if (!kept) {
      auto png = web_app::scaled_icon(*logo.plain, size);
      if (!png) return nullptr;
      kept = std::make_shared<const std::string>(std::move(*png));
    }
    return kept;
  }

 private:
  std::mutex mu_;
  std::string etag_;
  std::unordered_map<int, std::shared_ptr<const std::string>> made_;
};

// The interface's files and what is made from them, each kept once made.
struct Web {
  explicit Web(AppContext& a) : app(a), files(a.config.web_root) {}

  AppContext& app;
  StaticFiles files;
  Icons icons;

  void web_manifest(const Guarded&, const http::Request&, http::Response& res) {
    static const std::string manifest = web_app::manifest_json();
    res.set_header("Cache-Control", "no-cache");
    res.set_content(manifest, "application/manifest+json; charset=utf-8");
  }

  void worker(const Guarded&, const http::Request&, http::Response& res) {
    auto kept = kept_files(app.config.web_root, files);
    std::string stamp(web_app::worker_template());
    std::vector<std::string> paths;
    for (const auto& [path, etag] : kept) {
      stamp += "\n" + path + " " + etag;
      paths.push_back(path);
    }
    std::string index = files.tag(std::filesystem::path(app.config.web_root) / "index.html");
    if (index.empty()) throw HttpError(404, "界面文件不存在，请先构建界面");
    stamp += "\n/ " + index;
    // The manifest and the icons are kept too, so the installed app keeps its name and face offline.
    paths.push_back("/manifest.webmanifest");
    for (int size : web_app::kIconSizes) paths.push_back("/icons/" + std::to_string(size) + ".png");
    res.set_header("Cache-Control", "no-cache");
    res.set_content(web_app::worker_script(sha256_hex(stamp).substr(0, 16), paths), "text/javascript; charset=utf-8");
  }

  void icon(const Guarded&, const http::Request& req, http::Response& res) {
    const std::string& name = req.matches[1];
    int size = 0;
    for (int candidate : web_app::kIconSizes)
      if (name == std::to_string(candidate) + ".png") size = candidate;
    if (size == 0) throw HttpError(404, "图标不存在");
    auto logo = files.get(std::filesystem::path(app.config.web_root) / web_app::kLogoPath);
    if (!logo) throw HttpError(404, "界面文件不存在，请先构建界面");
    auto png = icons.get(*logo, size);
    if (!png) throw HttpError(500, "图标无法生成：标志图片不是可读的 PNG");
    res.set_header("Cache-Control", "no-cache");
    res.set_header("ETag", "\"" + logo->etag + "-" + std::to_string(size) + "\"");
    res.set_shared_content(std::move(png), "image/png");
  }

  void page(const Guarded&, const http::Request& req, http::Response& res) {
    if (req.path == "/api" || req.path.rfind("/api/", 0) == 0) throw HttpError(404, "请求的接口不存在");
    std::filesystem::path root(app.config.web_root);
    std::filesystem::path file = req.path == "/" ? std::filesystem::path() : resolve(root, req.path);
    if (file.empty()) file = root / "index.html";
    auto f = files.get(file);
    if (!f) throw HttpError(404, "界面文件不存在，请先构建界面");
    std::string accept = req.get_header_value("Accept-Encoding");
    std::shared_ptr<const std::string> body = f->plain;
    std::string coding;
    if (f->br && http::accepts_encoding(accept, "br")) {
      body = f->br;
      coding = "br";
    } else if (f->gzip && http::accepts_encoding(accept, "gzip")) {
      body = f->gzip;
      coding = "gzip";
    }
    std::string etag = "\"" + f->etag + (coding.empty() ? "" : "-" + coding) + "\"";
    // File names stay the same across builds (the shell's asset table pins them), so the browser
    // must ask again each time; the tag makes asking cheap.
    res.set_header("Cache-Control", "no-cache");
    res.set_header("ETag", etag);
    if (!f->policy.empty()) res.set_header("Content-Security-Policy", f->policy);
    res.set_header("X-Frame-Options", "DENY");
    // Share links carry their token in the path; the page's own requests still name it, since
    // sign-in and cookie checks read Origin, which "no-referrer" would make "null".
    res.set_header("Referrer-Policy", "same-origin");
    res.set_header("Permissions-Policy", "camera=(), microphone=(), geolocation=(), payment=(), usb=()");
    if (f->gzip) res.set_header("Vary", "Accept-Encoding");
    if (matches_etag(req.get_header_value("If-None-Match"), etag)) {
      res.status = 304;
      return;
    }
    if (!coding.empty()) res.set_header("Content-Encoding", coding);
    res.set_shared_content(std::move(body), f->type);
  }
};

}  // namespace

void register_static_routes(http::Router& router, AppContext& app) {
  add_routes<Web>(router, app, std::make_shared<Web>(app),
                  {
                      {"GET", "/manifest.webmanifest", Guard::none, &Web::web_manifest},
                      {"GET", "/sw.js", Guard::none, &Web::worker},
                      {"GET", "/icons/{name}", Guard::none, &Web::icon},
                      {"GET", "*", Guard::none, &Web::page},
                  });
}

}  // namespace velmora
