#include "shell/review_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <random>
#include <system_error>

namespace velmora {
namespace {

namespace fs = std::filesystem;

Error not_a_file(const std::string& shown) { return fail(ErrorCode::refused, shown + " 不是普通文件，已拒绝"); }

bool write_all(int fd, const std::string& bytes) {
  for (std::size_t done = 0; done < bytes.size();) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

}  // namespace

Error os_error(const std::error_code& ec) {
  return fail(ec.message() + " (os error " + std::to_string(ec.value()) + ")");
}
Error os_error(int err) { return os_error(std::make_error_code(static_cast<std::errc>(err))); }

Result<std::string> read_review_file(const fs::path& path, const std::string& shown) {
  // Non-blocking, or opening a pipe would wait for a writer and freeze the window with it.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return os_error(errno);
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    const int err = errno;
    ::close(fd);
    return os_error(err);
  }
  if (!S_ISREG(st.st_mode)) {
    ::close(fd);
    return S_ISDIR(st.st_mode) ? os_error(EISDIR) : not_a_file(shown);
  }
  std::string text;
  char buffer[65536];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      const int err = errno;
      ::close(fd);
      return os_error(err);
    }
    if (n == 0) break;
    text.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return text;
}

Result<void> write_review_file(const fs::path& path, const std::string& content, const std::string& shown) {
  struct stat st {};
  const bool existed = ::lstat(path.c_str(), &st) == 0;
  if (!existed && errno != ENOENT) return os_error(errno);
  if (existed && S_ISDIR(st.st_mode)) return os_error(EISDIR);
  if (existed && !S_ISREG(st.st_mode)) return not_a_file(shown);
  if (existed && st.st_nlink > 1)
    return fail(ErrorCode::refused, shown + " 还有别的文件名（硬链接），写入会改动讲评文件夹之外的文件，已拒绝");

  // A file the user may not change stays unchanged, though the folder would let it be replaced.
  if (existed && ::access(path.c_str(), W_OK) != 0) return os_error(errno);

  // Beside the file, so the rename stays on one disk; a name of no review file, so no list shows it.
  std::random_device random;
  char suffix[24];
  std::snprintf(suffix, sizeof suffix, "%08x%08x", random(), random());
  const fs::path temp = path.parent_path() / (".velmora-" + std::string(suffix) + ".tmp");
  const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (fd < 0) return os_error(errno);
  // A file replaced keeps its mode; a new one gets what the umask leaves.
  bool ok = (!existed || ::fchmod(fd, st.st_mode & 07777) == 0) && write_all(fd, content) && ::fsync(fd) == 0;
  int err = ok ? 0 : errno;
  if (::close(fd) != 0 && ok) {
    ok = false;
    err = errno;
  }
  if (ok && ::rename(temp.c_str(), path.c_str()) != 0) {
    ok = false;
    err = errno;
  }
  if (!ok) {
    ::unlink(temp.c_str());
    return os_error(err ? err : EIO);
  }
  return {};
}

}  // namespace velmora
