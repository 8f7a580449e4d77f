// A full disk: the service still starts and serves what is stored; every write answers 507 and
// changes nothing; once room is made, writes work again without a restart. The disk is a small
// tmpfs of its own, which takes the right to mount; without it the test says so and skips.
#include <sys/mount.h>

#include <cerrno>
#include <cstring>

#include "service_fixture.h"

namespace velmora::svc_test {
namespace {

class FullDisk : public ServiceTest {
 protected:
  void SetUp() override {
    disk_ = fresh_dir("disk");
    mounted_ = ::mount("tmpfs", disk_.c_str(), "tmpfs", 0, "size=4m") == 0;
    if (!mounted_) why_ = std::strerror(errno);
    if (mounted_) data_on = disk_ / "data";
    ServiceTest::SetUp();
  }
  void TearDown() override {
    stop();
    if (mounted_) ::umount2(disk_.c_str(), MNT_DETACH);
    std::filesystem::remove_all(disk_);
    ServiceTest::TearDown();
  }
  // Writes until the disk refuses; answers the bytes written.
  std::size_t fill() {
    std::FILE* f = std::fopen((disk_ / "filler").c_str(), "wb");
    if (!f) return 0;
    std::string chunk(4096, 'x');
    std::size_t n = 0;
    while (std::fwrite(chunk.data(), 1, chunk.size(), f) == chunk.size() && std::fflush(f) == 0) n += chunk.size();
    std::fclose(f);
    return n;
  }
  std::filesystem::path disk_;
  bool mounted_ = false;
  std::string why_;
};

TEST_F(FullDisk, StartsServesReadsAndAnswersWritesWith507) {
  if (!mounted_) GTEST_SKIP() << "cannot mount a small tmpfs to fill (" << why_ << "); needs the right to mount";
  std::string token = sign_in("t@school.test");
  std::int64_t id = create_review(token);
  std::string rid = std::to_string(id);
  ASSERT_EQ(call("POST", "/api/reviews/import", token, {{"file", sample_review_file()}}).status, 200);
  Reply before = call("GET", "/api/reviews", token);
  stop();
  ASSERT_GT(fill(), 0u);

  ASSERT_NO_THROW(start());
  EXPECT_EQ(call("GET", "/api/auth/me", token).status, 200);
  Reply list = call("GET", "/api/reviews", token);
  EXPECT_EQ(list.status, 200) << list.text;
  EXPECT_EQ(list.body, before.body);
  EXPECT_EQ(call("GET", "/api/reviews/" + rid, token).status, 200);
  EXPECT_EQ(call("GET", "/api/reviews/" + rid + "/export", token).status, 200);

  struct Case {
    std::string method, path;
    json body;
  };
  for (const Case& c : std::vector<Case>{
           {"POST", "/api/reviews", {{"kind", "review"}}},
           {"PATCH", "/api/reviews/" + rid, {{"title", "新的标题"}}},
           {"POST", "/api/reviews/import", {{"file", sample_review_file()}}},
           {"POST", "/api/auth/send-code", {{"email", "new@school.test"}, {"purpose", "login"}}},
           {"POST", "/api/auth/forgot", {{"email", "t@school.test"}}},
       }) {
    Reply r = call(c.method, c.path, token, c.body);
    EXPECT_EQ(r.status, 507) << c.method << " " << c.path << ": " << r.text;
    EXPECT_EQ(r.error(), "服务器存储空间已满，请联系管理员") << c.method << " " << c.path;
  }
  EXPECT_EQ(call("GET", "/api/reviews", token).body, before.body);

  // Room again: writes go through without a restart.
  std::filesystem::remove(disk_ / "filler");
  EXPECT_EQ(call("POST", "/api/reviews", token, {{"kind", "review"}}).status, 200);
  EXPECT_EQ(call("GET", "/api/reviews", token).body["reviews"].size(), before.body["reviews"].size() + 1);
}

}  // namespace
}  // namespace velmora::svc_test
