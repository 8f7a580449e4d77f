// A school's backups, taken while the service runs and restored into a fresh data folder or
// database: what a teacher had is all there, and her session still works.
#include <atomic>

#include "crypto.h"
#include "pg_server.h"
#include "service_fixture.h"
#include "service_process.h"

namespace velmora::svc_test {
namespace {

/// Signs a teacher in, imports a review and keeps renaming it from another thread until `stop`;
/// the review's path.
struct Teacher {
  std::string token, path;
};
Teacher teacher_with_review(const Process& svc, const std::filesystem::path& data) {
  Teacher t;
  t.token = token_for(svc.port, data, "t@school.test");
  Reply made = call_at(svc.port, "POST", "/api/reviews/import", t.token, {{"file", sample_review_file()}});
  if (made.status == 200) t.path = "/api/reviews/" + std::to_string(made.body["id"].get<std::int64_t>());
  return t;
}

TEST(Backup, SqliteCopyTakenWhileWritingRestoresWhole) {
  auto root = fresh_dir("backup");
  auto data = root / "data";
  std::filesystem::create_directories(data);
  Process svc = spawn_service(data);
  ASSERT_GT(svc.port, 0);
  Teacher t = teacher_with_review(svc, data);
  ASSERT_FALSE(t.path.empty());

  std::atomic<bool> stop{false};
  std::atomic<int> renames{0};
  std::thread writer([&] {
    while (!stop) {
      if (call_at(svc.port, "PATCH", t.path, t.token, {{"title", "讲评 " + std::to_string(renames + 1)}}).status == 200)
        ++renames;
    }
  });
  // The backup runs beside the writes, not after them.
  EXPECT_TRUE(eventually([&] { return renames >= 3; }));
  Finished done = run_to_end({"backup", "--data", data.string(), "--to", (root / "nightly.db").string()});
  stop = true;
  writer.join();
  ASSERT_EQ(done.code, 0) << done.err;
  EXPECT_NE(done.out.find("secret.key"), std::string::npos) << "the report says what else to keep: " << done.out;
  EXPECT_EQ(std::filesystem::status(root / "nightly.db").permissions() & std::filesystem::perms::all,
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  EXPECT_FALSE(std::filesystem::exists(root / "nightly.db.part"));
  svc.end();

  // Restore: the copy as velmora.db beside the instance's secret.key.
  auto restored = root / "restored";
  std::filesystem::create_directories(restored);
  std::filesystem::copy_file(root / "nightly.db", restored / "velmora.db");
  std::filesystem::copy_file(data / "secret.key", restored / "secret.key");
  Process again = spawn_service(restored);
  ASSERT_GT(again.port, 0);
  Reply got = call_at(again.port, "GET", t.path, t.token);
  ASSERT_EQ(got.status, 200) << got.text;
  std::string title = got.body["review"]["title"];
  EXPECT_EQ(title.rfind("讲评 ", 0), 0u) << title;
  EXPECT_EQ(got.body["review"]["questions"].size(), 3u);
  again.end();
  std::filesystem::remove_all(root);
}

TEST(Backup, RefusesWhatIsNoDataFolderOrNoFile) {
  auto root = fresh_dir("backup");
  std::filesystem::create_directories(root / "empty");
  struct Case {
    std::vector<std::string> args;
    std::string says;
  } cases[] = {
      {{"backup", "--data", (root / "empty").string(), "--to", (root / "x.db").string()}, "no velmora.db"},
      {{"backup", "--data", root.string()}, "usage:"},
      {{"backup", "--to", (root / "x.db").string(), "--what"}, "usage:"},
  };
  for (const auto& c : cases) {
    Finished f = run_to_end(c.args);
    EXPECT_EQ(f.code, 1) << c.args.back();
    EXPECT_NE(f.err.find(c.says), std::string::npos) << f.err;
  }
  // A folder in place of the file: refused, and the folder left as it was.
  auto data = root / "data";
  std::filesystem::create_directories(data);
  Process svc = spawn_service(data);
  ASSERT_GT(svc.port, 0);
  svc.end();
  std::filesystem::create_directories(root / "dir.db");
  Finished f = run_to_end({"backup", "--data", data.string(), "--to", (root / "dir.db").string()});
  EXPECT_EQ(f.code, 1);
  EXPECT_NE(f.err.find("is a folder"), std::string::npos) << f.err;
  EXPECT_TRUE(std::filesystem::is_directory(root / "dir.db"));
  std::filesystem::remove_all(root);
}

TEST(Backup, PgDumpTakenWhileServingRestoresIntoAFreshDatabase) {
  auto bin = pg_test::pg_bin_dir();
  if (bin.empty()) GTEST_SKIP() << "PostgreSQL is not installed";
  auto& server = pg_test::shared_server();
  ASSERT_TRUE(server.ok()) << server.error();
  std::string url = server.fresh_database();
  ASSERT_FALSE(url.empty());
  auto root = fresh_dir("backup");
  auto data = root / "data";
  std::filesystem::create_directories(data);
  Process svc = spawn_service(data, {"--database", url});
  ASSERT_GT(svc.port, 0);
  Teacher t = teacher_with_review(svc, data);
  ASSERT_FALSE(t.path.empty());
  ASSERT_EQ(call_at(svc.port, "PATCH", t.path, t.token, {{"title", "备份前的标题"}}).status, 200);

  // As the deployment guide says: pg_dump's custom format while the service serves, pg_restore
  // into an empty database.
  auto dump = root / "velmora.dump";
  std::string take = (bin / "pg_dump").string() + " --format=custom --no-owner --file=" + dump.string() + " '" + url +
                     "' 2> " + (root / "dump.log").string();
  ASSERT_EQ(std::system(take.c_str()), 0) << take;
  svc.end();
  std::string fresh = server.fresh_database();
  ASSERT_FALSE(fresh.empty());
  std::string put = (bin / "pg_restore").string() + " --no-owner --exit-on-error --dbname='" + fresh + "' " +
                    dump.string() + " 2> " + (root / "restore.log").string();
  ASSERT_EQ(std::system(put.c_str()), 0) << put;

  Process again = spawn_service(data, {"--database", fresh});
  ASSERT_GT(again.port, 0);
  Reply got = call_at(again.port, "GET", t.path, t.token);
  ASSERT_EQ(got.status, 200) << got.text;
  EXPECT_EQ(got.body["review"]["title"], "备份前的标题");
  // The restored database goes on handing out new ids past the old ones.
  Reply made = call_at(again.port, "POST", "/api/reviews/import", t.token, {{"file", sample_review_file()}});
  ASSERT_EQ(made.status, 200) << made.text;
  EXPECT_NE("/api/reviews/" + std::to_string(made.body["id"].get<std::int64_t>()), t.path);
  again.end();
  std::filesystem::remove_all(root);
}

}  // namespace
}  // namespace velmora::svc_test
