/*
 * Describes the tray icon and turns its events into window actions. install_tray gives the
 * platform the description from tray_spec and two callbacks; the entry ids set there come back to
 * tray_menu_choice, so an id must be changed in both places, and an unknown id does nothing.
 */
#include "shell/tray.h"

#include "shell/app.h"
#include "shell/host_commands.h"

namespace velmora {

TrayDef tray_spec(std::string icon_png) {
  TrayDef tray_def;
  tray_def.id = kTrayId;
  tray_def.icon_png = std::move(icon_png);
  tray_def.tooltip = "Velmora英语讲评工作台";
  tray_def.menu = {{"show", "显示主窗口"}, {"hide", "隐藏到托盘"}, {"open_dir", "打开讲评文件夹"}, {"quit", "退出"}};
  tray_def.menu_on_left_click = false;
  return tray_def;
}

namespace {

void show_and_focus(Platform& platform) {
  // Each step is tried even when the other fails.
  (void)platform.show_window(kMainWindow);
  (void)platform.focus_window(kMainWindow);
}

}  // namespace

void tray_menu_choice(Platform& platform, const std::string& identifier, const std::string& entry_id) {
  if (entry_id == "show") {
    show_and_focus(platform);
  } else if (entry_id == "hide") {
    (void)platform.hide_window(kMainWindow);
  } else if (entry_id == "open_dir") {
    (void)reveal_review_dir(platform, identifier);
  } else if (entry_id == "quit") {
    platform.exit(0);
  }
}

void tray_event(Platform& platform, const TrayEvent& event) {
  if (event.kind != TrayEvent::Kind::click || event.button != MouseButton::left || event.state != ButtonState::up)
    return;
  auto visible = platform.is_visible(kMainWindow);
  // A failed query counts as not visible, so the click shows the window and cannot leave it
  // hidden.
  if (visible && *visible)
    (void)platform.hide_window(kMainWindow);
  else
    show_and_focus(platform);
}

Result<void> install_tray(Shell& shell) {
  if (shell.icon_png().empty()) return fail(ErrorCode::not_found, "the tray icon needs the application icon");
  // The callbacks outlive this call. They hold the platform by reference, so it must outlive the
  // tray, and the identifier as their own copy.
  Platform& platform = shell.platform();
  const std::string identifier = shell.config().identifier;
  return platform.create_tray(
      tray_spec(shell.icon_png()),
      [&platform, identifier](const std::string& id) { tray_menu_choice(platform, identifier, id); },
      [&platform](const TrayEvent& event) { tray_event(platform, event); });
}

}  // namespace velmora
