// The administrator's figures and the provider settings with their keys sealed at rest.
#include <sys/stat.h>

#include "service_fixture.h"

namespace velmora::svc_test {
namespace {

// Usage rows go straight into the store with a chosen age, so the figures can be checked without
// calling a model provider.
class Admin : public ServiceTest {
 protected:
  void add_usage(std::int64_t user, std::int64_t days_ago, const std::string& provider, const std::string& model,
                 const std::string& purpose, std::int64_t total, const std::string& error = "") {
    UsageRow r;
    r.user_id = user;
    r.provider = provider;
    r.model = model;
    r.purpose = purpose;
    r.total_tokens = total;
    r.error = error;
    // days_ago is 64-bit, so the whole product is computed in 64 bits. Whole days are taken off
    // the test clock, which puts each row on a known calendar day.
    r.created_ms = clock->now_ms() - days_ago * 24 * 3600 * 1000;
    store().insert_usage(r);
  }
};

TEST_F(Admin, OverviewAndUsageComeFromTheStoredData) {
  std::string admin = sign_in("admin@school.test");
  std::string teacher = sign_in("t@school.test");
  call("PATCH", "/api/auth/profile", teacher, {{"username", "张老师"}});
  create_review(teacher);
  call("POST", "/api/reviews/import", teacher, {{"file", sample_review_file()}});

  Reply empty = call("GET", "/api/admin/usage?days=14", admin);
  ASSERT_EQ(empty.status, 200);
  // The daily list has an entry for each day of the window even when nothing was used, whereas the
  // other lists start empty.
  EXPECT_EQ(empty.body["daily"].size(), 14u);
  for (const char* list : {"byModel", "byPurpose", "topUsers", "recentErrors"})
    EXPECT_TRUE(empty.body[list].empty()) << list;

  std::int64_t tid = store().user_by_email("t@school.test")->id;
  std::int64_t aid = store().user_by_email("admin@school.test")->id;
  add_usage(tid, 0, "deepseek", "deepseek-v4-flash", "analyze", 100);
  add_usage(tid, 2, "deepseek", "deepseek-v4-flash", "analyze", 50);
  // A failed call with tokens: it must count in the sums and also appear among the recent errors.
  add_usage(aid, 3, "glm", "glm-4-flash", "test", 7, std::string(300, 'e'));
  add_usage(tid, 20, "glm", "glm-4-flash", "", 1000);  // outside both windows but in the total

  Reply o = call("GET", "/api/admin/overview", admin);
  ASSERT_EQ(o.status, 200);
  // today is the 100 of day 0, last7d adds 50 and 7 to make 157, and the row from 20 days ago
  // brings the total to 1157. The two sets are the created review and the imported one.
  EXPECT_EQ(o.body, json::parse(R"({"users":2,"sets":2,"questions":3,"analyzed":1,
                                   "tokens":{"today":100,"last7d":157,"total":1157}})"));

  Reply u = call("GET", "/api/admin/usage?days=14", admin);
  ASSERT_EQ(u.status, 200);
  const json& daily = u.body["daily"];
  ASSERT_EQ(daily.size(), 14u);
  // The list runs from oldest to newest and ends on the test clock's day. Fourteen days back from
  // March 7 start on February 22, and the row from two days ago sits at index 13 - 2 = 11.
  EXPECT_EQ(daily.back()["day"], "2026-03-07");
  EXPECT_EQ(daily.back()["total"], 100);
  EXPECT_EQ(daily[11]["day"], "2026-03-05");
  EXPECT_EQ(daily[11]["total"], 50);
  EXPECT_EQ(daily.front()["day"], "2026-02-22");
  // The larger total comes first. glm shows 7 and not 1007 because its other row lies outside the
  // 14 days.
  EXPECT_EQ(u.body["byModel"],
            json::parse(R"([{"provider":"deepseek","model":"deepseek-v4-flash","total":150,"cacheHit":0,"reasoning":0},
                                              {"provider":"glm","model":"glm-4-flash","total":7,"cacheHit":0,"reasoning":0}])"));
  EXPECT_EQ(u.body["byPurpose"][0], json::parse(R"({"purpose":"analyze","total":150})"));
  EXPECT_EQ(u.body["topUsers"][0]["username"], "张老师");
  EXPECT_EQ(u.body["topUsers"][0]["email"], "t@school.test");
  EXPECT_EQ(u.body["topUsers"][0]["user_id"], tid);
  EXPECT_EQ(u.body["topUsers"][0]["total"], 150);
  ASSERT_EQ(u.body["recentErrors"].size(), 1u);
  EXPECT_EQ(u.body["recentErrors"][0]["provider"], "glm");
  // The error text comes back at its full 300 characters.
  EXPECT_EQ(u.body["recentErrors"][0]["error"].get<std::string>().size(), 300u);
  EXPECT_TRUE(u.body["recentErrors"][0].contains("created_at"));

  EXPECT_EQ(call("GET", "/api/admin/usage?days=30", admin).body["daily"].size(), 30u);
  // Text, zero, a negative number and too large a range are all refused, not replaced by a default
  // window.
  for (const char* bad : {"abc", "0", "-3", "999"}) {
    EXPECT_EQ(call("GET", std::string("/api/admin/usage?days=") + bad, admin).status, 400) << bad;
  }
}

TEST_F(Admin, SettingsTakeOnlyKnownKeysAndKeysAreSealedAndMasked) {
  std::string admin = sign_in("admin@school.test");
  Reply fresh = call("GET", "/api/admin/settings", admin);
  ASSERT_EQ(fresh.status, 200);
  // The models used while a name is left empty come along, for the panel's hint.
  const json providers = json::parse(R"({"deepseek":{"defaultModel":"deepseek-v4-flash"},
                                         "glm":{"defaultModel":"glm-4-flash-250414"}})");
  EXPECT_EQ(fresh.body, (json{{"settings", json::object()}, {"secrets", json::object()}, {"providers", providers}}));

