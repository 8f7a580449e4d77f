#pragma once
// The seam between the shell's logic and the operating system: window, web view, HTTP client,
// system handlers, message boxes and paths. Public methods check their arguments and call the
// protected *_impl() of a backend (src/shell/gtk/, or the fake beside the tests).

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "shell/config.h"
#include "shell/result.h"

namespace velmora {

using Headers = std::vector<std::pair<std::string, std::string>>;
using CallId = std::uint64_t;

/// A request of the web view to the private scheme.
struct SchemeRequest {
  std::string method;
  std::string uri;  ///< the whole address, "velmora://app/api/auth/me?x=1"
  Headers headers;
  std::string body;
  /// The address of the page shown in the web view that sent it (its main frame), empty when
  /// the web view does not say.
  std::string page_uri;
};

struct SchemeResponse {
  int status = 200;
  std::string reason = "OK";
  std::string content_type;
  Headers headers;
  std::string body;
  /// Set instead of `body` for a stored file: bytes shared with the asset table, sent without a copy.
  std::shared_ptr<const std::string> shared_body;
  std::string_view bytes() const { return shared_body ? std::string_view(*shared_body) : std::string_view(body); }
};

using SchemeReply = std::function<void(Result<SchemeResponse>)>;

struct HttpRequest {
  std::string method;
  std::string url;
  Headers headers;
  std::string body;
};

struct HttpResponse {
  int status = 0;
  std::string reason;
  Headers headers;
  std::string body;
};

using HttpReply = std::function<void(Result<HttpResponse>)>;

enum class DialogKind { alert, confirm };

struct TrayMenuEntry {
  std::string id;
  std::string text;
};

/// A notification-area icon: plain text entries, no separators or accelerators.
struct TrayDef {
  std::string id;
  std::string icon_png;  ///< encoded image
  std::string tooltip;
  std::vector<TrayMenuEntry> menu;
  bool menu_on_left_click = false;
};

enum class MouseButton { left, right, middle };
enum class ButtonState { up, down };

/// A mouse event on the tray icon, as the notification area reports it.
struct TrayEvent {
  enum class Kind { click, double_click, enter, move, leave };
  Kind kind = Kind::click;
  MouseButton button = MouseButton::left;
  ButtonState state = ButtonState::up;
};

using TrayMenuHandler = std::function<void(const std::string& entry_id)>;
using TrayEventHandler = std::function<void(const TrayEvent& event)>;

/// What a window needs besides its configuration.
struct WindowResources {
  std::vector<std::string> page_scripts;  ///< placed into every page, in this order
  std::vector<std::string> icons;         ///< the application icon, encoded, at each size it comes in
  std::filesystem::path data_dir;         ///< the web view's persistent store and cookie jars
};

/// Called by the backend on the UI thread.
class PlatformEvents {
 public:
  virtual ~PlatformEvents() = default;
  virtual void scheme_request(SchemeRequest request, SchemeReply reply) = 0;
  /// A page posted `body` on the command channel; answer with Platform::reply(id, …).
  virtual void channel_message(CallId id, std::string page_uri, std::string body) = 0;
  /// alert (answer ignored) or confirm (true for OK); the page waits.
  virtual bool script_dialog(DialogKind kind, std::string text) = 0;
  /// A frame of the window is about to load `uri`; false stops it.
  virtual bool navigation(std::string uri) = 0;
  /// The program was started again while this one runs; the second start has ended.
  virtual void started_again() = 0;
};

class Platform {
 public:
  virtual ~Platform() = default;

  /// Creates the application object; `identifier` is reverse-domain ("com.example.app").
  Result<void> create_application(std::string_view identifier);
  /// Receiver of scheme requests, channel messages and script dialogs.
  void set_events(PlatformEvents* events) { events_ = events; }
  /// Serves `scheme` through PlatformEvents::scheme_request, secure and CORS-enabled.
  Result<void> register_scheme(std::string_view scheme);
  /// Opens the command channel `name` to pages; a page script reaches it through channel_transport().
  Result<void> register_channel(std::string_view name);
  /// A JavaScript expression for a function (text) => Promise<text> that posts on channel `name`.
  std::string channel_transport(std::string_view name) const { return channel_transport_impl(name); }
  Result<void> create_window(const WindowConfig& config, const WindowResources& resources);
  Result<void> navigate(std::string_view label, std::string_view url);
  /// Runs `then` on the UI thread once window `label` has shown its first page, that is after the
  /// page's first load has ended (loaded or failed); never when there is no such window.
  void after_first_paint(std::string_view label, std::function<void()> then) {
    after_first_paint_impl(label, std::move(then));
  }
  /// Answers a channel message with a JSON text.
  void reply(CallId id, std::string json) { reply_impl(id, std::move(json)); }

