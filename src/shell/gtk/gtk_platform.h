#pragma once
// The GTK 3 + WebKitGTK 4.1 + libsoup 3 backend of the platform seam.

#include <gtk/gtk.h>
#include <libsoup/soup.h>
#include <webkit2/webkit2.h>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "shell/platform.h"

namespace velmora::gtk {

class GtkPlatform final : public Platform {
 public:
  GtkPlatform() = default;
  ~GtkPlatform() override;
  GtkPlatform(const GtkPlatform&) = delete;
  GtkPlatform& operator=(const GtkPlatform&) = delete;

  /// The web view of window `label`, or nullptr (the smoke test's hook drives it).
  WebKitWebView* web_view(std::string_view label) const;
  /// Called with each web view as soon as it exists, before its first page (the smoke test's hook).
  void set_view_observer(std::function<void(WebKitWebView*)> observer) { view_observer_ = std::move(observer); }

  struct Window {
    GtkPlatform* platform = nullptr;
    std::string label;
    GtkWindow* window = nullptr;
    WebKitWebView* view = nullptr;
    WebKitUserContentManager* content = nullptr;
    /// Asked for but not yet confirmed by the window manager; the maximized state answers this.
    std::optional<bool> pending_maximized;
    /// Waiting for the window manager's answer to the last maximize request.
    std::vector<std::function<void(Result<bool>)>> settling;
    guint settle_timer = 0;
    /// The last press of a mouse button in the web view: a window move starts from it.
    guint press_button = 0;
    guint32 press_time = 0;
    gdouble press_x = 0, press_y = 0;
    /// Until the first page has been shown: what waits for it.
    std::vector<std::function<void()>> after_paint;
    bool loaded = false, painted = false;
  };

 protected:
  Result<void> create_application_impl(std::string_view identifier) override;
  Result<void> register_scheme_impl(std::string_view scheme) override;
  Result<void> register_channel_impl(std::string_view name) override;
  std::string channel_transport_impl(std::string_view name) const override;
  Result<void> create_window_impl(const WindowConfig& config, const WindowResources& resources) override;
  Result<void> navigate_impl(std::string_view label, std::string_view url) override;
  void after_first_paint_impl(std::string_view label, std::function<void()> then) override;
  void reply_impl(CallId id, std::string json) override;
  Result<void> start_window_move_impl(std::string_view label) override;
  Result<bool> is_maximized_impl(std::string_view label) override;
  Result<void> set_maximized_impl(std::string_view label, bool maximized) override;
  void settle_maximized_impl(std::string_view label, std::function<void(Result<bool>)> done) override;
  Result<void> minimize_window_impl(std::string_view label) override;
  Result<void> show_window_impl(std::string_view label) override;
  Result<void> hide_window_impl(std::string_view label) override;
  Result<void> focus_window_impl(std::string_view label) override;
  Result<bool> is_visible_impl(std::string_view label) override;
  Result<void> create_tray_impl(const TrayDef& tray_def, TrayMenuHandler on_menu, TrayEventHandler on_event) override;
  bool tray_shown_impl() const override;
  void notify_impl(std::string_view title, std::string_view text) override;
  Result<std::filesystem::path> executable_path_impl() const override;
  Result<void> open_url_impl(std::string_view url) override;
  Result<void> open_folder_impl(const std::filesystem::path& folder) override;
  bool message_box_impl(DialogKind kind, std::string_view caption, std::string_view text) override;
  void forward_http_impl(HttpRequest request, HttpReply done) override;
  std::filesystem::path user_data_dir_impl() const override;
  int run_impl(std::function<Result<void>()> on_ready) override;
  void exit_impl(int code) override;

 private:
  struct PendingReply {
    WebKitScriptMessageReply* reply;
    JSCContext* context;
  };

  Result<void> ensure_context(const WindowResources& resources);
  /// The web view of `w` and its content: our page scripts, the command channel, `colour` until the
  /// first paint.
  Result<void> make_view(Window& w, const WindowResources& resources, const char* colour);
  /// Follows what window `w` and its view report: its end, the maximized state, presses, the first paint.
  static void watch_window(Window* w);
  /// Answers everyone waiting for window `w`'s maximized state.
  static void settle(Window* w);
  static constexpr guint kMaximizeWaitMs = 500;
  Window* find(std::string_view label) const;
  /// The refusal of an action on a window that is not there (never made, or already gone).
  static Error no_window(std::string_view label);
  /// Does `act` to the window, or refuses as no_window does.
  Result<void> on_window(std::string_view label, void (*act)(GtkWindow*));
  void deliver_scheme_request(WebKitURISchemeRequest* request, std::string body);

  static void on_scheme_request(WebKitURISchemeRequest* request, gpointer self);
  static gboolean on_channel_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                                     gpointer window);
  static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                   gpointer self);
  static gboolean on_script_dialog(WebKitWebView*, WebKitScriptDialog* dialog, gpointer self);
  static void on_download_started(WebKitWebContext*, WebKitDownload* download, gpointer self);

  struct Tray {
    GtkStatusIcon* icon = nullptr;
    GtkWidget* menu = nullptr;
    TrayMenuHandler on_menu;
    TrayEventHandler on_event;
    std::vector<std::string> entry_ids;
  };
  void destroy_tray();
  void hide_tray();

  std::unique_ptr<Tray> tray_;
  GtkApplication* app_ = nullptr;
  WebKitWebContext* context_ = nullptr;
  SoupSession* http_ = nullptr;
  std::vector<std::string> schemes_;
  std::string channel_;
  std::vector<std::unique_ptr<Window>> windows_;
  std::map<CallId, PendingReply> replies_;
  CallId next_call_ = 1;
  std::filesystem::path data_dir_;
  std::function<Result<void>()> on_ready_;
  std::function<void(WebKitWebView*)> view_observer_;
  bool activated_ = false;
  int exit_code_ = 0;
};

}  // namespace velmora::gtk
