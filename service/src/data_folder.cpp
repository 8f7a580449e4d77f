/*
 * Keeps a folder and single files closed to everyone but their owner. Both functions read the mode
 * first, return quietly when group and others have no rights, and otherwise remove those rights
 * and report old and new mode on standard error. What cannot be closed ends in an exception.
 */
#include "data_folder.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <stdexcept>

namespace velmora {
namespace {

// Keeps the sticky and set-id bits beside the permissions: 01777 gives "1777", 0755 gives "0755".
std::string octal(mode_t mode) {
  char text[8];
  std::snprintf(text, sizeof text, "%04o", static_cast<unsigned>(mode & 07777));
  return text;
}

}  // namespace

bool open_private_folder(const std::filesystem::path& dir, const std::string& what) {
  std::error_code ec;
  // Errors while creating are not looked at here; the stat below decides whether a folder exists.
  if (!std::filesystem::is_directory(dir, ec)) {
    if (dir.has_parent_path()) std::filesystem::create_directories(dir.parent_path(), ec);
    ::mkdir(dir.c_str(), 0700);  // the umask can only take more away
  }
  struct stat st {};
  if (::stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return false;
  if ((st.st_mode & 077) == 0) return true;
  const std::string was = octal(st.st_mode);
  // Closing a folder others share on purpose would break them, and its files stay theirs to list.
  if ((st.st_mode & S_ISVTX) || st.st_uid != ::geteuid()) {
    throw std::runtime_error("the " + what + " " + dir.string() + " (mode " + was +
                             ") is shared with other users; give the service a folder of its own");
  }
  // The mask can only remove rights: 0755 becomes 0700, 0550 becomes 0500.
  if (::chmod(dir.c_str(), st.st_mode & 0700) != 0) {
    throw std::runtime_error("the " + what + " " + dir.string() + " (mode " + was +
                             ") is open to other users and cannot be closed: " + std::strerror(errno));
  }
  std::cerr << "the " << what << " " << dir.string() << " was open to other users (mode " << was << "); it is now "
            << octal(st.st_mode & 0700) << "\n";
  return true;
}

void close_private_file(const std::filesystem::path& file) {
  struct stat st {};
  // lstat looks at a link itself, so a link is not a regular file and its target stays untouched.
  if (::lstat(file.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || (st.st_mode & 077) == 0) return;
  const std::string was = octal(st.st_mode);
  if (::chmod(file.c_str(), st.st_mode & 0600) != 0) {
    throw std::runtime_error(file.string() + " (mode " + was +
                             ") is readable by other users and cannot be closed: " + std::strerror(errno));
  }
  std::cerr << file.string() << " was readable by other users (mode " << was << "); it is now "
            << octal(st.st_mode & 0600) << "\n";
}

}  // namespace velmora
