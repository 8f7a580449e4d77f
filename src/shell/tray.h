#pragma once
// The notification-area icon: its menu and the left-click toggle of the main window.

#include <string>

#include "shell/platform.h"

namespace velmora {

class Shell;

inline constexpr const char* kTrayId = "main-tray";
inline constexpr const char* kMainWindow = "main";

/// The icon, its tooltip and its four entries.
TrayDef tray_spec(std::string icon_png);

/// A menu choice by entry id; failures of the window or the folder are ignored.
void tray_menu_choice(Platform& platform, const std::string& identifier, const std::string& entry_id);
/// Mouse events: only the release of a left click toggles the main window.
void tray_event(Platform& platform, const TrayEvent& event);

/// The setup step's part: builds the icon; fails without the application icon.
Result<void> install_tray(Shell& shell);

}  // namespace velmora
