/*
 * Stands in for a real platform in tests: window, tray and start-up calls append a line to `log`,
 * and their arguments are kept for inspection. Tests drive the other direction with `request` and
 * `post`, which raise the events a page would cause, and with `first_paint`. Work that a real
 * platform finishes later, such as HTTP replies and paint callbacks, is queued until a test
 * releases it. Failures are switched on by setting an error text.
 */
#include "shell/fake_platform.h"

namespace velmora::testing {

std::optional<Result<SchemeResponse>> FakePlatform::request(std::string method, std::string uri, Headers headers,
                                                            std::string body) {
  // Stays empty when no reply came before `scheme_request` returned, which a test can tell from a
  // reply that is an error.
  std::optional<Result<SchemeResponse>> answer;
  events()->scheme_request({std::move(method), std::move(uri), std::move(headers), std::move(body), page_uri},
                           [&answer](Result<SchemeResponse> r) { answer.emplace(std::move(r)); });
  return answer;
}

std::string FakePlatform::post(std::string page_uri, std::string body) {
  // A fresh number for each message, so that the lookup below cannot find the reply to an earlier
  // one.
  const CallId id = next_id_++;
  events()->channel_message(id, std::move(page_uri), std::move(body));
  // Checked with `count` first, since `[]` alone would insert an empty reply for a message nobody
  // has answered.
  return replies.count(id) ? replies[id] : "";
}

Result<void> FakePlatform::create_application_impl(std::string_view identifier) {
  log.push_back("create_application " + std::string(identifier));
  return {};
}

Result<void> FakePlatform::register_scheme_impl(std::string_view scheme) {
  log.push_back("register_scheme " + std::string(scheme));
  return {};
}

Result<void> FakePlatform::register_channel_impl(std::string_view name) {
  log.push_back("register_channel " + std::string(name));
  return {};
}

std::string FakePlatform::channel_transport_impl(std::string_view name) const {
  return "fakeTransport(" + std::string(name) + ")";
}

Result<void> FakePlatform::create_window_impl(const WindowConfig& config, const WindowResources& res) {
  // Fails before anything is recorded, so `log` and `window` show only windows that were created.
  if (!fail_create_window.empty()) return fail(fail_create_window);
  log.push_back("create_window " + config.label);
  window = config;
  resources = res;
  return {};
}

Result<void> FakePlatform::navigate_impl(std::string_view label, std::string_view url) {
  log.push_back("navigate " + std::string(label) + " " + std::string(url));
  return {};
}

void FakePlatform::after_first_paint_impl(std::string_view label, std::function<void()> then) {
  log.push_back("after_first_paint " + std::string(label));
  waiting_for_paint.push_back(std::move(then));
}

void FakePlatform::first_paint() {
  log.push_back("first_paint");
  // Taken out before running: a callback may register another one, which would otherwise grow the
  // vector during the loop. The new one waits for the next `first_paint`.
  auto waiting = std::move(waiting_for_paint);
  waiting_for_paint.clear();
  for (auto& then : waiting) then();
}

Result<void> FakePlatform::start_window_move_impl(std::string_view label) {
  log.push_back("start_window_move " + std::string(label));
  return {};
}

Result<void> FakePlatform::set_maximized_impl(std::string_view label, bool value) {
  log.push_back(std::string(value ? "maximize " : "unmaximize ") + std::string(label));
  maximized = value;
  return {};
}

Result<void> FakePlatform::minimize_window_impl(std::string_view label) {
  log.push_back("minimize " + std::string(label));
  minimized = true;
  return {};
}

Result<void> FakePlatform::show_window_impl(std::string_view label) {
  // One text makes showing, hiding and the visibility query fail together, and `visible` keeps its
  // last value.
  if (!fail_window_actions.empty()) return fail(fail_window_actions);
  log.push_back("show " + std::string(label));
  visible = true;
  return {};
}

Result<void> FakePlatform::hide_window_impl(std::string_view label) {
  if (!fail_window_actions.empty()) return fail(fail_window_actions);
  log.push_back("hide " + std::string(label));
  visible = false;
  return {};
}

Result<void> FakePlatform::focus_window_impl(std::string_view label) {
  log.push_back("focus " + std::string(label));  // tried even when showing failed
  return {};
}

// The label is ignored because one flag stands for every window.
Result<bool> FakePlatform::is_visible_impl(std::string_view) {
  if (!fail_window_actions.empty()) return fail(fail_window_actions);
  return visible;
}

Result<void> FakePlatform::create_tray_impl(const TrayDef& tray_def, TrayMenuHandler on_menu,
                                            TrayEventHandler on_event) {
  log.push_back("create_tray " + tray_def.id);
  tray = tray_def;
  tray_menu = std::move(on_menu);
  tray_mouse = std::move(on_event);
  return {};
}

Result<std::filesystem::path> FakePlatform::executable_path_impl() const {
  if (!exe_path) return fail("the executable's path is unknown");
  return *exe_path;
}

Result<void> FakePlatform::open_url_impl(std::string_view url) {
  opened_urls.emplace_back(url);
  return {};
}

Result<void> FakePlatform::open_folder_impl(const std::filesystem::path& folder) {
  log.push_back("open_folder " + folder.string());
  return {};
}

bool FakePlatform::message_box_impl(DialogKind kind, std::string_view caption, std::string_view text) {
  message_boxes.push_back(std::string(kind == DialogKind::alert ? "alert|" : "confirm|") + std::string(caption) + "|" +
                          std::string(text));
  // An alert has nothing to decline and answers true; only a confirmation uses `confirm_answer`.
  return kind == DialogKind::alert || confirm_answer;
}

void FakePlatform::forward_http_impl(HttpRequest request, HttpReply done) {
  // Request and reply are pushed together, so the same index finds both; nothing is answered until
  // a test calls the stored reply.
  http_requests.push_back(std::move(request));
  pending_http.push_back(std::move(done));
}

int FakePlatform::run_impl(std::function<Result<void>()> on_ready) {
  log.push_back("run");
  // Runs between "run" and "loop" in the log, so a test can see which steps came before the event
  // loop.
  auto ready = on_ready();
  // A negative `exit_code` means that none was set: a failed start then gives 1 and a normal end
  // 0, while a set 3 is returned in both cases.
  if (!ready) return exit_code < 0 ? 1 : exit_code;
  log.push_back("loop");
  // Before `exit_code` is read, so a callback run by the paint can still change the result; with
  // the flag off, a test paints when it chooses.
  if (paints_on_run) first_paint();
  return exit_code < 0 ? 0 : exit_code;
}

}  // namespace velmora::testing
