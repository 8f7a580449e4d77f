#include "shell/host_commands.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <memory>
#include <system_error>
#include <vector>

#include "shell/download_name.h"
#include "shell/review_files.h"
#include "shell/utf8.h"

namespace velmora {
namespace {

namespace fs = std::filesystem;

// Replaces byte by byte, which leaves Chinese names whole, because the bytes of a multi-byte UTF-8
// character are never ASCII. Dots are kept, so ".." comes through unchanged and callers have to
// deal with it.
std::string sanitize(std::string_view name) {
  std::string out(name);
  for (char& c : out)
    if (std::string_view("\\/:*?\"<>|").find(c) != std::string_view::npos) c = '_';
  return out;
}

// Only ASCII letters are folded, independent of the locale. "Final.JSON" and a bare ".json" pass;
// "json" is too short.
bool ends_with_json(std::string_view name) {
  if (name.size() < 5) return false;
  std::string tail(name.substr(name.size() - 5));
  for (char& c : tail)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return tail == ".json";
}

Result<std::string> string_arg(const Json& args, const char* key, std::string_view command) {
  auto refuse = [&](const std::string& why) -> Error {
    return fail(ErrorCode::invalid_argument,
                "invalid args `" + std::string(key) + "` for command `" + std::string(command) + "`: " + why);
  };
  auto it = args.find(key);
  if (it == args.end()) return refuse("missing field `" + std::string(key) + "`");
  if (!it->is_string()) return refuse(std::string("invalid type: ") + it->type_name() + ", expected a string");
  return it->get<std::string>();
}

// A name is one entry of the folder, but that entry may be a symbolic link: it is followed only
// when it ends inside the folder, and the file operation then works on the link's end, so that a
// link swapped in between cannot lead it elsewhere (the end has no link left in it).
Result<fs::path> end_inside_folder(const fs::path& path) {
  const fs::path dir = path.parent_path();
  const std::string file = path.filename().string();
  std::error_code ec;
  // Anything that is not a link is returned as it is, including a name that does not exist yet,
  // which review_write needs to create new files.
  if (!fs::is_symlink(fs::symlink_status(path, ec))) return path;
  // The folder itself may be reached through a link, so both sides of the comparison below have to
  // be canonical.
  const fs::path real_dir = fs::weakly_canonical(dir, ec);
  if (ec) return os_error(ec);
  // Followed by hand: weakly_canonical stops at a dangling link, and a write would create its end.
  fs::path end = path;
  for (int hops = 0; fs::is_symlink(fs::symlink_status(end, ec)); ++hops) {
    // Links that point at each other would never end, so the walk gives up after 40 of them.
    if (hops == 40) return os_error(ELOOP);
    const fs::path next = fs::read_symlink(end, ec);
    if (ec) return os_error(ec);
    // A relative target counts from the folder of the link that holds it, not from the working
    // folder.
    end = next.is_absolute() ? next : end.parent_path() / next;
  }
  // Resolves ".." and links among the parent folders, and accepts an end that does not exist yet.
  end = fs::weakly_canonical(end, ec);
  if (ec) return os_error(ec);
  // Compares whole path elements, so "/p/review2/a" does not pass as lying in "/p/review", as it
  // would with a text prefix. The whole folder path must match and at least one element must
  // follow, so a link to the folder itself is refused too.
  const auto [stop, rest] = std::mismatch(real_dir.begin(), real_dir.end(), end.begin(), end.end());
  if (stop != real_dir.end() || rest == end.end())
    return fail(ErrorCode::refused, lossy_utf8(file) + " 指向讲评文件夹之外，已拒绝");
  return end;
}

// Shared by review_read and review_delete, which take the name as listed; review_write builds its
// own path because it adds the extension first.
Result<fs::path> review_path(std::string_view name, Platform& platform, const std::string& identifier) {
  std::string file;
  if (!review_file_name(name, &file))
    return fail(ErrorCode::invalid_argument, "not a review file name: " + lossy_utf8(name));
  return resolve_review_dir(platform, identifier) / file;
}

// std::remove would also take an empty folder, hence the check. It uses symlink_status, so a link
// to a folder counts as a link and can be removed.
Result<void> delete_file(const fs::path& path) {
  std::error_code ec;
  // Only files go: a folder that happens to carry a review file's name stays.
  if (fs::is_directory(fs::symlink_status(path, ec))) return os_error(EISDIR);
  errno = 0;
  if (std::remove(path.string().c_str()) != 0) return os_error(errno ? errno : EIO);
  return {};
}

Result<Json> list_reviews(const fs::path& dir) {
  std::error_code ec;
  fs::directory_iterator it(dir, ec);
  if (ec) return os_error(ec);
  std::vector<std::string> names;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    const fs::path file = it->path().filename();
    const std::string name = file.string();
    const std::string ext = file.extension().string();  // "" for ".json": its only dot is the first
    if (!is_utf8(name) || ext.size() != 5 || !ends_with_json(ext)) continue;
    // A pipe, socket or device named like a review file would only be refused when opened. A folder
    // stays listed, and so does a link whose end is not there yet.
    std::error_code type_ec;
    const fs::file_type type = it->status(type_ec).type();
    if (type != fs::file_type::regular && type != fs::file_type::directory && type != fs::file_type::not_found)
      continue;
    names.push_back(name);
  }
  if (ec) return os_error(ec);
  std::sort(names.begin(), names.end());  // bytes of UTF-8 sort as code points
  return Json(names);
}

}  // namespace

