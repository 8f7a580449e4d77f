#pragma once
// A hook compiled only into velmora-smoke: a test command, and page scripts run from standard input.

#include <string>

#include "shell/commands.h"
#include "shell/gtk/gtk_platform.h"

namespace velmora::gtk {

/// The service address of this build variant: the compiled-in one in the product; the smoke test's
/// variant takes VELMORA_SMOKE_SERVICE_URL when it is set, so each run can use a free port.
std::string variant_service_url(std::string compiled);

/// Adds the commands of this build variant (none in the product).
void add_variant_commands(CommandTable& table);

/// Readies the hook before the main window exists: its page's load events are reported from the
/// first (nothing in the product).
void prepare_variant_hook(GtkPlatform& platform);

/// Starts reading scripts once the main window shows its page (nothing in the product).
Result<void> start_variant_hook(GtkPlatform& platform);

}  // namespace velmora::gtk