  // The key is wrapped in spaces and a line break, as a pasted one may be; the store must hold it
  // trimmed. The empty model name is valid and is kept as an empty string.
  json put = {{"llm.defaultProvider", "glm"},
              {"llm.deepseek.model", "deepseek-v4-flash"},
              {"llm.glm.model", ""},
              {"deepseekKey", "  sk-live-abcdefgh1234\n"}};
  Reply saved = call("PUT", "/api/admin/settings", admin, put);
  ASSERT_EQ(saved.status, 200);
  Reply got = call("GET", "/api/admin/settings", admin);
  // A save answers what a read would, the new key masked included, so the panel needs no reload.
  json read_back = got.body;
  // `ok` is the one field a save adds to what a read returns.
  read_back["ok"] = true;
  EXPECT_EQ(saved.body, read_back);
  EXPECT_EQ(got.body["settings"], json::parse(R"({"llm.defaultProvider":"glm","llm.deepseek.model":"deepseek-v4-flash",
                                                 "llm.glm.model":""})"));
  // The mask shows the first three and the last four characters of the key.
  EXPECT_EQ(got.body["secrets"], json::parse(R"({"deepseekKey":"sk-••••1234"})"));
  // The store hands back the whole key, so sealing can be undone by the service while the
  // interface sees just the mask.
  EXPECT_EQ(store().secret("deepseekKey"), "sk-live-abcdefgh1234");

  // Without a retyped key the stored one stays.
  ASSERT_EQ(call("PUT", "/api/admin/settings", admin,
                 {{"llm.defaultProvider", "deepseek"}, {"glmKey", "glm-key-000011112222"}})
                .status,
            200);
  got = call("GET", "/api/admin/settings", admin);
  EXPECT_EQ(got.body["secrets"], json::parse(R"({"deepseekKey":"sk-••••1234","glmKey":"glm••••2222"})"));
  // This save did not name the model either, yet it is still set: a PUT merges into the stored
  // settings and does not replace them.
  EXPECT_EQ(got.body["settings"]["llm.deepseek.model"], "deepseek-v4-flash");

