#pragma once
// The nine host commands the interface calls through the command channel, and the review folder
// they share with the tray.

#include <filesystem>
#include <string>
#include <string_view>

#include "shell/commands.h"
#include "shell/platform.h"

namespace velmora {

/// "review" beside the executable; failing that, in the per-user data folder of `identifier`,
/// failing that, in the working folder. Created on every call; a failure to create is left to
/// the file operation that follows.
std::filesystem::path resolve_review_dir(Platform& platform, std::string_view identifier);

/// Opens the review folder in the file manager; refused with the system's text when it is not a
/// folder (a file of that name, or one that could not be made).
Result<void> reveal_review_dir(Platform& platform, std::string_view identifier);

/// The nine reserved characters become "_". Returns false for names that would still not be one
/// entry of the folder ("", ".", "..", or one holding a NUL).
bool review_file_name(std::string_view name, std::string* out);

/// Adds the window, review and app_info commands; `version` and `identifier` are the application's.
void add_host_commands(CommandTable& table, std::string version, std::string identifier);

}  // namespace velmora
