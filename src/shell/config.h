#pragma once
// The application configuration compiled into the shell: it reads no file, variable or option.

#include <string>
#include <string_view>
#include <vector>

namespace velmora {

struct WindowConfig {
  std::string label;
  std::string title;
  std::string start_page;  ///< a path of the asset table, relative to the private origin
  int width = 0;
  int height = 0;
  int min_width = 0;
  int min_height = 0;
  bool centered = true;
  bool decorations = false;  ///< the system's frame and title bar
  bool shadow = true;
  bool resizable = true;
  bool maximizable = true;
  bool minimizable = true;
  bool closable = true;
  bool visible = true;
  bool focused = true;
  bool maximized = false;
  bool fullscreen = false;
  bool transparent = false;
  bool always_on_top = false;
  bool always_on_bottom = false;
  bool skip_taskbar = false;
  bool private_browsing = false;  ///< off: the page's persistent store survives restarts
  bool zoom_hotkeys = false;
  bool browser_extensions = false;
  bool file_drop = true;
};

struct AppConfig {
  std::string product_name;
  std::string version;
  std::string identifier;   ///< reverse-domain; names the per-user data folder
  std::string service_url;  ///< where "/api/…" requests of the interface go
  std::vector<WindowConfig> windows;
};

/// The configuration of this build, with the service address compiled into the executable.
AppConfig compiled_config(std::string_view service_url);

}  // namespace velmora