  Result<void> start_window_move(std::string_view label);
  Result<bool> is_maximized(std::string_view label);
  Result<void> set_maximized(std::string_view label, bool maximized);
  /// Calls `done` with the maximized state once the window manager has answered the last request,
  /// or after a short wait when none answers (no window manager at all).
  void settle_maximized(std::string_view label, std::function<void(Result<bool>)> done);
  Result<void> minimize_window(std::string_view label);
  Result<void> show_window(std::string_view label);
  Result<void> hide_window(std::string_view label);
  /// Raises the window and gives it the keyboard focus.
  Result<void> focus_window(std::string_view label);
  /// Shown or hidden; a minimized window counts as visible.
  Result<bool> is_visible(std::string_view label);

  /// Creates the notification-area icon; the handlers run on the UI thread until exit.
  Result<void> create_tray(const TrayDef& tray_def, TrayMenuHandler on_menu, TrayEventHandler on_event);
  /// Whether a notification area shows the tray icon now (false without one, or without an icon).
  bool tray_shown() const { return tray_shown_impl(); }
  /// A desktop notification; nothing happens where no notification service runs.
  void notify(std::string_view title, std::string_view text) { notify_impl(title, text); }
  /// The running program's own file.
  Result<std::filesystem::path> executable_path() const { return executable_path_impl(); }

  /// Hands an address to the system's handler for its scheme (http, https, mailto, tel only).
  Result<void> open_url(std::string_view url);
  /// Opens a folder in the file manager.
  Result<void> open_folder(const std::filesystem::path& folder);
  /// A native box with OK (alert) or OK and Cancel (confirm); true when OK was chosen.
  bool message_box(DialogKind kind, std::string_view caption, std::string_view text) {
    return message_box_impl(kind, caption, text);
  }
  /// Sends a request without blocking; `done` runs later on the UI thread.
  void forward_http(HttpRequest request, HttpReply done);

  /// The per-user data folder of the system (XDG data home here).
  std::filesystem::path user_data_dir() const { return user_data_dir_impl(); }
  /// Runs the event loop; `on_ready` runs once it has started. Answers the exit code.
  int run(std::function<Result<void>()> on_ready) { return run_impl(std::move(on_ready)); }
  void exit(int code) { exit_impl(code); }

 protected:
  PlatformEvents* events() const { return events_; }

  virtual Result<void> create_application_impl(std::string_view identifier) = 0;
  virtual Result<void> register_scheme_impl(std::string_view scheme) = 0;
  virtual Result<void> register_channel_impl(std::string_view name) = 0;
  virtual std::string channel_transport_impl(std::string_view name) const = 0;
  virtual Result<void> create_window_impl(const WindowConfig& config, const WindowResources& resources) = 0;
  virtual Result<void> navigate_impl(std::string_view label, std::string_view url) = 0;
  virtual void after_first_paint_impl(std::string_view label, std::function<void()> then) = 0;
  virtual void reply_impl(CallId id, std::string json) = 0;
  virtual Result<void> start_window_move_impl(std::string_view label) = 0;
  virtual Result<bool> is_maximized_impl(std::string_view label) = 0;
  virtual Result<void> set_maximized_impl(std::string_view label, bool maximized) = 0;
  virtual void settle_maximized_impl(std::string_view label, std::function<void(Result<bool>)> done) = 0;
  virtual Result<void> minimize_window_impl(std::string_view label) = 0;
  virtual Result<void> show_window_impl(std::string_view label) = 0;
  virtual Result<void> hide_window_impl(std::string_view label) = 0;
  virtual Result<void> focus_window_impl(std::string_view label) = 0;
  virtual Result<bool> is_visible_impl(std::string_view label) = 0;
  virtual Result<void> create_tray_impl(const TrayDef& tray_def, TrayMenuHandler on_menu,
                                        TrayEventHandler on_event) = 0;
  virtual bool tray_shown_impl() const = 0;
  virtual void notify_impl(std::string_view title, std::string_view text) = 0;
  virtual Result<std::filesystem::path> executable_path_impl() const = 0;
  virtual Result<void> open_url_impl(std::string_view url) = 0;
  virtual Result<void> open_folder_impl(const std::filesystem::path& folder) = 0;
  virtual bool message_box_impl(DialogKind kind, std::string_view caption, std::string_view text) = 0;
  virtual void forward_http_impl(HttpRequest request, HttpReply done) = 0;
  virtual std::filesystem::path user_data_dir_impl() const = 0;
  virtual int run_impl(std::function<Result<void>()> on_ready) = 0;
  virtual void exit_impl(int code) = 0;

 private:
  PlatformEvents* events_ = nullptr;
};

}  // namespace velmora
