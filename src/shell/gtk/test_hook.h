#pragma once
// A hook compiled only into velmora-smoke: a test command, and page scripts run from standard input.

#include "shell/commands.h"
#include "shell/gtk/gtk_platform.h"

namespace velmora::gtk {

/// Adds the commands of this build variant (none in the product).
void add_variant_commands(CommandTable& table);

/// Starts the hook once the main window exists (nothing in the product).
Result<void> start_variant_hook(GtkPlatform& platform);

}  // namespace velmora::gtk