// The choice depends on which paths are known, not on whether the folder can be made: if creating
// it beside the executable fails, the next place is not tried.
fs::path resolve_review_dir(Platform& platform, std::string_view identifier) {
  fs::path dir;
  if (auto exe = platform.executable_path(); exe && exe->has_parent_path()) {
    dir = exe->parent_path() / "review";
  } else if (fs::path data = platform.user_data_dir(); !data.empty()) {
    dir = data / std::string(identifier) / "review";
  } else {
    dir = "review";  // in the working folder
  }
  std::error_code ec;
  // Made absolute so that a later change of the working folder does not move it.
  if (fs::path absolute = fs::absolute(dir, ec); !ec) dir = absolute;
  fs::create_directories(dir, ec);
  return dir;
}

Result<void> reveal_review_dir(Platform& platform, std::string_view identifier) {
  const fs::path dir = resolve_review_dir(platform, identifier);
  // A file where the folder should be would be handed to whatever opens such files.
  std::error_code ec;
  // ec stays clear when something exists there but is no folder, so that case needs its own error.
  if (!fs::is_directory(dir, ec)) return os_error(ec ? ec : std::make_error_code(std::errc::not_a_directory));
  return platform.open_folder(dir);
}

// Tests the name after the replacement: "../x" becomes ".._x" and passes, while ".." stays as it
// was and is refused.
bool review_file_name(std::string_view name, std::string* out) {
  *out = sanitize(name);
  return !out->empty() && *out != "." && *out != ".." && out->find('\0') == std::string::npos;
}

void add_host_commands(CommandTable& table, std::string version, std::string identifier) {
  table.add("window_minimize", [](const Json&, CommandContext& ctx) -> Result<Json> {
    if (auto done = ctx.platform.minimize_window(ctx.window_label); !done) return done.error();
    return Json(nullptr);
  });
  table.add_async("window_toggle_maximize", [](const Json&, CommandContext& ctx, CommandDone done) {
    auto before = ctx.platform.is_maximized(ctx.window_label);
    if (!before) return done(before.error());
    if (auto asked = ctx.platform.set_maximized(ctx.window_label, !*before); !asked) return done(asked.error());
    // The state reached, not the one asked for: without a window manager nothing changes.
    ctx.platform.settle_maximized(ctx.window_label, [done](Result<bool> after) {
      done(after ? Result<Json>(Json(*after)) : Result<Json>(after.error()));
    });
  });
  auto told = std::make_shared<bool>(false);
  table.add("window_close", [told](const Json&, CommandContext& ctx) -> Result<Json> {
    // Hidden without a tray icon to bring it back, the window would be lost: then close ends the program.
    if (!ctx.platform.tray_shown()) {
      ctx.platform.exit(0);
      return Json(nullptr);
    }
    if (auto done = ctx.platform.hide_window(ctx.window_label); !done) return done.error();
    if (!*told) {
      *told = true;
      ctx.platform.notify("Velmora英语讲评工作台", "已最小化到托盘，可从托盘图标恢复");
    }
    return Json(nullptr);
  });
  table.add("review_list", [identifier](const Json&, CommandContext& ctx) -> Result<Json> {
    return list_reviews(resolve_review_dir(ctx.platform, identifier));
  });
  table.add("review_read", [identifier](const Json& args, CommandContext& ctx) -> Result<Json> {
    auto name = string_arg(args, "name", "review_read");
    if (!name) return name.error();
    auto path = review_path(*name, ctx.platform, identifier);
    if (!path) return path.error();
    auto end = end_inside_folder(*path);
    if (!end) return end.error();
    auto text = read_review_file(*end, lossy_utf8(path->filename().string()));
    if (!text) return text.error();
    if (!is_utf8(*text)) return fail("stream did not contain valid UTF-8");
    return Json(std::move(text).value());
  });
  table.add("review_write", [identifier](const Json& args, CommandContext& ctx) -> Result<Json> {
    auto name = string_arg(args, "name", "review_write");
    if (!name) return name.error();
    auto content = string_arg(args, "content", "review_write");
    if (!content) return content.error();
    std::string file = sanitize(*name);
    if (file.find('\0') != std::string::npos)
      return fail(ErrorCode::invalid_argument, "not a review file name: " + lossy_utf8(file));
    if (!ends_with_json(file)) file += ".json";
    file = clip_file_name(file);
    const fs::path path = resolve_review_dir(ctx.platform, identifier) / file;
    auto end = end_inside_folder(path);
    if (!end) return end.error();
    if (auto done = write_review_file(*end, *content, lossy_utf8(file)); !done) return done.error();
    return Json(lossy_utf8(path.string()));
  });
  table.add("review_delete", [identifier](const Json& args, CommandContext& ctx) -> Result<Json> {
    auto name = string_arg(args, "name", "review_delete");
    if (!name) return name.error();
    auto path = review_path(*name, ctx.platform, identifier);
    if (!path) return path.error();
    if (auto end = end_inside_folder(*path); !end) return end.error();
    // The entry goes, never what a link points at.
    if (auto done = delete_file(*path); !done) return done.error();
    return Json(nullptr);
  });
  table.add("review_reveal", [identifier](const Json&, CommandContext& ctx) -> Result<Json> {
    if (auto done = reveal_review_dir(ctx.platform, identifier); !done) return done.error();
    return Json(nullptr);
  });
  table.add("app_info", [version, identifier](const Json&, CommandContext& ctx) -> Result<Json> {
    const fs::path dir = resolve_review_dir(ctx.platform, identifier);
    return Json{{"version", version}, {"platform", "windows"}, {"reviewDir", lossy_utf8(dir.string())}};
  });
}

}  // namespace velmora
