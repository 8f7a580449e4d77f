// The product: no test command, no hook.
#include "shell/gtk/test_hook.h"

namespace velmora::gtk {

std::string variant_service_url(std::string compiled) { return compiled; }
void add_variant_commands(CommandTable&) {}
void prepare_variant_hook(GtkPlatform&) {}
Result<void> start_variant_hook(GtkPlatform&) { return {}; }

}  // namespace velmora::gtk
