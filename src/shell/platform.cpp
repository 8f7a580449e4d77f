/*
 * Stands between the shell and a backend: each method here checks its arguments and only then
 * calls the *_impl() of the same name, so a backend does not see a malformed label, size or
 * address from these calls. A failed check comes back as an error and the backend is not called.
 * The two methods that take a completion callback hand it the error instead, before they return.
 * Nothing is stored here; order of calls and state are the backend's matter.
 */
#include "shell/platform.h"

#include <cctype>

#include "shell/url.h"

namespace velmora {
namespace {

// The error converts to a Result of any value type, so methods that answer void and bool can share
// it.
Error bad(std::string message) { return fail(ErrorCode::invalid_argument, std::move(message)); }

// Accepts "main" or "main-2" but not the empty text or "main window". The cast is needed because
// std::isalnum is undefined for negative char values, which bytes above 127 can be.
bool is_label(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s)
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '_' && c != '-') return false;
  return true;
}

}  // namespace

// The dots are tested on the whole text, the characters one by one: "com.example" passes, while
// "example", ".com.app" and "com..app" fail on their dots.
Result<void> Platform::create_application(std::string_view identifier) {
  // Reverse-domain: at least two non-empty dot-separated parts of letters, digits, '-' and '_'.
  bool ok = !identifier.empty() && identifier.find('.') != std::string_view::npos && identifier.front() != '.' &&
            identifier.back() != '.' && identifier.find("..") == std::string_view::npos;
  for (char c : identifier)
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '.' && c != '-' && c != '_') ok = false;
  if (!ok) return bad("invalid application identifier: " + std::string(identifier));
  return create_application_impl(identifier);
}

Result<void> Platform::register_scheme(std::string_view scheme) {
  // The empty test has to come first, since front() may not be called on an empty view.
  if (scheme.empty() || !std::isalpha(static_cast<unsigned char>(scheme.front())))
    return bad("invalid scheme: " + std::string(scheme));
  return register_scheme_impl(scheme);
}

Result<void> Platform::register_channel(std::string_view name) {
  if (!is_label(name)) return bad("invalid channel name: " + std::string(name));
  return register_channel_impl(name);
}

Result<void> Platform::create_window(const WindowConfig& config, const WindowResources& resources) {
  if (!is_label(config.label)) return bad("invalid window label: " + config.label);
  if (config.width <= 0 || config.height <= 0) return bad("window " + config.label + " has no size");
  // Equal is allowed: with a width of 800 a minimum of 800 passes and 801 is refused.
  if (config.min_width > config.width || config.min_height > config.height)
    return bad("window " + config.label + " is smaller than its minimum size");
  // One empty script refuses the whole window before the backend has created anything.
  for (const std::string& script : resources.page_scripts)
    if (script.empty()) return bad("empty page script for window " + config.label);
  return create_window_impl(config, resources);
}

Result<void> Platform::navigate(std::string_view label, std::string_view url) {
  Uri uri;
  if (!is_label(label)) return bad("invalid window label: " + std::string(label));
  // Any scheme that parses is accepted, because the window's own pages are served from a private
  // one; a relative address is refused.
  if (!parse_uri(url, &uri)) return bad("not an absolute address: " + std::string(url));
  return navigate_impl(label, url);
}

Result<void> Platform::start_window_move(std::string_view label) {
  if (!is_label(label)) return bad("invalid window label: " + std::string(label));
  return start_window_move_impl(label);
}

Result<bool> Platform::is_maximized(std::string_view label) {
  if (!is_label(label)) return bad("invalid window label: " + std::string(label));
  return is_maximized_impl(label);
}

Result<void> Platform::set_maximized(std::string_view label, bool maximized) {
  if (!is_label(label)) return bad("invalid window label: " + std::string(label));
  return set_maximized_impl(label, maximized);
}

// Returns nothing itself, so a bad label reaches the caller only through `done`, which then runs
// inside this call.
void Platform::settle_maximized(std::string_view label, std::function<void(Result<bool>)> done) {
  if (!is_label(label)) return done(bad("invalid window label: " + std::string(label)));
  settle_maximized_impl(label, std::move(done));
}

// Builds the methods that take just a label. The pasted name picks the backend call, so
// minimize_window leads to minimize_window_impl.
#define VELMORA_WINDOW_ACTION(Type, name)                                            \
  Result<Type> Platform::name(std::string_view label) {                              \
    if (!is_label(label)) return bad("invalid window label: " + std::string(label)); \
    return name##_impl(label);                                                       \
  }
VELMORA_WINDOW_ACTION(void, minimize_window)
VELMORA_WINDOW_ACTION(void, show_window)
VELMORA_WINDOW_ACTION(void, hide_window)
VELMORA_WINDOW_ACTION(void, focus_window)
VELMORA_WINDOW_ACTION(bool, is_visible)
#undef VELMORA_WINDOW_ACTION

Result<void> Platform::create_tray(const TrayDef& tray_def, TrayMenuHandler on_menu, TrayEventHandler on_event) {
  if (tray_def.id.empty()) return bad("a tray icon needs an id");
  if (tray_def.icon_png.empty()) return bad("the tray icon " + tray_def.id + " has no image");
  // An empty menu passes; an entry without an id could not be told apart by the handler, and one
  // without text could not be read.
  for (const TrayMenuEntry& entry : tray_def.menu)
    if (entry.id.empty() || entry.text.empty())
      return bad("a menu entry of the tray icon " + tray_def.id + " is empty");
  // Calling an empty std::function throws, so both handlers are required up front rather than at
  // the first click.
  if (!on_menu || !on_event) return bad("the tray icon " + tray_def.id + " needs its handlers");
  return create_tray_impl(tray_def, std::move(on_menu), std::move(on_event));
}

Result<void> Platform::open_url(std::string_view url) {
  const auto colon = url.find(':');
  if (colon == std::string_view::npos || colon == 0) return bad("not an address: " + std::string(url));
  std::string scheme(url.substr(0, colon));
  // Schemes ignore case, so "HTTPS:" is compared as "https". Only this copy is lowered; the
  // backend gets the address as it was given.
  for (char& c : scheme) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  // Only handlers that show the user what happens; never file: or other launchers.
  if (scheme != "http" && scheme != "https" && scheme != "mailto" && scheme != "tel")
    return fail(ErrorCode::refused, "addresses of scheme " + scheme + " are not opened");
  Uri uri;
  // mailto and tel addresses have no host, so only http and https must parse and name one.
  if ((scheme == "http" || scheme == "https") && (!parse_uri(url, &uri) || uri.host.empty()))
    return bad("not an address: " + std::string(url));
  return open_url_impl(url);
}

Result<void> Platform::open_folder(const std::filesystem::path& folder) {
  // A relative path would depend on the working folder of whichever process opens it.
  if (folder.empty() || !folder.is_absolute()) return bad("not an absolute folder: " + folder.string());
  return open_folder_impl(folder);
}

void Platform::forward_http(HttpRequest request, HttpReply done) {
  Uri uri;
  // On refusal `done` is called here and the request goes no further; otherwise both are moved on
  // and must not be used again.
  if (!parse_uri(request.url, &uri) || (uri.scheme != "http" && uri.scheme != "https")) {
    done(bad("not an http address: " + request.url));
    return;
  }
  if (request.method.empty()) request.method = "GET";
  forward_http_impl(std::move(request), std::move(done));
}

}  // namespace velmora
