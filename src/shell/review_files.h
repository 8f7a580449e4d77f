#pragma once
// The review folder's file reads and writes on the disk itself. A review file is an ordinary file:
// whatever else carries a review file's name (a pipe, a device, a file with a second name
// elsewhere) is refused rather than opened.

#include <filesystem>
#include <string>
#include <system_error>

#include "shell/result.h"

namespace velmora {

/// The system's text for the error, followed by " (os error {code})".
Error os_error(const std::error_code& ec);
Error os_error(int err);

/// The whole content of the ordinary file at `path`, which holds no link. Never waits: a pipe is
/// refused, not opened for a writer to come. `shown` names the file in a refusal.
Result<std::string> read_review_file(const std::filesystem::path& path, const std::string& shown);

/// Replaces the file at `path` (or creates it) with `content` in one step, by a new file beside it
/// renamed over it, so a reader sees the old content or the new one. Refused for anything but an
/// ordinary file, and for a file with another name as well: writing through that name would change
/// a file outside the folder. `shown` names the file in a refusal.
Result<void> write_review_file(const std::filesystem::path& path, const std::string& content, const std::string& shown);

}  // namespace velmora
