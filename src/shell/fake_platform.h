#pragma once
// An in-memory platform for the shell's tests: records every call, answers from tables.

#include <deque>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "shell/platform.h"

namespace velmora::testing {

class FakePlatform final : public Platform {
 public:
  std::vector<std::string> log;  ///< "create_application com.x", "create_window main", …
  WindowConfig window;
  WindowResources resources;
  std::map<CallId, std::string> replies;
  std::vector<HttpRequest> http_requests;
  std::deque<HttpReply> pending_http;  ///< answered by the test
  std::vector<std::string> opened_urls;
  std::vector<std::string> message_boxes;  ///< "alert|caption|text"
  bool confirm_answer = true;
  bool maximized = false;
  bool visible = true;
  bool minimized = false;
  std::string fail_window_actions;                ///< non-empty: show, hide, focus and is_visible fail with this text
  std::optional<std::filesystem::path> exe_path;  ///< absent: the executable's path cannot be obtained
  std::filesystem::path user_data = "/home/teacher/.local/share";
  std::optional<TrayDef> tray;
  TrayMenuHandler tray_menu;
  TrayEventHandler tray_mouse;
  std::string fail_create_window;  ///< non-empty: create_window fails with this text
  int exit_code = -1;
  std::string page_uri = "velmora://app/";  ///< the page shown, as scheme requests report it
  /// Whether the window's first page paints once the loop runs; otherwise the test calls first_paint().
  bool paints_on_run = true;
  std::vector<std::function<void()>> waiting_for_paint;
  void first_paint();

  /// Delivers a scheme request as the web view would, answering synchronously when possible.
  std::optional<Result<SchemeResponse>> request(std::string method, std::string uri, Headers headers = {},
                                                std::string body = {});
  /// Posts a channel message as a page at `page_uri`; answers the reply text.
  std::string post(std::string page_uri, std::string body);
  bool dialog(DialogKind kind, std::string text) { return events()->script_dialog(kind, std::move(text)); }
  /// A frame of the window is about to load `uri`; true when the shell lets it.
  bool frame_navigation(std::string uri) { return events()->navigation(std::move(uri)); }
  void second_start() { events()->started_again(); }
  bool tray_in_area = true;                ///< whether a notification area shows the icon
  std::vector<std::string> notifications;  ///< "title|text"

 protected:
  Result<void> create_application_impl(std::string_view identifier) override;
  Result<void> register_scheme_impl(std::string_view scheme) override;
  Result<void> register_channel_impl(std::string_view name) override;
  std::string channel_transport_impl(std::string_view name) const override;
  Result<void> create_window_impl(const WindowConfig& config, const WindowResources& resources) override;
  Result<void> navigate_impl(std::string_view label, std::string_view url) override;
  void after_first_paint_impl(std::string_view label, std::function<void()> then) override;
  void reply_impl(CallId id, std::string json) override { replies[id] = std::move(json); }
  Result<void> start_window_move_impl(std::string_view label) override;
  Result<bool> is_maximized_impl(std::string_view) override { return maximized; }
  Result<void> set_maximized_impl(std::string_view label, bool value) override;
  void settle_maximized_impl(std::string_view, std::function<void(Result<bool>)> done) override { done(maximized); }
  bool tray_shown_impl() const override { return tray.has_value() && tray_in_area; }
  void notify_impl(std::string_view title, std::string_view text) override {
    notifications.push_back(std::string(title) + "|" + std::string(text));
  }
  Result<void> minimize_window_impl(std::string_view label) override;
  Result<void> show_window_impl(std::string_view label) override;
  Result<void> hide_window_impl(std::string_view label) override;
  Result<void> focus_window_impl(std::string_view label) override;
  Result<bool> is_visible_impl(std::string_view label) override;
  Result<void> create_tray_impl(const TrayDef& tray_def, TrayMenuHandler on_menu, TrayEventHandler on_event) override;
  Result<std::filesystem::path> executable_path_impl() const override;
  Result<void> open_url_impl(std::string_view url) override;
  Result<void> open_folder_impl(const std::filesystem::path& folder) override;
  bool message_box_impl(DialogKind kind, std::string_view caption, std::string_view text) override;
  void forward_http_impl(HttpRequest request, HttpReply done) override;
  std::filesystem::path user_data_dir_impl() const override { return user_data; }
  int run_impl(std::function<Result<void>()> on_ready) override;
  void exit_impl(int code) override { exit_code = code; }

 private:
  CallId next_id_ = 1;
};

}  // namespace velmora::testing
