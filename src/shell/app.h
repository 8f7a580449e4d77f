#pragma once
// The shell's start-up and the services it offers pages; platform-neutral.

#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "shell/asset_table.h"
#include "shell/channel.h"
#include "shell/commands.h"
#include "shell/config.h"
#include "shell/icons.h"
#include "shell/platform.h"
#include "shell/scheme.h"

namespace velmora {

class Shell;

/// Runs once the main window has shown its first page (the tray is created here), so that nothing
/// of it delays that page; a failure ends the program.
using SetupStep = std::function<Result<void>(Shell&)>;
/// Adds the application commands to the table.
using CommandInstaller = std::function<void(CommandTable&)>;

/// A service that contributes a page script and shell commands (link opener, message boxes).
class ShellService {
 public:
  virtual ~ShellService() = default;
  /// Placed into pages after the shell's own script; empty when the platform needs none.
  virtual std::string page_script() const = 0;
  virtual void add_commands(CommandTable& table) = 0;
};

class Shell final : private PlatformEvents {
 public:
  /// `config` and `assets` are what start-up step 5 loads.
  /// `icons` are the application icon's sizes; without them the stored logo stands in.
  Shell(Platform& platform, std::function<AppConfig()> config, std::span<const PackedAsset> assets,
        std::span<const IconImage> icons = {});
  ~Shell() override;

  /// Start-up: application, services (link opener, message boxes), the command handler, the setup
  /// step, configuration and assets, then the main window and the event loop, in which the setup
  /// step runs after the window's first paint.
  /// Answers the exit code; a failed start-up prints "starting the application failed: …" and is 1.
  int run(CommandInstaller install_commands, SetupStep setup);

  Platform& platform() { return platform_; }
  const AppConfig& config() const { return config_; }
  /// The application icon for the tray (its 64 px size, or the stored logo), empty when there is none.
  const std::string& icon_png() const { return icon_png_; }
  /// The per-user data folder named by the application identifier.
  std::filesystem::path data_dir() const;
  /// The address a path of the asset table is loaded from.
  static std::string page_url(std::string_view asset_path);

 private:
  Result<void> start();
  Result<void> open_windows();
  void run_setup();

  void scheme_request(SchemeRequest request, SchemeReply reply) override;
  void channel_message(CallId id, std::string page_uri, std::string body) override;
  bool script_dialog(DialogKind kind, std::string text) override;
  bool navigation(std::string uri) override;
  void started_again() override;

  Platform& platform_;
  std::function<AppConfig()> load_config_;
  std::span<const PackedAsset> packed_;
  AppConfig config_;
  std::unique_ptr<AssetTable> assets_;
  std::unique_ptr<SchemeRouter> router_;
  std::vector<std::unique_ptr<ShellService>> services_;
  CommandTable commands_;
  std::unique_ptr<Channel> channel_;
  SetupStep setup_;
  std::span<const IconImage> packed_icons_;
  std::vector<std::string> icons_;
  std::string icon_png_;
};

}  // namespace velmora
