// Bad requests: each gets a 4xx with its own Chinese error, nothing is stored and the service lives on.
// Also the interface's files at "/" and their fallback.
#include "service_fixture.h"

namespace velmora::svc_test {
namespace {

// Both limits are set low so that small bodies can cross them one at a time. A file value of 65 KB
// passes the JSON limit but not the body limit, and one of 300 KB passes both and gets the other
// message, which names 256 KB. Changing either number means changing the sizes in the tests and
// that message.
class BadInput : public ServiceTest {
 protected:
  void configure(Config& c) override {
    c.max_json_bytes = 64 * 1024;
    c.max_body_bytes = 256 * 1024;
  }
};

// Looks for a UTF-8 lead byte from E4 to E9, which covers U+4000 to U+9FFF and so the common
// Chinese characters: 讲 is E8 AE B2. Full-width punctuation such as ， starts with EF and does not
// count.
bool has_chinese(const std::string& s) {
  // Adding 2 to i, not taking 2 from the unsigned size, keeps an empty or one-byte string from
  // wrapping round to a huge bound.
  for (std::size_t i = 0; i + 2 < s.size(); ++i) {
    // Where char is signed, E8 would read as -24 and never match, hence the cast.
    if (static_cast<unsigned char>(s[i]) >= 0xE4 && static_cast<unsigned char>(s[i]) <= 0xE9) return true;
  }
  return false;
}

TEST_F(BadInput, EveryRefusalIsA4xxWithItsChineseErrorAndStoresNothing) {
  std::string token = sign_in("t@school.test");
  std::int64_t id = create_review(token);
  std::string rid = std::to_string(id);
  // Kept for the comparison at the end, since several cases are PATCH requests on this same
  // review.
  std::string title = call("GET", "/api/reviews/" + rid, token).body["review"]["title"];

  struct Case {
    const char* what;
    std::string method, path, body;
    int status;
    std::string error;
  };
  // The 60,000 brackets sent to apply come to about 59 KB, under the 64 KB limit, so depth and not
  // size must refuse them. An id too long for 64 bits is still a positive whole number and gets
  // the 404 of an unknown review, while zeros alone get 400. The bytes C0 AF are never valid
  // UTF-8.
  std::vector<Case> cases = {
      {"not JSON", "POST", "/api/reviews", "{kind: review", 400, "请求体不是合法的 JSON"},
      {"empty body", "POST", "/api/reviews/import", "", 400, "请求体不能为空，需要 JSON 对象"},
      {"a list body", "POST", "/api/reviews", "[1,2]", 400, "请求体必须是 JSON 对象"},
      {"a string body", "PATCH", "/api/reviews/" + rid, "\"title\"", 400, "请求体必须是 JSON 对象"},
      {"wrong type", "PATCH", "/api/reviews/" + rid, R"({"title": 5})", 400, "字段 title 必须是文本"},
      {"missing member", "PATCH", "/api/reviews/" + rid, R"({"name": "x"})", 400, "缺少字段 title"},
      {"kind of wrong type", "POST", "/api/reviews", R"({"kind": ["review"]})", 400, "字段 kind 必须是文本"},
      {"invalid UTF-8", "PATCH", "/api/reviews/" + rid, "{\"title\": \"\xC0\xAF\"}", 400, "请求体不是合法的 JSON"},
      {"too deep", "POST", "/api/reviews/import", "{\"file\":" + std::string(100, '[') + std::string(100, ']') + "}",
       400, "JSON 嵌套层级过深"},
      {"nested as deep as the JSON limit holds", "POST", "/api/reviews/" + rid + "/apply",
       "{\"passages\":" + std::string(30000, '[') + std::string(30000, ']') + "}", 400, "JSON 嵌套层级过深"},
      {"over the JSON limit", "POST", "/api/reviews/import", "{\"file\":\"" + std::string(65 * 1024, 'x') + "\"}", 413,
       "请求内容过大"},
      {"over the body limit", "POST", "/api/reviews/import", "{\"file\":\"" + std::string(300 * 1024, 'x') + "\"}", 413,
       "请求内容过大（上限 256 KB），文件请压缩图片或拆分后再上传"},
      {"id not a number", "GET", "/api/reviews/abc", "", 400, "编号必须是正整数"},
      {"id negative", "GET", "/api/reviews/-1", "", 400, "编号必须是正整数"},
      {"id zero", "DELETE", "/api/reviews/0", "", 400, "编号必须是正整数"},
      {"id too large to exist", "GET", "/api/reviews/99999999999999999999999", "", 404, "讲评不存在或无权访问"},
      {"id of zeros only", "GET", "/api/reviews/0000000000000000000", "", 400, "编号必须是正整数"},
      {"id with a dot", "PATCH", "/api/reviews/1.5", R"({"title":"x"})", 400, "编号必须是正整数"},
      {"unknown id", "GET", "/api/reviews/424242", "", 404, "讲评不存在或无权访问"},
      {"unknown route", "GET", "/api/nothing/here", "", 404, "请求的接口不存在"},
      {"unknown route POST", "POST", "/api/reviews/" + rid + "/frobnicate", "{}", 404, "请求的接口不存在"},
      {"unknown method on a route", "PUT", "/api/reviews", "{}", 404, "请求的接口不存在"},
      {"long share token", "GET", "/api/share/" + std::string(10000, 'a'), "", 414, "请求地址过长"},
      {"short share token", "GET", "/api/share/abc", "", 404, "分享链接无效或已失效"},
      {"code of wrong type", "POST", "/api/auth/login", R"({"email":"t@school.test","code":123456})", 400,
       "字段 code 必须是文本"},
      {"login without code", "POST", "/api/auth/login", R"({"email":"t@school.test"})", 400, "缺少字段 code"},
      {"password of wrong type", "POST", "/api/auth/password", R"({"password":["x"]})", 400,
       "字段 password 必须是文本"},
      {"split with too little text", "POST", "/api/reviews/" + rid + "/split", R"({"text":"x"})", 400,
       "请先提供试卷内容（至少 10 个字符）"},
      {"apply without questions", "POST", "/api/reviews/" + rid + "/apply", R"({"passages":[],"questions":[]})", 400,
       "没有要保存的题目"},
      {"upload without a form", "POST", "/api/upload/file", "x", 400,
       "请以表单（multipart/form-data）上传文件，文件放在字段 file 中"},
  };
  for (const auto& c : cases) {
    // The body goes out as raw text, because a json value could not carry the malformed ones.
    Reply r = send(c.method, c.path, token, c.body);
    EXPECT_EQ(r.status, c.status) << c.what << ": " << r.text;
    // Checked apart from the exact text, so a row added with an English message fails even when
    // the service answers with just that.
    EXPECT_TRUE(has_chinese(r.error())) << c.what << ": " << r.text;
    EXPECT_EQ(r.error(), c.error) << c.what;
  }
  Reply list = call("GET", "/api/reviews", token);
  // Stops the test here on a wrong count, as the next line indexes the first entry.
  ASSERT_EQ(list.body["reviews"].size(), 1u);
  EXPECT_EQ(list.body["reviews"][0]["title"], title);
  // The refused password case was sent with this same session, so a password stored despite the
  // 400 would show here.
  EXPECT_EQ(call("GET", "/api/auth/me", token).body["user"]["hasPassword"], false);
}

TEST_F(BadInput, InterfaceFilesAndTheStartPageFallback) {
  struct Case {
    std::string path;
    int status;
    std::string type;
    std::string body_start;
  };
  // Paths that match no file, including client routes, a missing asset and attempts to climb out
  // of the folder, get the start page with 200. Under /api an unknown path must stay a JSON 404,
  // or a caller would receive HTML for a mistyped endpoint.
  for (const Case& c : std::vector<Case>{
           {"/", 200, "text/html; charset=utf-8", "<!doctype html>"},
           {"/assets/index-CyKXGJA8.js", 200, "text/javascript; charset=utf-8", "console"},
           {"/assets/index-DQQhcs7Z.css", 200, "text/css; charset=utf-8", "body"},
           {"/reviews/5", 200, "text/html; charset=utf-8", "<!doctype html>"},
           {"/share/abc?x=1", 200, "text/html; charset=utf-8", "<!doctype html>"},
           {"/assets/missing.js", 200, "text/html; charset=utf-8", "<!doctype html>"},
           {"/../../etc/passwd", 200, "text/html; charset=utf-8", "<!doctype html>"},
           {"/assets/..%2f..%2fdata/velmora.db", 200, "text/html; charset=utf-8", "<!doctype html>"},
           {"/%00", 200, "text/html; charset=utf-8", "<!doctype html>"},
           {"/api", 404, "application/json; charset=utf-8", "{\"error\""},
       }) {
    Reply r = call("GET", c.path);
    EXPECT_EQ(r.status, c.status) << c.path;
    EXPECT_EQ(r.header("Content-Type"), c.type) << c.path;
    // Searching backwards from position 0 can match only at the start, so this is a prefix test.
    EXPECT_EQ(r.text.rfind(c.body_start, 0), 0u) << c.path << ": " << r.text.substr(0, 60);
  }
  // Comes after the table because its fallback rows need this file.
  std::filesystem::remove(web_root() / "index.html");
  Reply gone = call("GET", "/reviews");
  EXPECT_EQ(gone.status, 404);
  EXPECT_EQ(gone.error(), "界面文件不存在，请先构建界面");
}

// The pages say what they may load and who may frame them; their own inline lines are allowed by
// hash, any other inline script is not.
TEST_F(BadInput, InterfacePagesCarryTheirSecurityPolicy) {
  // The hashes expected below are taken over the exact text between the tags, body{} and
  // console.log(1), so changing one character there needs a new hash. The module script has a src
  // and is covered by 'self'. The temporary stream closes at the end of this statement, so the
  // page is fully written before the first request.
  std::ofstream(web_root() / "index.html")
      << "<!doctype html><style>body{}</style><script id=\"a\">console.log(1)</script>"
         "<script type=\"module\" src=\"/assets/index-CyKXGJA8.js\"></script><div id=\"root\"></div>";
  // The first path names the start page itself and the other two reach it by fallback; all must
  // carry the same headers.
  for (const std::string path : {"/", "/share/abc", "/reviews/5"}) {
    Reply r = call("GET", path);
    ASSERT_EQ(r.status, 200) << path;
    EXPECT_EQ(r.header("Content-Security-Policy"),
              "default-src 'self'; script-src 'self' 'sha256-CihokcEcBW4atb/CW/XWsvWwbTjqwQlE9nj9ii5ww5M='; "
              "style-src 'self' 'sha256-fJgEClQWV1hGkK4qHMO0KotTsVnMYMXTq7/suurGyUo='; img-src 'self' data: blob:; "
              "font-src 'self' data:; connect-src 'self'; worker-src 'self'; manifest-src 'self'; object-src 'none'; "
              "base-uri 'none'; form-action 'self'; "
              "frame-ancestors 'none'")
        << path;
    EXPECT_EQ(r.header("X-Frame-Options"), "DENY") << path;
    EXPECT_EQ(r.header("Referrer-Policy"), "same-origin") << path;
    EXPECT_EQ(r.header("Permissions-Policy"), "camera=(), microphone=(), geolocation=(), payment=(), usb=()") << path;
  }
  Reply script = call("GET", "/assets/index-CyKXGJA8.js");
  EXPECT_EQ(script.header("X-Frame-Options"), "DENY");
  // The content policy belongs to pages: a script file is expected without one, though it still
  // refuses framing.
  EXPECT_EQ(script.header("Content-Security-Policy"), "");
}

TEST_F(BadInput, OneHundredConcurrentBadRequestsLeaveTheServiceServing) {
  std::vector<std::thread> threads;
  for (int i = 0; i < 100; ++i) {
    // Odd turns send JSON cut off after a key, even ones 70 KB of opening braces, which is over
    // the JSON limit. The replies are not looked at; what counts is the request after the joins.
    // The index is captured by value because the loop moves on while the threads run.
    threads.emplace_back(
        [this, i] { send("POST", "/api/auth/login", "", i % 2 ? "{\"email\":" : std::string(70 * 1024, '{')); });
  }
  for (auto& t : threads) t.join();
  // A 401 is the normal answer to a caller without a session, so getting it shows that requests
  // are still being handled.
  EXPECT_EQ(call("GET", "/api/auth/me").status, 401);
}

}  // namespace
}  // namespace velmora::svc_test
