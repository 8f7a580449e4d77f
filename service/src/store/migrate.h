// Moving a school's SQLite data folder into an empty PostgreSQL database, for a service that
// grows from one machine to several instances.
#pragma once

#include <filesystem>
#include <string>

namespace velmora {

/// Copies every account, session, mail secret, review (with its parts, versions and incarnation),
/// share link, setting, sealed key, usage row and password pause of the SQLite database in `dir`
/// into the PostgreSQL database at `url`, keeping ids and moving the id sequences past every id
/// SQLite ever handed out. Sealed values are copied as they are, so the instances must use
/// `dir`'s secret.key. One transaction: on failure the target keeps no row. Refuses a target that
/// holds rows. Answers false with one line in `err`; on success `report` says what was copied.
bool migrate_sqlite_to_postgres(const std::filesystem::path& dir, const std::string& url, std::string* report,
                                std::string* err);

}  // namespace velmora
