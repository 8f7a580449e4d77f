#include "shell/tray.h"

#include <gtest/gtest.h>

#include <random>

#include "shell/app.h"
#include "shell/asset_packer.h"
#include "shell/fake_platform.h"

namespace velmora {
namespace {

namespace fs = std::filesystem;
using testing::FakePlatform;

class TrayTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The random suffix keeps test processes that run at the same time out of each other's
    // folders.
    root_ = fs::temp_directory_path() / ("velmora-tray-" + std::to_string(std::random_device{}()));
    fs::create_directories(root_);
    // The review folder is expected beside the executable, so placing that under root_ keeps the
    // folder inside what TearDown removes.
    platform_.exe_path = root_ / "velmora";
  }
  void TearDown() override { fs::remove_all(root_); }

  // Starts a shell whose setup step is the tray's; `logo` false leaves the icon out of the table.
  int start(bool logo = true) {
    std::vector<std::pair<std::string, std::string>> files = {{"/index.html", "<!doctype html>"}};
    if (logo) files.push_back({"/brand/logo.png", "PNGDATA"});
    for (const auto& [key, bytes] : files) {
      keys_.push_back(key);
      raw_.push_back(bytes);
      packed_.push_back(*packer::compress(bytes, 1));
    }
    for (std::size_t i = 0; i < keys_.size(); ++i)
      table_.push_back({keys_[i].c_str(), reinterpret_cast<const unsigned char*>(packed_[i].data()), packed_[i].size(),
                        raw_[i].size()});
    shell_ = std::make_unique<Shell>(
        platform_, [] { return compiled_config("http://127.0.0.1:9/"); }, table_);
    return shell_->run({}, install_tray);
  }
  void release(MouseButton button = MouseButton::left, TrayEvent::Kind kind = TrayEvent::Kind::click) {
    platform_.tray_mouse(TrayEvent{kind, button, ButtonState::up});
  }
  void press(MouseButton button = MouseButton::left, TrayEvent::Kind kind = TrayEvent::Kind::click) {
    platform_.tray_mouse(TrayEvent{kind, button, ButtonState::down});
  }
  std::vector<std::string> actions() {
    std::vector<std::string> out;
    for (const auto& line : platform_.log)
      if (line.starts_with("show") || line.starts_with("hide") || line.starts_with("focus") ||
          line.starts_with("open_folder"))
        out.push_back(line);
    platform_.log.clear();
    return out;
  }

  fs::path root_;
  std::vector<std::string> keys_, raw_, packed_;
  std::vector<PackedAsset> table_;
  FakePlatform platform_;
  std::unique_ptr<Shell> shell_;
};

TEST_F(TrayTest, IsCreatedAfterTheWindowsFirstPaintWithItsFourEntries) {
  platform_.paints_on_run = false;
  ASSERT_EQ(start(), 0);
  EXPECT_FALSE(platform_.tray);
  platform_.first_paint();
  ASSERT_TRUE(platform_.tray);
  const auto& log = platform_.log;
  EXPECT_LT(std::find(log.begin(), log.end(), "create_window main"), std::find(log.begin(), log.end(), "first_paint"));
  const TrayDef& t = *platform_.tray;
  EXPECT_EQ(t.icon_png, "PNGDATA");
  EXPECT_EQ(t.tooltip, "Velmora英语讲评工作台");
  EXPECT_FALSE(t.menu_on_left_click);
  std::vector<std::string> menu;
  for (const auto& e : t.menu) menu.push_back(e.id + " " + e.text);
  EXPECT_EQ(menu,
            (std::vector<std::string>{"show 显示主窗口", "hide 隐藏到托盘", "open_dir 打开讲评文件夹", "quit 退出"}));
}

TEST_F(TrayTest, WithoutTheApplicationIconStartUpFails) {
  ::testing::internal::CaptureStderr();
  // The tray refuses to be created without an icon, and that error ends the whole start-up with
  // code 1.
  EXPECT_EQ(start(false), 1);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "starting the application failed: error encountered during setup hook: the tray icon needs the "
            "application icon\n");
  EXPECT_FALSE(platform_.tray);
}

TEST_F(TrayTest, OnlyALeftReleaseTogglesTheWindow) {
  ASSERT_EQ(start(), 0);
  platform_.log.clear();
  press();
  release(MouseButton::right);
  press(MouseButton::right);
  release(MouseButton::middle);
  for (auto kind :
       {TrayEvent::Kind::double_click, TrayEvent::Kind::enter, TrayEvent::Kind::move, TrayEvent::Kind::leave})
    release(MouseButton::left, kind);
  EXPECT_EQ(actions(), std::vector<std::string>{});

  release();
  EXPECT_EQ(actions(), std::vector<std::string>{"hide main"});
  release();
  EXPECT_EQ(actions(), (std::vector<std::string>{"show main", "focus main"}));
  // A double click is two presses and two releases: it toggles twice and leaves the window shown.
  press(), release(), press(), press(MouseButton::left, TrayEvent::Kind::double_click), release();
  EXPECT_EQ(actions(), (std::vector<std::string>{"hide main", "show main", "focus main"}));
  EXPECT_TRUE(platform_.visible);
  // Minimized counts as visible.
  platform_.minimized = true;
  release();
  EXPECT_FALSE(platform_.visible);
}

TEST_F(TrayTest, WhenTheWindowCannotBeAskedAClickShowsIt) {
  ASSERT_EQ(start(), 0);
  platform_.log.clear();
  // Makes the visibility query fail as well, which sends the click down the showing branch
  // although the window was visible.
  platform_.fail_window_actions = "window not found: main";
  release();
  EXPECT_EQ(actions(), std::vector<std::string>{"focus main"});  // showing failed, focusing is still tried
}

TEST_F(TrayTest, MenuEntries) {
  ASSERT_EQ(start(), 0);
  platform_.log.clear();
  platform_.tray_menu("hide");
  EXPECT_EQ(actions(), std::vector<std::string>{"hide main"});
  platform_.tray_menu("show");
  EXPECT_EQ(actions(), (std::vector<std::string>{"show main", "focus main"}));
  platform_.tray_menu("show");  // already shown: shown again (no effect) and focused
  EXPECT_EQ(actions(), (std::vector<std::string>{"show main", "focus main"}));
  platform_.tray_menu("open_dir");
  // The folder does not exist beforehand; choosing the entry creates it and then opens it.
  EXPECT_EQ(actions(), std::vector<std::string>{"open_folder " + (root_ / "review").string()});
  EXPECT_TRUE(fs::is_directory(root_ / "review"));
  // Ids are compared exactly, so neither "Quit" nor an empty id matches an entry.
  platform_.tray_menu("Quit");
  platform_.tray_menu("");
  EXPECT_EQ(actions(), std::vector<std::string>{});
  // The fake still has its initial -1, so exit was not called.
  EXPECT_EQ(platform_.exit_code, -1);
  platform_.tray_menu("hide");
  platform_.tray_menu("quit");  // even while hidden
  EXPECT_EQ(platform_.exit_code, 0);
}

}  // namespace
}  // namespace velmora
