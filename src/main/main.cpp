// velmora: the desktop shell. Wiring only: the GTK platform, the compiled-in configuration, the
// stored interface, then the start-up of the shell with the host commands, and the tray once the
// window shows its page.
#include "shell/app.h"
#include "shell/gtk/gtk_platform.h"
#include "shell/gtk/test_hook.h"
#include "shell/host_commands.h"
#include "shell/tray.h"

int main() {
  velmora::gtk::GtkPlatform platform;
  velmora::gtk::prepare_variant_hook(platform);
  auto config = [] { return velmora::compiled_config(velmora::gtk::variant_service_url(VELMORA_SERVICE_URL)); };
  velmora::Shell shell(platform, config, velmora::packed_assets(), velmora::packed_icons());
  const velmora::AppConfig app = config();
  return shell.run(
      [&app](velmora::CommandTable& table) {
        velmora::add_host_commands(table, app.version, app.identifier);
        velmora::gtk::add_variant_commands(table);
      },
      [&platform](velmora::Shell& s) -> velmora::Result<void> {
        if (auto tray = velmora::install_tray(s); !tray) return tray;
        return velmora::gtk::start_variant_hook(platform);
      });
}