  // A school's own server: its address and model are plain settings, its key a sealed one.
  ASSERT_EQ(call("PUT", "/api/admin/settings", admin,
                 {{"llm.custom.baseUrl", "http://10.0.0.2:8000/v1"},
                  {"llm.custom.model", "qwen2.5:7b"},
                  {"llm.defaultProvider", "custom"},
                  {"customKey", "local-key-55556666"}})
                .status,
            200);
  got = call("GET", "/api/admin/settings", admin);
  EXPECT_EQ(got.body["settings"],
            json::parse(R"({"llm.defaultProvider":"custom","llm.deepseek.model":"deepseek-v4-flash",
                                                 "llm.glm.model":"","llm.custom.baseUrl":"http://10.0.0.2:8000/v1","llm.custom.model":"qwen2.5:7b"})"));
  EXPECT_EQ(got.body["secrets"]["customKey"], "loc••••6666");

  // The clear key appears nowhere in the data folder, whose key file only the service may read.
  for (const auto& entry : std::filesystem::recursive_directory_iterator(data_dir())) {
    // Folders have no bytes to search; each regular file, the database included, is read raw and
    // checked for both keys.
    if (!entry.is_regular_file()) continue;
    std::ifstream in(entry.path(), std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), {});
    EXPECT_EQ(bytes.find("sk-live-abcdefgh1234"), std::string::npos) << entry.path();
    EXPECT_EQ(bytes.find("local-key-55556666"), std::string::npos) << entry.path();
  }
  struct stat st {};
  ASSERT_EQ(::stat((data_dir() / "secret.key").c_str(), &st), 0);
  // The mask 0777 drops the file type bits from st_mode; 0600 lets the owner read and write and
  // gives nobody else access.
  EXPECT_EQ(st.st_mode & 0777, 0600);

  struct Case {
    json body;
    std::string error;
  };
  // Each body breaks one rule and must get that rule's own message. In the key with CR and LF both
  // become spaces before it is echoed, hence the two spaces in the expected text.
  for (const Case& c :
       std::vector<Case>{{{{"llm.defaultProvider", "openai"}}, "默认模型只能是 deepseek、glm 或 custom"},
                         {{{"llm.custom.baseUrl", 5}}, "接口地址必须是文本"},
                         {{{"llm.custom.baseUrl", "file:///etc/passwd"}},
                          "接口地址只能以 http:// 或 https:// 开头，例如 http://192.168.1.20:8000/v1"},
                         {{{"llm.custom.baseUrl", "http://admin:pw@10.0.0.2:8000/v1"}},
                          "接口地址中不能含有用户名或密码（…@），密钥请填写在 API Key 中"},
                         {{{"llm.custom.baseUrl", "http://10.0.0.2:99999/v1"}},
                          "接口地址中的端口必须是 1 到 65535 之间的数字，例如 http://192.168.1.20:8000/v1"},
                         {{{"llm.glm.model", 5}}, "模型名必须是文本"},
                         {{{"deepseekKey", 42}}, "字段 deepseekKey 必须是文本"},
                         {{{"glmKey", "two words"}}, "API Key 格式不正确"},
                         {{{"ui.note", 1}}, "未知的设置项：ui.note"},
                         // One unknown key refuses the whole body: the known one beside it is not stored.
                         {{{"llm.glm.model", "glm-new"}, {"zz\r\njunk", true}}, "未知的设置项：zz  junk"},
                         {{{"", 1}}, "未知的设置项："}}) {
    Reply r = call("PUT", "/api/admin/settings", admin, c.body);
    EXPECT_EQ(r.status, 400) << c.body;
    EXPECT_EQ(r.error(), c.error);
  }
  // `got` was read before the refused bodies were sent, so equality shows that none of them left
  // anything behind.
  EXPECT_EQ(call("GET", "/api/admin/settings", admin).body, got.body);

