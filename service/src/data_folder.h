// The data folder holds what only the service's own user may read: sign-in codes and reset links
// (the outbox, the mail queue), the key that seals provider keys, the database.
#pragma once

#include <filesystem>
#include <string>

namespace velmora {

/// Makes `dir` (mode 0700) when it is missing; false when there is no folder there afterwards. One
/// that others may enter is closed to them, with a line on standard error. Throws
/// std::runtime_error with one line, naming it as `what`, when it cannot be closed or is shared on
/// purpose (sticky, like /tmp).
bool open_private_folder(const std::filesystem::path& dir, const std::string& what);

/// Closes an existing file that others may read to its owner, with a line on standard error;
/// a missing file or a link is left alone. Throws std::runtime_error when that is not allowed.
void close_private_file(const std::filesystem::path& file);

}  // namespace velmora
