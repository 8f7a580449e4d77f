/*
 * Runs a whole Shell on a fake platform and checks what it asks of that platform. A test calls
 * start(), which builds the shell and goes through start-up, then plays the outside world through
 * the fake: channel messages, requests, navigations, dialogs, a second start. The results are read
 * from the fake's log and its recorded lists, which keep growing, so tests clear them where
 * earlier entries would get in the way. call() needs a started shell, because the channel key
 * comes from the page script handed over at start-up.
 */
#include "shell/app.h"

#include <gtest/gtest.h>

#include "shell/asset_packer.h"
#include "shell/fake_platform.h"

namespace velmora {
namespace {

using testing::FakePlatform;

// A shell on the fake platform with a two-file table, started as `velmora` starts.
class ShellTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const auto& [key, bytes] : std::vector<std::pair<std::string, std::string>>{
             {"/index.html", "<!doctype html>start"}, {"/brand/logo.png", "PNGDATA"}}) {
      keys_.push_back(key);
      raw_.push_back(bytes);
      packed_.push_back(*packer::compress(bytes, 1));
    }
    // A second loop, because the table points into keys_ and packed_. Growing those vectors moves
    // their strings, and a short string such as "/index.html" may keep its characters inside the
    // string object, so pointers taken in the first loop could dangle.
    for (std::size_t i = 0; i < keys_.size(); ++i)
      table_.push_back({keys_[i].c_str(), reinterpret_cast<const unsigned char*>(packed_[i].data()), packed_[i].size(),
                        raw_[i].size()});
  }

  // Returns the exit code of run(). The shell stays in shell_ afterwards, so a test can go on
  // sending it messages and requests.
  int start(SetupStep setup = {}) {
    shell_ = std::make_unique<Shell>(
        platform_, [] { return compiled_config("http://127.0.0.1:9/"); }, table_);
    return shell_->run(
        [](CommandTable& table) {
          // A command of the tests' own: it echoes its arguments and the calling window's label,
          // or fails with the text given under "fail", so both kinds of answer can be provoked.
          table.add("test_echo", [](const Json& args, CommandContext& ctx) -> Result<Json> {
            if (args.contains("fail")) return fail(args["fail"].get<std::string>());
            return Json{{"args", args}, {"window", ctx.window_label}};
          });
        },
        std::move(setup));
  }

  // The channel's key is only in the page script; a page learns it from there, and so do we.
  std::string key() const {
    const std::string& script = platform_.resources.page_scripts.at(0);
    // The script calls its function as })("key", …), so the key begins 4 characters after the
    // start of that match and is 32 long. The first match is the one wanted: the drag region's
    // call at the end of the same script begins with })(" too.
    const auto at = script.find("})(\"") + 4;
    return script.substr(at, 32);
  }
  // Sends a message as the page script would, with the right key; post() below sends any text as
  // it is, for messages that lack the key or are not JSON.
  Json call(const std::string& cmd, const Json& args = Json::object(),
            const std::string& page = "velmora://app/reviews/5") {
    return Json::parse(platform_.post(page, Json{{"key", key()}, {"cmd", cmd}, {"args", args}}.dump()));
  }
  Json post(const std::string& page, const std::string& body) { return Json::parse(platform_.post(page, body)); }

  std::vector<std::string> keys_, raw_, packed_;
  std::vector<PackedAsset> table_;
  FakePlatform platform_;
  std::unique_ptr<Shell> shell_;
};

TEST_F(ShellTest, StartsInOrder) {
  // The setup step runs once the window has shown its page; it leaves its mark through the platform.
  EXPECT_EQ(start([](Shell& s) -> Result<void> { return s.platform().open_folder("/tmp"); }), 0);
  // The channel and the scheme are registered before the window exists, so its first page can use
  // both. The setup step is queued before the loop starts but runs after "first_paint", which is
  // why open_folder comes last.
  EXPECT_EQ(platform_.log, (std::vector<std::string>{
                               "create_application com.velmora.workbench",
                               "register_channel velmora",
                               "register_scheme velmora",
                               "run",
                               "create_window main",
                               "navigate main velmora://app/",
                               "after_first_paint main",
                               "loop",
                               "first_paint",
                               "open_folder /tmp",
                           }));
}

