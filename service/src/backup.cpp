/*
 * Copies the live database into a temporary file beside the target, checks that copy, and renames
 * it over the target as the last step that can fail. Until that rename an existing backup at `to`
 * is untouched, and the failures after the temporary file is made remove it again. The order
 * matters: the copy handle is closed before the rename, and the report is built only once the file
 * is in place.
 */
#include "backup.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <unistd.h>

#include <system_error>

namespace velmora {
namespace {

struct Db {
  sqlite3* db = nullptr;
  ~Db() { sqlite3_close_v2(db); }
};

}  // namespace

bool backup_sqlite(const std::filesystem::path& dir, const std::filesystem::path& to, std::string* report,
                   std::string* err) {
  std::error_code ec;
  auto source = dir / "velmora.db";
  if (!std::filesystem::is_regular_file(source, ec)) {
    *err = "no velmora.db in " + dir.string() + ": --data names the service's data folder";
    return false;
  }
  if (std::filesystem::is_directory(to, ec)) {
    *err = to.string() + " is a folder: --to names the backup file";
    return false;
  }
  auto part = to;
  part += ".part";
  // A leftover from an interrupted run would make the O_EXCL open below fail.
  std::filesystem::remove(part, ec);
  // Made 0600 before SQLite writes a byte into it: the copy holds every teacher's data.
  int fd = ::open(part.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) {
    *err = "cannot write " + part.string() + ": " + std::generic_category().message(errno);
    return false;
  }
  ::close(fd);

  // The message is taken from the connection first, while the handle is still open; `Db` closes it
  // when the function returns.
  auto fail = [&](const std::string& what, sqlite3* db) {
    *err = what + (db ? std::string(": ") + sqlite3_errmsg(db) : std::string());
    std::filesystem::remove(part, ec);
    return false;
  };
  Db src, dst;
  if (sqlite3_open_v2(source.c_str(), &src.db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
    return fail("cannot open " + source.string(), src.db);
  }
  sqlite3_busy_timeout(src.db, 10000);
  // No SQLITE_OPEN_CREATE: the file has to be the one made above, with its 0600 mode.
  if (sqlite3_open_v2(part.c_str(), &dst.db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) {
    return fail("cannot open " + part.string(), dst.db);
  }
  sqlite3_backup* b = sqlite3_backup_init(dst.db, "main", src.db, "main");
  if (!b) return fail("cannot start the backup", dst.db);
  // One step for the whole file: in WAL mode that is one read snapshot, and writers go on meanwhile.
  int rc;
  // Up to 100 pauses of 100 ms, so about ten seconds of sleeping on top of whatever a step itself
  // waits.
  for (int tries = 0; (rc = sqlite3_backup_step(b, -1)) == SQLITE_BUSY || rc == SQLITE_LOCKED; ++tries) {
    if (tries == 100) break;
    sqlite3_sleep(100);
  }
  // Read before the finish, which frees `b`.
  int pages = sqlite3_backup_pagecount(b);
  sqlite3_backup_finish(b);
  if (rc != SQLITE_DONE) return fail("the backup did not finish", dst.db);

  sqlite3_stmt* check = nullptr;
  std::string verdict;
  // A failed prepare or step leaves `verdict` empty, which is refused like a reported fault.
  if (sqlite3_prepare_v2(dst.db, "PRAGMA quick_check", -1, &check, nullptr) == SQLITE_OK &&
      sqlite3_step(check) == SQLITE_ROW) {
    if (auto* t = sqlite3_column_text(check, 0)) verdict = reinterpret_cast<const char*>(t);
  }
  sqlite3_finalize(check);
  if (verdict != "ok") return fail("the copy does not check out (" + verdict + ")", nullptr);
  sqlite3_close_v2(dst.db);
  // Null makes the destructor's second close a no-op.
  dst.db = nullptr;

  std::filesystem::rename(part, to, ec);
  if (ec) return fail("cannot put the backup in place at " + to.string() + ": " + ec.message(), nullptr);
  // The backup is already in place here, so an unreadable size is reported as 0 and is no failure.
  auto bytes = std::filesystem::file_size(to, ec);
  *report = "backup of " + source.string() + " written to " + to.string() + " (" + std::to_string(pages) + " pages, " +
            std::to_string(ec ? 0 : bytes) + " bytes)\n" + "keep a copy of " + (dir / "secret.key").string() +
            " with it: the provider keys and share links in the backup open only with that key\n";
  return true;
}

}  // namespace velmora
