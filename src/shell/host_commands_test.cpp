/*
 * Runs the host commands against real files in a temporary folder, with a fake in place of the
 * operating system's windows, tray and notifications. The tests send each command through the same
 * table dispatch, then compare the JSON answer or the exact refusal text and look at what is left
 * on disk or in the fake's records. The program's path, the data folder and the tray are fields of
 * the fake, so a test changes them before its call to reach another branch. The file tests rely on
 * POSIX links, pipes and error numbers.
 */
#include "shell/host_commands.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <random>
#include <thread>

#include "shell/fake_platform.h"

namespace velmora {
namespace {

namespace fs = std::filesystem;
using testing::FakePlatform;

// Reads raw bytes. A file that cannot be opened gives the empty text, just like an empty file, so
// existence needs its own check.
std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}
// The temporary stream is flushed and closed at the end of the statement, so the next line already
// sees the text. Missing parent folders are not made, which is why tests create dir() first.
void put(const fs::path& p, const std::string& text) { std::ofstream(p, std::ios::binary) << text; }

// The program lies in {root}/bin, so its review folder is {root}/bin/review.
class HostCommandsTest : public ::testing::Test {
 protected:
  // The random suffix keeps runs at the same time apart. The review folder is deliberately not
  // made here: commands create it, and tests that place files by hand create it themselves.
  void SetUp() override {
    root_ = fs::temp_directory_path() / ("velmora-host-" + std::to_string(std::random_device{}()));
    fs::create_directories(root_ / "bin");
    platform_.exe_path = root_ / "bin" / "velmora";
    platform_.user_data = root_ / "data";
    add_host_commands(table_, "1.0.0", "com.velmora.workbench");
  }
  // remove_all deletes symbolic links without following them, so links planted by a test cost
  // nothing beyond root_.
  void TearDown() override { fs::remove_all(root_); }

  fs::path dir() const { return root_ / "bin" / "review"; }
  // The context names the calling window "main", the label that the window commands later show in
  // the fake's log.
  Result<Json> call(const std::string& cmd, const Json& args = Json::object()) {
    CommandContext ctx{platform_, "main"};
    return table_.dispatch(cmd, args, ctx);
  }
  // A refusal is recorded as a failure but does not stop the test; the null returned then only
  // lets the caller's comparison go on.
  Json ok(const std::string& cmd, const Json& args = Json::object()) {
    auto r = call(cmd, args);
    EXPECT_TRUE(r) << cmd << ": " << r.message();
    return r ? *r : Json();
  }
  std::string refusal(const std::string& cmd, const Json& args = Json::object()) {
    auto r = call(cmd, args);
    EXPECT_FALSE(r) << cmd << " ran";
    return r.message();
  }

  fs::path root_;
  FakePlatform platform_;
  CommandTable table_;
};

TEST_F(HostCommandsTest, WriteKeepsEveryNameInsideTheFolder) {
  // Each pair is the name asked for and the file expected. Separators turn into "_" before ".json"
  // is added, so "../../bin/velmora" has no path left to climb. An extension in any case counts,
  // hence "Final.JSON" stays. The stem is cut at 200 bytes without splitting a character: 199
  // letters plus a four-byte emoji make 203, so the whole emoji goes and 199 remain.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"Unit 3", "Unit 3.json"},
      {"Final.JSON", "Final.JSON"},
      {"a/b:c", "a_b_c.json"},
      {"..\\x", ".._x.json"},
      {"", ".json"},
      {"..", "...json"},
      {"../../bin/velmora", ".._.._bin_velmora.json"},
      {"*?\"<>|", "______.json"},
      {"讲评 一", "讲评 一.json"},
      // A name made from a long title stays within the 255 bytes a file system takes.
      {std::string(199, 'a') + "😀", std::string(199, 'a') + ".json"},
      {std::string(250, 'b') + ".json", std::string(200, 'b') + ".json"},
  };
  for (const auto& [name, file] : cases) {
    // The name is pasted into the content unescaped, so the case with a quote is not valid JSON;
    // the text must still be stored byte for byte.
    EXPECT_EQ(ok("review_write", {{"name", name}, {"content", "{\"t\":\"" + name + "\"}"}}),
              Json((dir() / file).string()))
        << name;
    EXPECT_EQ(slurp(dir() / file), "{\"t\":\"" + name + "\"}") << name;
  }
  // Nothing landed beside the folder.
  std::vector<std::string> outside;
  // Entries directly inside the review folder are skipped; whatever else lies below root_ is
  // collected, so a name that escaped would show up here.
  for (const auto& e : fs::recursive_directory_iterator(root_))
    if (e.path().parent_path() != dir()) outside.push_back(e.path().lexically_relative(root_).string());
  // Directory iteration has no fixed order, so the result is sorted before it is compared.
  std::sort(outside.begin(), outside.end());
  EXPECT_EQ(outside, (std::vector<std::string>{"bin", "bin/review"}));
}