TEST_F(ShellTest, OpensTheMainWindowFromItsTable) {
  ASSERT_EQ(start(), 0);
  const WindowConfig& w = platform_.window;
  EXPECT_EQ(w.title, "Velmora英语讲评工作台");
  EXPECT_EQ(std::make_pair(w.width, w.height), std::make_pair(1440, 900));
  EXPECT_EQ(std::make_pair(w.min_width, w.min_height), std::make_pair(1024, 680));
  EXPECT_TRUE(w.centered && w.shadow && w.visible && w.focused && w.resizable && w.file_drop);
  EXPECT_FALSE(w.decorations || w.maximized || w.fullscreen || w.skip_taskbar || w.private_browsing || w.zoom_hotkeys ||
               w.always_on_top || w.transparent);
  // start() passes no icon images, so the logo from the asset table serves as the window's icon.
  EXPECT_EQ(platform_.resources.icons, std::vector<std::string>{"PNGDATA"});
  EXPECT_EQ(platform_.resources.data_dir, "/home/teacher/.local/share/com.velmora.workbench");
}

TEST_F(ShellTest, PlacesItsOwnScriptFirstThenTheLinkOpener) {
  ASSERT_EQ(start(), 0);
  const auto& scripts = platform_.resources.page_scripts;
  ASSERT_EQ(scripts.size(), 2u);
  // The channel first, called with its key and transport; the drag region last, with its mark.
  EXPECT_NE(scripts[0].find("})(\"" + key() + "\", (fakeTransport(velmora)));\n"), std::string::npos);
  EXPECT_NE(scripts[0].find("window.__velmora"), std::string::npos);
  // Both pieces sit in the first script, so their order shows only in the positions of text that
  // belongs to each.
  EXPECT_LT(scripts[0].find("window.fetch = "), scripts[0].find("mousedown"));
  EXPECT_TRUE(scripts[0].ends_with("})(\"data-velmora-drag-region\");\n"));
  EXPECT_NE(scripts[1].find("plugin:opener|open_url"), std::string::npos);
  EXPECT_TRUE(scripts[1].ends_with("})();\n"));
}

TEST_F(ShellTest, AFailingSetupStepEndsStartUp) {
  ::testing::internal::CaptureStderr();
  // The setup step runs inside the loop, after the first paint, so its failure must end the loop
  // and still come out as exit code 1. The message adds the words about the setup hook, which the
  // failures before that step lack.
  EXPECT_EQ(start([](Shell&) -> Result<void> { return fail("no tray available"); }), 1);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "starting the application failed: error encountered during setup hook: no tray available\n");
  EXPECT_EQ(platform_.exit_code, 1);
}

TEST_F(ShellTest, AWindowThatCannotBeMadeEndsStartUp) {
  // A text here makes the fake refuse to create the window, with that text as the error.
  platform_.fail_create_window = "no display";
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(start(), 1);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "starting the application failed: no display\n");
}

TEST_F(ShellTest, AStartPageMissingFromTheTableEndsStartUp) {
  // Takes out "/index.html" and leaves the logo. This must come before start(), which hands the
  // table to the shell.
  table_.erase(table_.begin());
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(start(), 1);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "starting the application failed: asset not found: /index.html\n");
}

TEST_F(ShellTest, DispatchesCommandsAndRefusesTheRest) {
  ASSERT_EQ(start(), 0);
  // Command names are matched with case. An unknown plain name is "not found", while a plugin
  // command outside the permitted ones is "not allowed by ACL". Arguments that are not an object
  // are refused even for a command that exists.
  struct Case {
    std::string cmd;
    Json args;
    std::string answer;
  } cases[] = {
      {"test_echo", {{"name", "讲评"}}, R"({"ok":true,"value":{"args":{"name":"讲评"},"window":"main"}})"},
      {"test_echo", {{"fail", "disk full"}}, R"({"ok":false,"error":"disk full"})"},
      {"review_list", Json::object(), R"({"ok":false,"error":"Command review_list not found"})"},
      {"Test_Echo", Json::object(), R"({"ok":false,"error":"Command Test_Echo not found"})"},
      {"plugin:fs|read_file", Json::object(),
       R"({"ok":false,"error":"Command plugin:fs|read_file not allowed by ACL"})"},
      {"plugin:opener|open_path", Json::object(),
       R"({"ok":false,"error":"Command plugin:opener|open_path not allowed by ACL"})"},
      {"test_echo", Json::array({1}), R"({"ok":false,"error":"the arguments of command test_echo must be an object"})"},
  };
  for (const auto& c : cases) EXPECT_EQ(call(c.cmd, c.args), Json::parse(c.answer)) << c.cmd;
}

