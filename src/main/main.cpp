// velmora: the desktop shell. Wiring only: the GTK platform, the compiled-in configuration, the
// stored interface, then the start-up of the shell.
#include "shell/app.h"
#include "shell/gtk/gtk_platform.h"
#include "shell/gtk/test_hook.h"

int main() {
  velmora::gtk::GtkPlatform platform;
  velmora::Shell shell(platform, [] { return velmora::compiled_config(VELMORA_SERVICE_URL); },
                       velmora::packed_assets());
  return shell.run(velmora::gtk::add_variant_commands, [&platform](velmora::Shell&) {
    return velmora::gtk::start_variant_hook(platform);
  });
}