  // Keys stored before they were refused are never served, so sending back what was loaded saves.
  store().put_settings({{"junk.from.before", 1}});
  Reply loaded = call("GET", "/api/admin/settings", admin);
  EXPECT_EQ(loaded.body, got.body);
  // The panel sends back what it loaded. If the old key were served, this save would fail with the
  // unknown-key error.
  EXPECT_EQ(call("PUT", "/api/admin/settings", admin, loaded.body["settings"]).status, 200);
}

TEST_F(Admin, AModelNameIsAShortPrintableIdentifier) {
  std::string admin = sign_in("admin@school.test");
  ASSERT_EQ(
      call("PUT", "/api/admin/settings", admin, {{"llm.deepseek.model", "deepseek-chat"}, {"llm.glm.model", "glm-4.5"}})
          .status,
      200);
  const Reply before = call("GET", "/api/admin/settings", admin);
  // A second snapshot, of the database itself, catches a change that the settings answer would not
  // show.
  const std::string rows = database_text();
  const std::string rule = "模型名只能由英文字母、数字和 . _ : / - 组成，最多 64 个字符（留空表示用默认模型）";
  // The explicit length 11 keeps the embedded zero byte, at which the string would otherwise end.
  // The last literal is split because a hex escape takes in all hex digits that follow, and the 5
  // would become part of it.
  for (const std::string& bad :
       {std::string("glm-4\0flash", 11),
        std::string("glm-4\xE2\x80\xAE"
                    "hsalf"),
        std::string("<script>"), std::string(65, 'a'), std::string(" "), std::string("glm 4"), std::string("glm-4\n"),
        std::string("glm\t4"), std::string("\"glm\""), std::string("模型"),
        std::string("glm-4\xEF\xBC\x8E"
                    "5")}) {
    for (const char* key : {"llm.deepseek.model", "llm.glm.model", "llm.custom.model"}) {
      // The valid provider sent along must not be stored either, which the comparisons after the
      // loop check.
      Reply r = call("PUT", "/api/admin/settings", admin, {{key, bad}, {"llm.defaultProvider", "glm"}});
      // Escaping to ASCII keeps control characters and other odd bytes in the name from garbling
      // the test's output.
      EXPECT_EQ(r.status, 400) << key << " " << json(bad).dump(-1, ' ', true, json::error_handler_t::replace);
      EXPECT_EQ(r.error(), rule);
    }
  }
  EXPECT_EQ(call("GET", "/api/admin/settings", admin).body, before.body);
  EXPECT_EQ(database_text(), rows);

  // 64 characters are the longest name allowed, against the 65 refused above; the empty string
  // passes because it selects the default model.
  for (const std::string& good :
       std::vector<std::string>{"deepseek-chat", "deepseek-reasoner", "glm-4-flash", "glm-4.5", "GLM-4.6V-Flash",
                                "org/model_v2:latest", std::string(64, 'a'), ""}) {
    ASSERT_EQ(call("PUT", "/api/admin/settings", admin, {{"llm.glm.model", good}}).status, 200) << good;
    EXPECT_EQ(call("GET", "/api/admin/settings", admin).body["settings"]["llm.glm.model"], good);
  }
}

TEST_F(Admin, PromotionFromTheCommandLineTakesEffect) {
  std::string token = sign_in("later@school.test");
  // 403 and not 401: the session is valid, but the role is not enough.
  EXPECT_EQ(call("GET", "/api/admin/overview", token).status, 403);
  std::string err;
  // An unknown address must fail with a message and not create an account.
  EXPECT_FALSE(promote_user(data_dir().string(), "nobody@school.test", &err));
  EXPECT_EQ(err, "no account with the address nobody@school.test");
  // The address is matched whatever its case. The same token works right afterwards, so the role
  // is looked up per request and not fixed at sign-in; nobody has to sign in again after a
  // promotion.
  ASSERT_TRUE(promote_user(data_dir().string(), "Later@School.test", &err)) << err;
  EXPECT_EQ(call("GET", "/api/admin/overview", token).status, 200);
  EXPECT_EQ(call("GET", "/api/auth/me", token).body["user"]["role"], "admin");
}

}  // namespace
}  // namespace velmora::svc_test
