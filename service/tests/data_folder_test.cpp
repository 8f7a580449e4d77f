// The data folder holds live sign-in codes, reset links and the key that seals provider keys: the
// real service keeps it and its files to its own user, whatever the umask or an older version left.
#include <sys/stat.h>
#include <sys/wait.h>

#include "service_fixture.h"
#include "service_process.h"

namespace velmora::svc_test {
namespace {

namespace fs = std::filesystem;

unsigned mode_of(const fs::path& p) {
  struct stat st {};
  return ::lstat(p.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// "path mode" for every entry below `dir`, sorted, so a failure shows which one is open.
std::vector<std::string> modes_below(const fs::path& dir) {
  std::vector<std::string> out;
  for (const auto& e : fs::recursive_directory_iterator(dir)) {
    char mode[8];
    std::snprintf(mode, sizeof mode, "%04o", mode_of(e.path()));
    out.push_back(e.path().lexically_relative(dir).string() + " " + mode);
  }
  std::sort(out.begin(), out.end());
  return out;
}

// Runs with no umask, so anything the service does not make private itself comes out open to all.
class DataFolder : public ::testing::Test {
 protected:
  void SetUp() override {
    base_ = fresh_dir("private");
    old_umask_ = ::umask(0);
  }
  void TearDown() override {
    ::umask(old_umask_);
    fs::remove_all(base_);
  }
  fs::path base_;
  mode_t old_umask_ = 022;
};

TEST_F(DataFolder, EverythingTheServiceWritesIsItsUsersAlone) {
  const fs::path data = base_ / "data";
  Process svc = spawn_service(data);
  ASSERT_GT(svc.port, 0);
  ASSERT_FALSE(token_for(svc.port, data, "t@school.test").empty());
  EXPECT_EQ(WEXITSTATUS(svc.end()), 0);
  EXPECT_EQ(mode_of(data), 0700u);
  for (const std::string& entry : modes_below(data)) {
    const std::string name = entry.substr(0, entry.size() - 5);
    EXPECT_EQ(entry, name + (fs::is_directory(data / name) ? " 0700" : " 0600"));
  }
  EXPECT_EQ(mode_of(data / "outbox.jsonl"), 0600u);
  EXPECT_EQ(mode_of(data / "velmora.db"), 0600u);
  EXPECT_EQ(mode_of(data / "secret.key"), 0600u);
  EXPECT_EQ(mode_of(data / "mail-queue"), 0700u);
}

TEST_F(DataFolder, AnOpenFolderAndItsFilesAreClosedAtStartUpWithALine) {
  // As an older version left it: the folder made beforehand 0755, the files 0644.
  const fs::path data = base_ / "data";
  {
    Process first = spawn_service(data);
    ASSERT_GT(first.port, 0);
    ASSERT_FALSE(token_for(first.port, data, "t@school.test").empty());
    first.end();
  }
  ASSERT_EQ(::chmod(data.c_str(), 0755), 0);
  ASSERT_EQ(::chmod((data / "mail-queue").c_str(), 0755), 0);
  for (const char* name : {"outbox.jsonl", "secret.key", "velmora.db"})
    ASSERT_EQ(::chmod((data / name).c_str(), 0644), 0) << name;
  std::ofstream(data / "velmora.db-journal");  // a journal left by a crash, 0666 under no umask
  ASSERT_EQ(mode_of(data / "velmora.db-journal"), 0666u);
  std::ofstream(data / "mail-queue" / "queued.json")
      << R"({"mail":{"to":"x@school.test","subject":"s","text":"t"},"expiresMs":0})";

  const fs::path log = base_ / "log";
  Process svc = spawn_service(data, {}, log);
  ASSERT_GT(svc.port, 0);
  ASSERT_FALSE(token_for(svc.port, data, "u@school.test").empty());
  svc.end();

  for (const std::string& entry : modes_below(data)) {
    const std::string name = entry.substr(0, entry.size() - 5);
    EXPECT_EQ(entry, name + (fs::is_directory(data / name) ? " 0700" : " 0600"));
  }
  const std::string text = slurp(log);
  for (const std::string& line :
       {"the data folder " + data.string() + " was open to other users (mode 0755); it is now 0700",
        "the mail queue folder " + (data / "mail-queue").string() +
            " was open to other users (mode 0755); it is now 0700",
        (data / "outbox.jsonl").string() + " was readable by other users (mode 0644); it is now 0600",
        (data / "secret.key").string() + " was readable by other users (mode 0644); it is now 0600",
        (data / "velmora.db").string() + " was readable by other users (mode 0644); it is now 0600",
        (data / "velmora.db-journal").string() + " was readable by other users (mode 0666); it is now 0600",
        (data / "mail-queue" / "queued.json").string() + " was readable by other users (mode 0666); it is now 0600"}) {
    EXPECT_NE(text.find(line + "\n"), std::string::npos) << line << "\nin:\n" << text;
  }
}

TEST_F(DataFolder, AFolderSharedOnPurposeIsRefusedInOneLine) {
  const fs::path data = base_ / "shared";
  fs::create_directories(data);
  ASSERT_EQ(::chmod(data.c_str(), 01777), 0);  // like /tmp
  const fs::path log = base_ / "log";
  Process svc = spawn_service(data, {}, log);
  EXPECT_EQ(svc.port, 0);
  int status = svc.end();
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 1);
  EXPECT_EQ(slurp(log), "velmora-service: the data folder " + data.string() +
                            " (mode 1777) is shared with other users; give the service a folder of its own\n");
  EXPECT_EQ(mode_of(data), 01777u);
  EXPECT_TRUE(fs::is_empty(data));
}

}  // namespace
}  // namespace velmora::svc_test