TEST_F(ShellTest, AnswersOnlyThePrivateOriginWithThisRunsKey) {
  ASSERT_EQ(start(), 0);
  const std::string foreign = R"({"ok":false,"error":"the command channel answers only pages of velmora://app"})";
  // call() sends the right key here, so the page address alone causes the refusal. A longer host,
  // an added port, another scheme and an empty address all fail.
  for (const char* page : {"https://evil.example/", "velmora://app.evil/", "velmora://app:80/", "http://app/",
                           "file:///home/teacher/x.html", "about:blank", ""})
    EXPECT_EQ(call("test_echo", Json::object(), page), Json::parse(foreign)) << page;

  const std::string unsigned_ =
      R"({"ok":false,"error":"the command channel answers only the shell's own page script"})";
  // The page is right in these four, but the key is wrong or absent, or the body is no JSON
  // object. All get the same answer, which does not tell which of these it was.
  EXPECT_EQ(post("velmora://app/", R"({"key":"0000","cmd":"test_echo","args":{}})"), Json::parse(unsigned_));
  EXPECT_EQ(post("velmora://app/", R"({"cmd":"test_echo"})"), Json::parse(unsigned_));
  EXPECT_EQ(post("velmora://app/", "not json"), Json::parse(unsigned_));
  EXPECT_EQ(post("velmora://app/", "[1,2]"), Json::parse(unsigned_));
}

TEST_F(ShellTest, TheDragRegionCommandsMoveAndToggleTheCallingWindow) {
  ASSERT_EQ(start(), 0);
  platform_.log.clear();
  EXPECT_EQ(call("plugin:window|start_dragging"), Json::parse(R"({"ok":true,"value":null})"));
  // The same command twice: the first call maximizes and the second undoes it, so the choice
  // follows the window's present state.
  call("plugin:window|toggle_maximize");
  call("plugin:window|toggle_maximize");
  EXPECT_EQ(platform_.log, (std::vector<std::string>{"start_window_move main", "maximize main", "unmaximize main"}));
}

TEST_F(ShellTest, TheLinkOpenerOpensOnlyItsFourSchemes) {
  ASSERT_EQ(start(), 0);
  for (const char* url : {"https://example.com/a?b=1", "http://example.com", "mailto:t@school.test", "tel:+8610"})
    EXPECT_EQ(call("plugin:opener|open_url", {{"url", url}}), Json::parse(R"({"ok":true,"value":null})")) << url;
  // Refused addresses give an error and never reach the platform, as the list of opened addresses
  // at the end shows.
  EXPECT_EQ(call("plugin:opener|open_url", {{"url", "ftp://files.example/x"}}),
            Json::parse(R"({"ok":false,"error":"addresses of scheme ftp are not opened"})"));
  EXPECT_EQ(call("plugin:opener|open_url", {{"url", "file:///etc/passwd"}}),
            Json::parse(R"({"ok":false,"error":"addresses of scheme file are not opened"})"));
  EXPECT_EQ(call("plugin:opener|open_url", Json::object()),
            Json::parse(R"({"ok":false,"error":"open_url needs a url"})"));
  EXPECT_EQ(platform_.opened_urls, (std::vector<std::string>{"https://example.com/a?b=1", "http://example.com",
                                                             "mailto:t@school.test", "tel:+8610"}));
}

TEST_F(ShellTest, TheWindowShowsOnlyPagesOfThePrivateOrigin) {
  ASSERT_EQ(start(), 0);
  struct Case {
    const char* uri;
    bool loads;
    bool opened_outside;
  };
  // Three outcomes: pages of the private origin load, http and https addresses are kept out of the
  // window but opened outside, and the rest do neither. A blob address is judged by the origin
  // inside it. A mailto link is not opened from here, though the link opener command accepts it.
  const std::vector<Case> cases = {
      {"velmora://app/", true, false},
      {"velmora://app/reviews/5?x=1#top", true, false},
      {"blob:velmora://app/5b1c-44", true, false},
      {"http://127.0.0.1:9000/evil.html", false, true},
      {"https://example.com/a?b=1", false, true},
      {"velmora://app.evil/", false, false},
      {"velmora://app:80/", false, false},
      {"blob:https://example.com/5b1c", false, false},
      {"about:srcdoc", false, false},
      {"about:blank", false, false},
      {"data:text/html,<script>fetch('velmora://app/api/x')</script>", false, false},
      {"file:///etc/passwd", false, false},
      {"mailto:t@school.test", false, false},
      {"ftp://files.example/x", false, false},
      {"javascript:alert(1)", false, false},
  };
  for (const auto& c : cases) {
    // Cleared for each case, so the list holds what this one navigation opened.
    platform_.opened_urls.clear();
    EXPECT_EQ(platform_.frame_navigation(c.uri), c.loads) << c.uri;
    EXPECT_EQ(platform_.opened_urls, c.opened_outside ? std::vector<std::string>{c.uri} : std::vector<std::string>{})
        << c.uri;
  }
}