TEST_F(HostCommandsTest, WriteReplacesTheWholeContent) {
  // The first text is the longer one on purpose: a write that did not drop the old content would
  // leave its tail behind "short".
  ok("review_write", {{"name", "u"}, {"content", "a much longer first text"}});
  ok("review_write", {{"name", "u"}, {"content", "short"}});
  EXPECT_EQ(slurp(dir() / "u.json"), "short");
}

TEST_F(HostCommandsTest, WriteReplacesTheFileWithANewOneAndRefusesAFileWithASecondName) {
  const fs::path outside = root_ / "outside.json";
  put(outside, "keep");
  fs::create_directories(dir());
  // A hard link has no target path to inspect, so only the link count tells that the same file is
  // also reachable from outside the folder.
  fs::create_hard_link(outside, dir() / "linked.json");
  EXPECT_EQ(refusal("review_write", {{"name", "linked"}, {"content", "overwritten"}}),
            "linked.json 还有别的文件名（硬链接），写入会改动讲评文件夹之外的文件，已拒绝");
  EXPECT_EQ(slurp(outside), "keep");
  // A count still at 2 shows that the refused write did not swap the entry for a new file either.
  EXPECT_EQ(fs::hard_link_count(outside), 2u);

  ok("review_write", {{"name", "u"}, {"content", "first"}});
  // The replacement is a new file, so the old permissions survive only if the command carries them
  // over; the check below compares them.
  fs::permissions(dir() / "u.json", fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
  // The open stream stays tied to the old file and reads nothing until after the second write.
  // "first" therefore proves a replacement; a rewrite in place would show "second".
  std::ifstream held(dir() / "u.json", std::ios::binary);  // opened before the next write
  ok("review_write", {{"name", "u"}, {"content", "second"}});
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(held), {}), "first");
  EXPECT_EQ(slurp(dir() / "u.json"), "second");
  EXPECT_EQ(fs::status(dir() / "u.json").permissions(),
            fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
  // No new file is left behind.
  std::vector<std::string> entries;
  for (const auto& e : fs::directory_iterator(dir())) entries.push_back(e.path().filename().string());
  std::sort(entries.begin(), entries.end());
  EXPECT_EQ(entries, (std::vector<std::string>{"linked.json", "u.json"}));
}

