/*
 * Brings the desktop program up in a fixed order, then answers the platform's callbacks until the
 * event loop ends. run creates the application, fills the command table and opens the channel;
 * start loads configuration, assets and icons; open_windows then runs inside the platform's loop
 * and leaves the setup step for after the first paint. From there, page messages go through
 * channel_ to the commands, and requests on the private scheme go through router_ to the assets or
 * the service. The callbacks use channel_, router_ and the first configured window without
 * checking them, so they depend on run and start having succeeded.
 */
#include "shell/app.h"

#include <cstdio>

#include "shell/navigation.h"
#include "shell/page_scripts.h"
#include "shell/url.h"

namespace velmora {
namespace {

// Registered in run and used again in open_windows to ask for the transport, so both must use the
// same name.
constexpr std::string_view kChannelName = "velmora";

// Pairs a page script with the command that opens a URL through the platform.
class LinkOpener final : public ShellService {
 public:
  std::string page_script() const override { return link_opener_script(); }
  void add_commands(CommandTable& table) override {
    // The url is read only once it is known to be present and a string. Success answers null, and
    // a platform failure goes back to the caller as the command's error.
    table.allow("plugin:opener|open_url", [](const Json& args, CommandContext& ctx) -> Result<Json> {
      if (!args.contains("url") || !args["url"].is_string())
        return fail(ErrorCode::invalid_argument, "open_url needs a url");
      auto done = ctx.platform.open_url(args["url"].get<std::string>());
      if (!done) return done.error();
      return Json(nullptr);
    });
  }
};

// alert and confirm reach Shell::script_dialog through the web view's own dialog hook, which
// blocks the page as confirm requires; no page script is needed for that.
class MessageBoxes final : public ShellService {
 public:
  // An empty script is left out by open_windows.
  std::string page_script() const override { return {}; }
  void add_commands(CommandTable&) override {}
};

void add_window_commands(CommandTable& table) {
  table.allow("plugin:window|start_dragging", [](const Json&, CommandContext& ctx) -> Result<Json> {
    auto done = ctx.platform.start_window_move(ctx.window_label);
    if (!done) return done.error();
    return Json(nullptr);
  });
  // Reads the current state and sets the opposite. If the state cannot be read, the window is left
  // as it is.
  table.allow("plugin:window|toggle_maximize", [](const Json&, CommandContext& ctx) -> Result<Json> {
    auto maximized = ctx.platform.is_maximized(ctx.window_label);
    if (!maximized) return maximized.error();
    auto done = ctx.platform.set_maximized(ctx.window_label, !*maximized);
    if (!done) return done.error();
    return Json(nullptr);
  });
}

}  // namespace

// The configuration function is only stored here. run calls it for the identifier, and start calls
// it again to fill config_.
Shell::Shell(Platform& platform, std::function<AppConfig()> config, std::span<const PackedAsset> assets,
             std::span<const IconImage> icons)
    : platform_(platform), load_config_(std::move(config)), packed_(assets), packed_icons_(icons) {}

// run hands this object to the platform as its event receiver, so it must be withdrawn before the
// shell is gone. The platform therefore has to outlive the shell.
Shell::~Shell() { platform_.set_events(nullptr); }

// Needs config_, which start fills; before that the identifier is not the configured one.
std::filesystem::path Shell::data_dir() const { return platform_.user_data_dir() / config_.identifier; }

// The start page maps to the bare origin: "index.html" and "/index.html" both give the origin plus
// "/". Otherwise one leading slash is dropped, so "/a.html" and "a.html" give the same URL.
std::string Shell::page_url(std::string_view asset_path) {
  std::string path(asset_path);
  if (path == "index.html" || path == "/index.html") path.clear();
  if (!path.empty() && path.front() == '/') path.erase(path.begin());
  return std::string(kPrivateOrigin) + "/" + path;
}

// Returns 1 when a step before the event loop fails, otherwise whatever the platform's loop
// returns.
int Shell::run(CommandInstaller install_commands, SetupStep setup) {
  // 1. The application object; its identifier is part of the compiled-in configuration.
  const AppConfig early = load_config_();
  if (auto made = platform_.create_application(early.identifier); !made) {
    std::fprintf(stderr, "starting the application failed: %s\n", made.message().c_str());
    return 1;
  }
  // 2. Services, link opener first.
  services_.push_back(std::make_unique<LinkOpener>());
  services_.push_back(std::make_unique<MessageBoxes>());
  for (auto& service : services_) service->add_commands(commands_);
  // 3. The command handler.
  add_window_commands(commands_);
  if (install_commands) install_commands(commands_);
  // The channel is built before set_events, so it exists by the time the platform can deliver a
  // message. open_windows writes the same key into the page script.
  channel_ = std::make_unique<Channel>(commands_, new_channel_key());
  platform_.set_events(this);
  Result<void> started = platform_.register_channel(kChannelName);
  // 4. The setup step.
  setup_ = std::move(setup);
  // 5. Configuration and asset table.
  if (started) started = start();
  // One exit for two steps: start is skipped when registering the channel failed, and started
  // still holds that first error.
  if (!started) {
    std::fprintf(stderr, "starting the application failed: %s\n", started.message().c_str());
    return 1;
  }
  // 6. Main window, event loop, and the setup step once the window shows its page.
  return platform_.run([this]() -> Result<void> {
    auto opened = open_windows();
    if (!opened) {
      std::fprintf(stderr, "starting the application failed: %s\n", opened.message().c_str());
      platform_.exit(1);
    }
    return opened;
  });
}

Result<void> Shell::start() {
  config_ = load_config_();
  // Later code takes windows.front(), which is undefined on an empty list, so an empty one must
  // stop the start here.
  if (config_.windows.empty()) return fail(ErrorCode::invalid_argument, "the configuration has no window");
  assets_ = std::make_unique<AssetTable>(packed_);
  // Checks every start page before a window exists, so a missing asset ends the start with a
  // message instead of an empty window.
  for (const auto& window : config_.windows)
    if (!assets_->find("/" + window.start_page))
      return fail(ErrorCode::not_found, "asset not found: /" + window.start_page);
  // icon_png_ ends up as the last icon of at most 64 px in list order: sizes 32, 64, 256 leave the
  // 64 px one.
  for (const IconImage& icon : packed_icons_) {
    icons_.emplace_back(reinterpret_cast<const char*>(icon.png), icon.png_size);
    // A notification area scales the icon to its height; 64 px is enough for any.
    if (icon.size <= 64) icon_png_ = icons_.back();
  }
  // Without packed icons the logo serves as both window and tray icon. A missing logo is accepted,
  // but one that cannot be decompressed fails the start.
  if (icons_.empty()) {
    if (const PackedAsset* logo = assets_->find("/brand/logo.png")) {
      auto icon = AssetTable::decompress(*logo);
      if (!icon) return icon.error();
      icon_png_ = std::move(icon).value();
      icons_.push_back(icon_png_);
    }
  }
  // The router uses the asset table, so that comes first, and it must exist before the scheme is
  // registered and requests can arrive.
  router_ = std::make_unique<SchemeRouter>(*assets_, platform_, config_.service_url);
  return platform_.register_scheme(kPrivateScheme);
}

Result<void> Shell::open_windows() {
  WindowResources resources;
  // The channel's script goes in first, ahead of the services' scripts, which follow in the order
  // the services were added.
  resources.page_scripts.push_back(channel_script(platform_.channel_transport(kChannelName), channel_->key()));
  for (const auto& service : services_)
    if (std::string script = service->page_script(); !script.empty()) resources.page_scripts.push_back(script);
  resources.icons = icons_;
  resources.data_dir = data_dir();
  for (const auto& window : config_.windows) {
    // The first window that cannot be created or loaded ends the loop, and run's callback then
    // exits with 1.
    if (auto made = platform_.create_window(window, resources); !made) return made;
    if (auto loaded = platform_.navigate(window.label, page_url(window.start_page)); !loaded) return loaded;
  }
  // The tray and the rest wait until the teacher sees the page: they cost the first paint otherwise.
  platform_.after_first_paint(config_.windows.front().label, [this] { run_setup(); });
  return {};
}

// Runs after the first paint, inside the event loop, so a failure cannot be returned from run and
// ends the program through exit(1). An empty step is allowed.
void Shell::run_setup() {
  if (!setup_) return;
  if (auto done = setup_(*this); !done) {
    std::fprintf(stderr, "starting the application failed: error encountered during setup hook: %s\n",
                 done.message().c_str());
    platform_.exit(1);
  }
}

void Shell::scheme_request(SchemeRequest request, SchemeReply reply) {
  router_->handle(std::move(request), std::move(reply));
}

void Shell::channel_message(CallId id, std::string page_uri, std::string body) {
  // The label is the first window's, so window commands sent by a page act on that window.
  CommandContext context{platform_, config_.windows.front().label};
  // The id is captured by value, so the reply reaches the call it belongs to.
  channel_->handle(page_uri, body, context, [this, id](std::string reply) { platform_.reply(id, std::move(reply)); });
}

bool Shell::script_dialog(DialogKind kind, std::string text) {
  return platform_.message_box(kind, config_.product_name, text);
}

void Shell::started_again() {
  // One window and one tray icon: a second start brings this window forward instead.
  const std::string& label = config_.windows.front().label;
  (void)platform_.show_window(label);
  (void)platform_.focus_window(label);
}

// True lets the web view load the address and false cancels it. An outside link is handed to the
// platform and cancelled here, so the page stays where it is.
bool Shell::navigation(std::string uri) {
  switch (navigation_verdict(uri)) {
    case NavigationVerdict::stay:
      return true;
    case NavigationVerdict::open_outside:
      (void)platform_.open_url(uri);  // as for a link the link opener hands on: failures are silent
      return false;
    case NavigationVerdict::refuse:
      return false;
  }
  // Reached only by a verdict outside the three named ones, which is refused.
  return false;
}

}  // namespace velmora