TEST_F(ShellTest, TheWindowGetsEveryIconSizeAndTheTrayItsSixtyFourPixels) {
  const unsigned char small[] = "s16", mid[] = "m64", big[] = "b256";
  // The lengths leave out the closing zero of each literal: "m64" takes 4 bytes, of which 3 count.
  const IconImage icons[] = {{16, small, 3}, {64, mid, 3}, {256, big, 4}};
  // Built by hand because start() passes no icons. With images given, the window gets these and
  // not the logo from the table.
  shell_ = std::make_unique<Shell>(
      platform_, [] { return compiled_config("http://127.0.0.1:9/"); }, table_, icons);
  ASSERT_EQ(shell_->run({}, {}), 0);
  EXPECT_EQ(platform_.resources.icons, (std::vector<std::string>{"s16", "m64", "b256"}));
  EXPECT_EQ(shell_->icon_png(), "m64");
}

TEST(PackedIcons, HoldTheLogoAtEachSizeAsPng) {
  std::vector<int> sizes;
  for (const IconImage& icon : packed_icons()) {
    sizes.push_back(icon.size);
    // The reads below go as far as byte 23, the last of the height, so a shorter image must stop
    // the test here.
    ASSERT_GT(icon.png_size, 24u);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(icon.png), 8), "\x89PNG\r\n\x1a\n");
    // IHDR: width and height, big-endian, at bytes 16 and 20.
    auto word = [&](std::size_t at) {
      // Puts four bytes together with the highest first: 00 00 01 00 gives 1 << 8, which is 256.
      return (icon.png[at] << 24) | (icon.png[at + 1] << 16) | (icon.png[at + 2] << 8) | icon.png[at + 3];
    };
    EXPECT_EQ(word(16), icon.size);
    EXPECT_EQ(word(20), icon.size);
  }
  EXPECT_EQ(sizes, (std::vector<int>{16, 32, 48, 64, 128, 256}));
}

TEST_F(ShellTest, ASecondStartBringsTheWindowForward) {
  ASSERT_EQ(start(), 0);
  platform_.visible = false;
  platform_.log.clear();
  platform_.second_start();
  // Showing comes before focusing, since the window was hidden when the second start came.
  EXPECT_EQ(platform_.log, (std::vector<std::string>{"show main", "focus main"}));
}

TEST_F(ShellTest, AlertAndConfirmBecomeNativeBoxes) {
  ASSERT_EQ(start(), 0);
  EXPECT_TRUE(platform_.dialog(DialogKind::alert, "已保存"));
  // The page's confirm() gets whatever the native box answers, so a "no" must come back as false.
  platform_.confirm_answer = false;
  EXPECT_FALSE(platform_.dialog(DialogKind::confirm, "删除这份讲评？"));
  EXPECT_EQ(platform_.message_boxes, (std::vector<std::string>{"alert|Velmora英语讲评工作台|已保存",
                                                               "confirm|Velmora英语讲评工作台|删除这份讲评？"}));
}

TEST_F(ShellTest, ServesTheTableUnderThePrivateScheme) {
  ASSERT_EQ(start(), 0);
  // The table has no "/reviews/5", yet the answer is the start page: an address inside the
  // interface still loads it, and the page can then show the right view.
  auto answer = platform_.request("GET", "velmora://app/reviews/5");
  ASSERT_TRUE(answer && answer->ok());
  EXPECT_EQ((*answer)->bytes(), "<!doctype html>start");
  EXPECT_EQ((*answer)->content_type, "text/html");
  // Another host under our scheme fails before the sender or the table is looked at, and gives an
  // error Result, not a 403 page.
  auto other = platform_.request("GET", "velmora://elsewhere/index.html");
  ASSERT_TRUE(other && !other->ok());
  EXPECT_EQ(other->message(), "no such origin: velmora://elsewhere/index.html");
}

}  // namespace
}  // namespace velmora