TEST_F(HostCommandsTest, APipeNamedLikeAReviewFileIsRefusedWithoutWaitingForAWriter) {
  fs::create_directories(dir());
  const fs::path pipe = dir() / "pipe.json";
  ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
  // The link's own name looks like a review file, so the refusal has to come from the type of what
  // it leads to.
  fs::create_symlink("pipe.json", dir() / "alias.json");
  // A writer that comes and goes, once for each read: a read that waited for one would end with
  // the empty text rather than hang.
  std::thread writer([&] {
    for (int i = 0; i < 2; ++i)
      if (int fd = ::open(pipe.c_str(), O_WRONLY | O_CLOEXEC); fd >= 0) ::close(fd);
  });
  EXPECT_EQ(refusal("review_read", {{"name", "pipe.json"}}), "pipe.json 不是普通文件，已拒绝");
  EXPECT_EQ(refusal("review_read", {{"name", "alias.json"}}), "alias.json 不是普通文件，已拒绝");
  // A reader of our own lets the writer through, whatever the reads left it waiting for.
  const int release = ::open(pipe.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
  // The thread may still be blocked opening the pipe for want of a reader. The descriptor has to
  // stay open until the join returns, or the join could wait for ever.
  writer.join();
  ::close(release);
  EXPECT_EQ(refusal("review_write", {{"name", "pipe"}, {"content", "{}"}}), "pipe.json 不是普通文件，已拒绝");
  // Neither the pipe nor the link to it is listed, though both names end in ".json".
  EXPECT_EQ(ok("review_list"), Json::array());
  EXPECT_EQ(ok("review_delete", {{"name", "pipe.json"}}), Json(nullptr));  // the entry goes, as any other
  // symlink_status looks at the entry itself and opens nothing.
  EXPECT_FALSE(fs::exists(fs::symlink_status(pipe)));
}

TEST_F(HostCommandsTest, ListShowsReviewFilesInCodePointOrder) {
  fs::create_directories(dir() / "d.json");  // a folder named like a review file is listed too
  // Left out of the list are names without the extension at their end ("notes.txt", "x.json.bak",
  // "json"), the bare ".json" with nothing before it, and "\xff.json", whose name is not UTF-8 and
  // could not be given as JSON text.
  for (const char* name :
       {"c.JSON", "a.json", "B.json", "notes.txt", "x.json.bak", ".json", "ab.json", "\xff.json", "讲评.json", "json"})
    put(dir() / name, "{}");
  // Nothing to open: a pipe, and a link to it.
  ASSERT_EQ(::mkfifo((dir() / "pipe.json").c_str(), 0600), 0);
  fs::create_symlink("pipe.json", dir() / "to-pipe.json");
  // Order goes by code point, not by alphabet or locale: "B" (0x42) precedes "a" (0x61), "a.json"
  // precedes "ab.json" because "." (0x2E) is below "b" (0x62), and the Chinese name follows all
  // the ASCII ones.
  EXPECT_EQ(ok("review_list"), Json({"B.json", "a.json", "ab.json", "c.JSON", "d.json", "讲评.json"}));
}

TEST_F(HostCommandsTest, ReadAnswersTheTextOrTheSystemsReason) {
  ok("review_write", {{"name", "讲评"}, {"content", "{\"title\":\"阅读 ✓\"}"}});
  EXPECT_EQ(ok("review_read", {{"name", "讲评.json"}}), Json("{\"title\":\"阅读 ✓\"}"));
  // read adds no extension
  EXPECT_EQ(refusal("review_read", {{"name", "讲评"}}), "No such file or directory (os error 2)");
  // 0xE9 opens a three-byte sequence in UTF-8, and nothing follows it here, so the text cannot
  // become a JSON string and the read is refused instead of altering it.
  put(dir() / "latin1.json", "caf\xe9");
  EXPECT_EQ(refusal("review_read", {{"name", "latin1.json"}}), "stream did not contain valid UTF-8");
  fs::create_directories(dir() / "d.json");
  EXPECT_EQ(refusal("review_read", {{"name", "d.json"}}), "Is a directory (os error 21)");
  // A name that points outside is cut down to one inside, where nothing lies.
  put(root_ / "bin" / "secret", "no");
  // The slash is replaced, so the file looked for is ".._secret" inside the review folder.
  EXPECT_EQ(refusal("review_read", {{"name", "../secret"}}), "No such file or directory (os error 2)");
  for (const char* name : {"", ".", ".."})
    EXPECT_EQ(refusal("review_read", {{"name", name}}), std::string("not a review file name: ") + name);
}

TEST_F(HostCommandsTest, DeleteRemovesOnlyFilesOfTheFolder) {
  ok("review_write", {{"name", "a"}, {"content", "{}"}});
  EXPECT_EQ(ok("review_delete", {{"name", "a.json"}}), Json(nullptr));
  EXPECT_FALSE(fs::exists(dir() / "a.json"));
  EXPECT_EQ(refusal("review_delete", {{"name", "a.json"}}), "No such file or directory (os error 2)");
  fs::create_directories(dir() / "d.json");
  // Only files and links can be deleted; a folder stays even when it is empty and named like a
  // review file.
  EXPECT_EQ(refusal("review_delete", {{"name", "d.json"}}), "Is a directory (os error 21)");
  EXPECT_TRUE(fs::is_directory(dir() / "d.json"));
  put(root_ / "bin" / "keep", "x");
  // The backslash is replaced on this system too, giving ".._keep", so the file beside the folder
  // is not touched.
  EXPECT_EQ(refusal("review_delete", {{"name", "..\\keep"}}), "No such file or directory (os error 2)");
  EXPECT_EQ(refusal("review_delete", {{"name", ".."}}), "not a review file name: ..");
  EXPECT_TRUE(fs::exists(root_ / "bin" / "keep"));
}

TEST_F(HostCommandsTest, LinksThatLeadOutOfTheFolderAreRefused) {
  const fs::path outside = root_ / "outside";
  fs::create_directories(outside);
  put(outside / "secret.json", "secret");
  fs::create_directories(dir());
  fs::create_symlink(outside / "secret.json", dir() / "abs.json");
  // A relative target counts from the link's own folder: two steps up from bin/review is root_,
  // where "outside" lies.
  fs::create_symlink("../../outside/secret.json", dir() / "rel.json");
  fs::create_symlink(dir() / "rel.json", dir() / "chain.json");  // inside, but ends outside
  fs::create_symlink(outside / "new.json", dir() / "dangling.json");
  fs::create_symlink("../../outside", dir() / "up.json");
  const std::vector<std::string> links = {"abs.json", "rel.json", "chain.json", "dangling.json", "up.json"};
  // All three commands must refuse each link with the same text, and the link must outlive the
  // refused delete.
  for (const std::string& link : links) {
    const std::string why = link + " 指向讲评文件夹之外，已拒绝";
    EXPECT_EQ(refusal("review_read", {{"name", link}}), why);
    EXPECT_EQ(refusal("review_write", {{"name", link}, {"content", "overwritten"}}), why);
    EXPECT_EQ(refusal("review_delete", {{"name", link}}), why);
    EXPECT_TRUE(fs::is_symlink(dir() / link)) << link;
  }
  // review_write adds the extension first: "abs" is the same link as "abs.json".
  EXPECT_EQ(refusal("review_write", {{"name", "abs"}, {"content", "x"}}), "abs.json 指向讲评文件夹之外，已拒绝");
  EXPECT_EQ(slurp(outside / "secret.json"), "secret");
  EXPECT_FALSE(fs::exists(outside / "new.json"));  // the dangling link created nothing
  // Listing judges these links by name and does not refuse them, even the dangling one and the one
  // that leads to a folder.
  EXPECT_EQ(ok("review_list"), Json({"abs.json", "chain.json", "dangling.json", "rel.json", "up.json"}));
}

TEST_F(HostCommandsTest, LinksThatStayInsideTheFolderAreFollowed) {
  ok("review_write", {{"name", "real"}, {"content", "one"}});
  fs::create_symlink("real.json", dir() / "alias.json");
  fs::create_symlink(dir() / "later.json", dir() / "pending.json");  // dangling, but its end is inside
  EXPECT_EQ(ok("review_read", {{"name", "alias.json"}}), Json("one"));
  // The answer names the link that was asked for, while the text lands in the file behind it.
  EXPECT_EQ(ok("review_write", {{"name", "alias"}, {"content", "two"}}), Json((dir() / "alias.json").string()));
  EXPECT_EQ(slurp(dir() / "real.json"), "two");
  // Writing through a dangling link creates its target, which is allowed because that target lies
  // in the folder.
  ok("review_write", {{"name", "pending"}, {"content", "three"}});
  EXPECT_EQ(slurp(dir() / "later.json"), "three");
  EXPECT_EQ(ok("review_delete", {{"name", "alias.json"}}), Json(nullptr));
  EXPECT_FALSE(fs::exists(fs::symlink_status(dir() / "alias.json")));
  EXPECT_EQ(slurp(dir() / "real.json"), "two");  // the link went, not its file
}

TEST_F(HostCommandsTest, RefusesMissingOrWrongArgumentsAndUnknownNames) {
  struct Case {
    std::string cmd;
    Json args;
    std::string refusal;
  };
  // A key with a null value counts as present with the wrong type, not as missing. Argument keys
  // and command names are case-sensitive, so "Name" leaves `name` missing and "Review_list" is
  // unknown.
  const std::vector<Case> cases = {
      {"review_read", Json::object(), "invalid args `name` for command `review_read`: missing field `name`"},
      {"review_delete",
       {{"name", 3}},
       "invalid args `name` for command `review_delete`: invalid type: number, expected a string"},
      {"review_write", {{"name", "a"}}, "invalid args `content` for command `review_write`: missing field `content`"},
      {"review_write",
       {{"name", nullptr}, {"content", "x"}},
       "invalid args `name` for command `review_write`: invalid type: null, expected a string"},
      {"review_write",
       {{"Name", "a"}, {"content", "x"}},
       "invalid args `name` for command `review_write`: missing field `name`"},
      {"Review_list", Json::object(), "Command Review_list not found"},
  };
  for (const auto& c : cases) EXPECT_EQ(refusal(c.cmd, c.args), c.refusal) << c.cmd << " " << c.args.dump();
  // Arguments are checked before any file is touched, so the refused writes to "a" left nothing.
  EXPECT_FALSE(fs::exists(dir() / "a.json"));
}

TEST_F(HostCommandsTest, AppInfoAndReveal) {
  EXPECT_EQ(ok("app_info"), (Json{{"version", "1.0.0"}, {"platform", "windows"}, {"reviewDir", dir().string()}}));
  // app_info has just created the folder, so it is removed again to show that review_reveal makes
  // it by itself.
  fs::remove_all(dir());
  EXPECT_EQ(ok("review_reveal"), Json(nullptr));
  EXPECT_TRUE(fs::is_directory(dir()));  // re-created when it was gone
  EXPECT_EQ(platform_.log.back(), "open_folder " + dir().string());
}

TEST_F(HostCommandsTest, TheFolderFallsBackWhenTheProgramsPathIsUnknown) {
  // Without a program path the folder comes from the data folder and the identifier given in
  // SetUp.
  platform_.exe_path.reset();
  EXPECT_EQ(ok("app_info")["reviewDir"], (root_ / "data" / "com.velmora.workbench" / "review").string());
  EXPECT_TRUE(fs::is_directory(root_ / "data" / "com.velmora.workbench" / "review"));

  platform_.user_data.clear();
  const fs::path before = fs::current_path();
  // The working folder belongs to the whole process, so it is put back right after the call,
  // before the comparison and before TearDown removes root_.
  fs::current_path(root_);
  const Json info = ok("app_info");
  fs::current_path(before);
  EXPECT_EQ(info["reviewDir"], (root_ / "review").string());
}

TEST_F(HostCommandsTest, AFolderThatCannotBeMadeIsReportedByTheNextFileOperation) {
  put(root_ / "file", "");  // a file where the program's folder should be: nothing can go below it
  platform_.exe_path = root_ / "file" / "velmora";
  // app_info still answers the path it would use; the failure surfaces only in the commands below
  // that need the folder.
  EXPECT_EQ(ok("app_info")["reviewDir"], (root_ / "file" / "review").string());
  EXPECT_EQ(refusal("review_list"), "Not a directory (os error 20)");
  EXPECT_EQ(refusal("review_write", {{"name", "a"}, {"content", "{}"}}), "Not a directory (os error 20)");
  EXPECT_EQ(refusal("review_reveal"), "Not a directory (os error 20)");
}

TEST_F(HostCommandsTest, RevealRefusesAFileWhereTheFolderShouldBe) {
  put(dir(), "not a folder");
  EXPECT_EQ(refusal("review_reveal"), "Not a directory (os error 20)");
  // The folder check comes before the platform call, so the fake's log stays empty.
  EXPECT_TRUE(platform_.log.empty()) << "nothing was opened";
}

TEST_F(HostCommandsTest, ReviewDirShowsUnrepresentableBytesAsReplacementCharacters) {
  fs::create_directories(root_ / "b\xffin");
  platform_.exe_path = root_ / "b\xffin" / "velmora";
  // JSON text must be UTF-8, so the byte 0xFF is shown as U+FFFD (EF BF BD). The answer is then
  // for display and no longer spells the real path.
  EXPECT_EQ(ok("app_info")["reviewDir"], (root_ / "b\xEF\xBF\xBDin" / "review").string());
}

TEST_F(HostCommandsTest, CloseHidesOnlyWhileATrayIconCanBringTheWindowBack) {
  // Setting the field stands for a created icon; the fake then has a tray the window can come back
  // from.
  platform_.tray = TrayDef{};
  EXPECT_EQ(ok("window_close"), Json(nullptr));
  EXPECT_FALSE(platform_.visible);
  platform_.visible = true;
  EXPECT_EQ(ok("window_close"), Json(nullptr));
  // The exit code is still -1, so the program was not asked to end.
  EXPECT_EQ(platform_.exit_code, -1);
  // Told once per run where the window went.
  EXPECT_EQ(platform_.notifications,
            (std::vector<std::string>{"Velmora英语讲评工作台|已最小化到托盘，可从托盘图标恢复"}));

  platform_.visible = true;
  // The icon exists but is not shown, so hiding would strand the window: the command ends the
  // program with code 0, leaves the window visible and sends no second notification.
  platform_.tray_in_area = false;  // no notification area, or the icon never embedded
  EXPECT_EQ(ok("window_close"), Json(nullptr));
  EXPECT_EQ(platform_.exit_code, 0);
  EXPECT_TRUE(platform_.visible);
  EXPECT_EQ(platform_.notifications.size(), 1u);
}

TEST_F(HostCommandsTest, WindowCommandsActOnTheCallingWindow) {
  platform_.tray = TrayDef{};
  // The toggle answers the state it has reached, true and then false, not the one it found.
  EXPECT_EQ(ok("window_toggle_maximize"), Json(true));
  EXPECT_EQ(ok("window_toggle_maximize"), Json(false));
  EXPECT_EQ(ok("window_minimize"), Json(nullptr));
  EXPECT_TRUE(platform_.minimized && platform_.visible);
  EXPECT_EQ(ok("window_close"), Json(nullptr));
  EXPECT_FALSE(platform_.visible);
  EXPECT_EQ(platform_.exit_code, -1);  // hidden, not ended
  EXPECT_EQ(platform_.log,
            (std::vector<std::string>{"maximize main", "unmaximize main", "minimize main", "hide main"}));
  // The platform's own error text reaches the caller unchanged.
  platform_.fail_window_actions = "no such window";
  EXPECT_EQ(refusal("window_close"), "no such window");
}

}  // namespace
}  // namespace velmora
