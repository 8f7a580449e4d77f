// A copy of a running service's SQLite database, for a school's nightly backup.
#pragma once

#include <filesystem>
#include <string>

namespace velmora {

/// Writes a consistent copy of `dir`/velmora.db to `to` while the service may keep writing (SQLite's
/// online backup reads one snapshot), checks the copy, and puts it in place by a rename, so a
/// backup that fails halfway leaves the previous one whole. The copy is the service's own user's
/// alone (0600). False with one line in `err`; on success `report` says what was written.
bool backup_sqlite(const std::filesystem::path& dir, const std::filesystem::path& to, std::string* report,
                   std::string* err);

}  // namespace velmora
