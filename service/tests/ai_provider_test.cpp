// The provider client: request format, reading answers, errors in Chinese, retries.
#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "ai/chat_client.h"
#include "ai/provider.h"
#include "eventually.h"
#include "fake_provider.h"

namespace velmora::ai {
namespace {

using testing::eventually;
using testing::FakeProvider;
using testing::FakeReply;
using namespace std::chrono_literals;

// The default address is loopback port 9, and tests using it only build requests or parse given
// bodies, so nothing is sent there. Tests that really call pass fake.url(). The second field is
// the display name that opens the Chinese error texts, and the last is the key expected after
// "Bearer " in the Authorization header.
ProviderSettings deepseek(std::string url = "http://127.0.0.1:9") {
  return {"deepseek", "DeepSeek", std::move(url), "deepseek-v4-flash", "sk-test"};
}
ProviderSettings glm(std::string url = "http://127.0.0.1:9") {
  return {"glm", "GLM", std::move(url), "glm-4-flash-250414", "glm-test"};
}

// A school's own server: often no key at all.
ProviderSettings custom(std::string url = "http://127.0.0.1:9", std::string key = "") {
  ProviderSettings p{"custom", "自定义模型", std::move(url), "qwen2.5:7b", std::move(key)};
  p.needs_key = false;
  return p;
}

// Both message texts contain the word "json". A provider can reject a JSON-mode request whose
// messages lack it, as the 400 row of the failure table shows. The second string becomes the user
// message, messages[1].
ChatRequest small_request() { return {"只输出 json", "请回复 json", 256, 0.3}; }

TEST(ApiKey, TrimsPastedWhiteSpaceAndRefusesInnerSpace) {
  struct Case {
    std::string raw;
    std::optional<std::string> key;
  } cases[] = {
      {"sk-abc", "sk-abc"},       {"  sk-abc \n", "sk-abc"}, {"\r\n\tsk-abc\r\n", "sk-abc"}, {"sk-a bc", std::nullopt},
      {"sk-a\nbc", std::nullopt}, {"", std::nullopt},        {" \n ", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(clean_api_key(c.raw), c.key) << c.raw;
}

TEST(ProviderRequest, AsksForJsonWithThinkingOff) {
  // The body is built without any network use, so the exact JSON can be checked here.
  auto body = build_request_body(deepseek(), small_request());
  EXPECT_EQ(body["model"], "deepseek-v4-flash");
  EXPECT_EQ(body["response_format"], (nlohmann::json{{"type", "json_object"}}));
  EXPECT_EQ(body["thinking"], (nlohmann::json{{"type", "disabled"}}));
  EXPECT_EQ(body["stream"], false);
  ASSERT_EQ(body["messages"].size(), 2u);
  EXPECT_EQ(body["messages"][0]["role"], "system");
  EXPECT_EQ(body["messages"][1]["content"], "请回复 json");
}

TEST(ProviderRequest, AnOpenAiCompatibleServerIsSentOnlyStandardMembers) {
  auto body = build_request_body(custom(), small_request());
  EXPECT_EQ(body["model"], "qwen2.5:7b");
  EXPECT_FALSE(body.contains("thinking"));
  EXPECT_EQ(body["response_format"], (nlohmann::json{{"type", "json_object"}}));
  EXPECT_EQ(body["max_tokens"], 256);
}

TEST(BaseUrl, AnHttpAddressOnTheSchoolsNetworkAndNothingElse) {
  const std::string example = "，例如 http://192.168.1.20:8000/v1";
  const std::string host = "接口地址中的主机名不正确" + example;
  const std::string port = "接口地址中的端口必须是 1 到 65535 之间的数字" + example;
  const std::string scheme = "接口地址只能以 http:// 或 https:// 开头" + example;
  const std::string login = "接口地址中不能含有用户名或密码（…@），密钥请填写在 API Key 中";
  const std::string query = "接口地址不能带 ? 或 # 及其后的参数" + example;
  const std::string path = "接口地址的路径只能由英文字母、数字和 - . _ ~ / : + , ; = % 组成" + example;
  struct Case {
    std::string url;
    std::string problem;
  } cases[] = {
      {"http://192.168.1.20:8000/v1", ""},
      {"https://llm.school.edu.cn/v1/", ""},
      {"HTTP://localhost:11434/v1", ""},
      {"http://[fd00::12]:8000/v1", ""},
      {"http://[::1]", ""},
      {"http://gpu-01.lan", ""},
      {"https://models.example.com/api/paas/v4/%7Eteam", ""},
      {"", "接口地址不能为空" + example},
      {"ftp://192.168.1.20/v1", scheme},
      {"file:///etc/passwd", scheme},
      {"gopher://127.0.0.1:6379/_INFO", scheme},
      {"192.168.1.20:8000/v1", scheme},
      {" http://192.168.1.20/v1", scheme},
      {"http://admin:secret@192.168.1.20/v1", login},
      {"http://192.168.1.20/v1@evil", login},
      {"http://192.168.1.20/v1?key=abc", query},
      {"http://192.168.1.20/v1#x", query},
      {"http://", host},
      {"http:///v1", host},
      {"http://:8000/v1", host},
      {"http://bad host/v1", host},
      {"http://a..b/v1", host},
      {"http://模型.lan/v1", host},
      {"http://[zz::1]/v1", host},
      {"http://127.0.0.1%2F/v1", host},
      {"http://192.168.1.20:/v1", port},
      {"http://192.168.1.20:0/v1", port},
      {"http://192.168.1.20:65536/v1", port},
      {"http://192.168.1.20:123456/v1", port},
      {"http://192.168.1.20:80a/v1", port},
      {"http://192.168.1.20/v1 x", path},
      {"http://192.168.1.20/v1\\..", path},
      {"http://192.168.1.20/v1\r\nX-Evil: 1", path},
      {"http://192.168.1.20/v1%zz", path},
      {"http://192.168.1.20/v1%4", path},
      {"http://192.168.1.20/" + std::string(300, 'a'), "接口地址过长（最多 300 个字符）"},
  };
  for (const auto& c : cases) EXPECT_EQ(base_url_problem(c.url), c.problem) << c.url;
}

// Wraps content in the chat-completion envelope that read_provider_answer unpacks. With a null
// usage the member is left out entirely rather than sent as null, which gives the "no usage" case
// below.
std::string completion(const std::string& content, const nlohmann::json& usage = nullptr) {
  nlohmann::json body = {{"model", "deepseek-v4-flash"},
                         {"choices", {{{"message", {{"role", "assistant"}, {"content", content}}}}}}};
  if (!usage.is_null()) body["usage"] = usage;
  return body.dump();
}

// Whatever wraps the answer, the same bare JSON text must come out. The think case holds a decoy
// object, {"x":0}, ahead of the real one, so taking the text from the first brace onwards would
// give the wrong content. The leading newlines stand for the blank lines a provider sends to keep
// a slow connection open.
TEST(ProviderAnswer, ReadsContentThroughMarkupAndKeepAliveLines) {
  struct Case {
    std::string body;
    std::string content;
  } cases[] = {
      {completion("{\"a\":1}"), "{\"a\":1}"},
      {"\n\n\n" + completion("{\"a\":1}"), "{\"a\":1}"},
      {completion("<think>\n先想一想 {\"x\":0}\n</think>\n{\"a\":1}"), "{\"a\":1}"},
      {completion("<|begin_of_box|>{\"a\":1}<|end_of_box|>"), "{\"a\":1}"},
      {completion("```json\n{\"a\":1}\n```"), "{\"a\":1}"},
  };
  for (const auto& c : cases) {
    CallOutcome out = read_provider_answer(glm(), 200, "application/json", c.body);
    EXPECT_TRUE(out.ok) << c.body;
    EXPECT_EQ(out.content, c.content) << c.body;
  }
}

TEST(ProviderAnswer, RecordsUsageFieldsWithMissingOnesAsZero) {
  auto full = read_provider_answer(deepseek(), 200, "",
                                   completion("{}", {{"prompt_tokens", 120},
                                                     {"completion_tokens", 30},
                                                     {"total_tokens", 150},
                                                     {"prompt_cache_hit_tokens", 100}}));
  EXPECT_EQ(full.usage.prompt_tokens, 120);
  EXPECT_EQ(full.usage.completion_tokens, 30);
  EXPECT_EQ(full.usage.total_tokens, 150);
  EXPECT_EQ(full.usage.details["prompt_cache_hit_tokens"], 100);

  auto no_total =
      read_provider_answer(deepseek(), 200, "", completion("{}", {{"prompt_tokens", 7}, {"completion_tokens", 5}}));
  EXPECT_EQ(no_total.usage.total_tokens, 12);

  auto none = read_provider_answer(deepseek(), 200, "", completion("{}"));
  EXPECT_TRUE(none.ok);
  EXPECT_EQ(none.usage.prompt_tokens, 0);
  EXPECT_EQ(none.usage.completion_tokens, 0);
  EXPECT_EQ(none.usage.total_tokens, 0);
}

TEST(ProviderAnswer, FailuresCarryChineseReasons) {
  auto err = [](std::string message) {
    return nlohmann::json{{"error", {{"message", message}, {"type", "x"}, {"code", "invalid_request_error"}}}}.dump();
  };
  auto glm_err = [](std::string code, std::string message) {
    return nlohmann::json{{"error", {{"code", code}, {"message", message}}}}.dump();
  };
  struct Case {
    ProviderSettings provider;
    int status;
    std::string type;
    std::string body;
    std::string error;
    bool retryable;
    bool bad_output;
  } cases[] = {
      {deepseek(), 401, "application/json", err("Authentication Fails"),
       "DeepSeek API Key 无效或已失效（401），请管理员在「管理后台 → 模型设置」中检查密钥", false, false},
      {deepseek(), 402, "", err("Insufficient Balance"), "DeepSeek 账户余额不足（402），请充值后再试", false, false},
      {deepseek(), 500, "", err("boom"), "DeepSeek 服务器内部错误（500），请稍后再试", false, false},
      {deepseek(), 429, "", err("Rate Limit"), "DeepSeek 请求过于频繁（429），请稍后再试", true, false},
      {deepseek(), 503, "", err("Overloaded"), "DeepSeek 服务繁忙（503），请稍后再试", true, false},
      {deepseek(), 400, "", err("messages must contain the word json"),
       "DeepSeek 拒绝了请求格式（400）：messages must contain the word json", false, false},
      {glm(), 429, "", glm_err("1113", "余额不足或无可用资源包,请充值。"),
       "GLM 账户已欠费或余额不足（1113），请充值后再试", false, false},
      {glm(), 429, "", glm_err("1302", "并发数过高"), "GLM 当前请求过多（1302），请稍后再试", true, false},
      {glm(), 401, "", glm_err("1002", "Authorization Token非法"),
       "GLM API Key 无效或已过期（1002），请管理员在「管理后台 → 模型设置」中检查密钥", false, false},
      {glm(), 400, "", glm_err("1214", "messages 参数非法"), "GLM 拒绝了请求格式（400）：messages 参数非法", false,
       false},
      {glm(), 200, "text/html", "<!DOCTYPE html><html></html>",
       "GLM 返回了网页而不是接口数据（HTTP 200），请检查接口地址或代理设置", false, false},
      {deepseek(), 502, "", "\n<html><body>Bad Gateway</body></html>",
       "DeepSeek 返回了网页而不是接口数据（HTTP 502），请检查接口地址或代理设置", false, false},
      {deepseek(), 200, "", err("quota exceeded"), "DeepSeek 调用失败（HTTP 200）：quota exceeded", false, false},
      {deepseek(), 200, "", completion("   "), "DeepSeek 返回了空内容", false, true},
      {deepseek(), 200, "", "{\"choices\": [", "DeepSeek 返回的数据无法解析", false, true},
  };
  for (const auto& c : cases) {
    CallOutcome out = read_provider_answer(c.provider, c.status, c.type, c.body);
    EXPECT_FALSE(out.ok) << c.body;
    EXPECT_EQ(out.error, c.error) << c.body;
    EXPECT_EQ(out.retryable, c.retryable) << c.body;
    EXPECT_EQ(out.bad_output, c.bad_output) << c.body;
  }
}

TEST(ProviderAnswer, ASchoolServersFailuresNameItAndHideItsKey) {
  // vLLM repeats the HTTP status as a number in "code"; that is no GLM business code.
  auto vllm = [](int code, std::string message) {
    return nlohmann::json{{"object", "error"}, {"message", message}, {"type", "BadRequestError"}, {"code", code}}
        .dump();
  };
  struct Case {
    ProviderSettings provider;
    int status;
    std::string body;
    std::string error;
    bool retryable;
  } cases[] = {
      {custom(), 429, vllm(429, "too many requests"), "自定义模型 请求过于频繁（429），请稍后再试", true},
      {custom(), 503, vllm(503, "loading"), "自定义模型 服务繁忙（503），请稍后再试", true},
      {custom(), 429, nlohmann::json{{"error", {{"code", "1113"}, {"message", "x"}}}}.dump(),
       "自定义模型 请求过于频繁（429），请稍后再试", true},
      {custom(), 400, vllm(400, "The model `qwen` does not exist."),
       "自定义模型 拒绝了请求格式（400）：The model `qwen` does not exist.", false},
      {custom(), 404, "", "自定义模型 接口地址或模型不存在（404），请检查接口地址与模型名", false},
      {custom("http://127.0.0.1:9", "school-key-0123456789"), 403,
       nlohmann::json{{"error", {{"message", "key school-key-0123456789 is not allowed"}}}}.dump(),
       "自定义模型 拒绝了访问（403）：key •••• is not allowed", false},
  };
  for (const auto& c : cases) {
    CallOutcome out = read_provider_answer(c.provider, c.status, "application/json", c.body);
    EXPECT_FALSE(out.ok) << c.body;
    EXPECT_EQ(out.error, c.error) << c.body;
    EXPECT_EQ(out.retryable, c.retryable) << c.body;
  }
}

TEST(ProviderAnswer, AnswersNestedDeepAreUnreadableNotFatal) {
  // A provider (or a proxy before it) may answer anything; copying a value nested this deep
  // would recurse once per level.
  std::string deep = std::string(100000, '[') + std::string(100000, ']');
  struct Case {
    const char* what;
    int status;
    std::string body;
    std::string error;
  } cases[] = {
      {"usage", 200, R"({"choices":[{"message":{"content":"{}"}}],"usage":{"x":)" + deep + "}}",
       "DeepSeek 返回的数据无法解析"},
      {"message", 200, R"({"choices":[{"message":{"content":"{}","x":)" + deep + "}}]}", "DeepSeek 返回的数据无法解析"},
      {"error", 500, R"({"error":{"message":"boom","x":)" + deep + "}}", "DeepSeek 服务器内部错误（500），请稍后再试"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    CallOutcome out = read_provider_answer(deepseek(), c.status, "application/json", c.body);
    EXPECT_FALSE(out.ok);
    EXPECT_EQ(out.error, c.error);
  }
}

class ChatClientTest : public ::testing::Test {
 protected:
  // Declared before the client, so it is destroyed after it and the server outlives everything
  // that calls it.
  FakeProvider fake;
  // Each call may take 2 s. The policy allows four attempts in all, counting the first, and its
  // waits of some tens of milliseconds keep the retry tests quick.
  ChatClient client{2000ms, RetryPolicy{4, 10ms, 40ms}};
  std::vector<CallOutcome> seen;
  // Gets the outcome of every attempt, failed ones included, so seen holds the history while
  // call() returns only the final outcome.
  std::function<void(const CallOutcome&)> record = [this](const CallOutcome& o) { seen.push_back(o); };

  CallOutcome call(ProviderSettings p, std::chrono::milliseconds budget = 10s) {
    // The budget becomes one fixed deadline that covers all attempts and the waits between them;
    // it does not start afresh with each retry.
    return client.call_with_retry(p, small_request(), SteadyClock::now() + budget, record);
  }
};

TEST_F(ChatClientTest, SendsTheKeyAndReadsAnAnswerAfterKeepAliveLines) {
  FakeReply reply = FakeReply::json({{"ok", true}});
  reply.keepalive_lines = 3;
  reply.latency_ms = 60;
  reply.prompt_tokens = 11;
  reply.completion_tokens = 4;
  fake.push(reply);
  CallOutcome out = call(deepseek(fake.url()));
  ASSERT_TRUE(out.ok) << out.error;
  EXPECT_EQ(out.content, "{\"ok\":true}");
  // 11 prompt tokens + 4 completion tokens = 15.
  EXPECT_EQ(out.usage.total_tokens, 15);
  EXPECT_EQ(out.model, "deepseek-v4-flash");
  auto calls = fake.calls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].path, "/v1/chat/completions");
  EXPECT_EQ(calls[0].authorization, "Bearer sk-test");
  EXPECT_EQ(calls[0].body["response_format"]["type"], "json_object");
}

TEST_F(ChatClientTest, RetriesRateLimitsAndOverloadUntilAnAnswer) {
  // Pushed replies are served in order, one per call, so two failures and an answer use three of
  // the four attempts.
  fake.push(FakeReply::error(429, {{"error", {{"message", "Rate Limit Reached"}}}}));
  fake.push(FakeReply::error(503, {{"error", {{"message", "Server Overloaded"}}}}));
  fake.push(FakeReply::json({{"ok", true}}));
  CallOutcome out = call(deepseek(fake.url()));
  EXPECT_TRUE(out.ok) << out.error;
  ASSERT_EQ(seen.size(), 3u);  // every call is visible for accounting
  EXPECT_EQ(seen[0].http_status, 429);
  EXPECT_EQ(seen[1].http_status, 503);
}

TEST_F(ChatClientTest, DoesNotRetryServerErrorsKeysOrAnEmptyBalance) {
  // One reply is pushed before each call. A retry on any of the three would raise the final count
  // above 3.
  fake.push(FakeReply::error(500, {{"error", {{"message", "internal"}}}}));
  EXPECT_EQ(call(deepseek(fake.url())).error, "DeepSeek 服务器内部错误（500），请稍后再试");
  fake.push(FakeReply::error(401, {{"error", {{"message", "Authentication Fails"}}}}));
  EXPECT_FALSE(call(deepseek(fake.url())).ok);
  fake.push(FakeReply::error(429, {{"error", {{"code", "1113"}, {"message", "余额不足"}}}}));
  EXPECT_EQ(call(glm(fake.url())).error, "GLM 账户已欠费或余额不足（1113），请充值后再试");
  EXPECT_EQ(fake.call_count(), 3u);
}

TEST_F(ChatClientTest, GivesUpRetryingWhenAttemptsRunOut) {
  fake.set_responder([](const nlohmann::json&) {
    return FakeReply::error(429, {{"error", {{"message", "slow down"}}}});
  });
  CallOutcome out = call(deepseek(fake.url()));
  EXPECT_FALSE(out.ok);
  EXPECT_EQ(out.error, "DeepSeek 请求过于频繁（429），请稍后再试");
  EXPECT_EQ(fake.call_count(), 4u);
}

TEST_F(ChatClientTest, StopsRetryingWhenTheNextWaitLeavesNoTimeForACall) {
  FakeReply busy = FakeReply::error(503, {{"error", {{"message", "busy"}}}});
  busy.headers["Retry-After"] = "5";  // asks for longer than the budget allows
  fake.push(busy);
  // The 5 s wait asked for does not fit in the 3 s budget, so the 503 is returned after one call
  // instead of sleeping towards a certain time-out.
  CallOutcome out = call(deepseek(fake.url()), 3s);
  EXPECT_EQ(out.http_status, 503);
  EXPECT_EQ(fake.call_count(), 1u);
}

TEST_F(ChatClientTest, CallsBeyondTheServiceWideLimitWaitForASlot) {
  ChatClient single{10s, RetryPolicy{}, 1};
  // The one slot stays taken until the queued call has given up.
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  fake.set_responder([released](const nlohmann::json&) {
    released.wait();
    return FakeReply::json({{"ok", true}});
  });
  std::thread first(
      [&] { single.call_with_retry(deepseek(fake.url()), small_request(), SteadyClock::now() + 10s, {}); });
  EXPECT_TRUE(eventually([&] { return fake.call_count() == 1; }));
  // A call needs 300 ms at least: the queued one waits for the slot until 400 ms are gone.
  CallOutcome queued = single.call_with_retry(deepseek(fake.url()), small_request(), SteadyClock::now() + 700ms, {});
  release.set_value();
  first.join();
  EXPECT_EQ(queued.error, "AI 调用排队超时（同时进行的讲评太多），请稍后再试");
  EXPECT_EQ(fake.call_count(), 1u);
}

TEST_F(ChatClientTest, ATimeOutIsReportedInChinese) {
  ChatClient quick{300ms};
  // Held until the client has given up; the fake never answers in time.
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  fake.set_responder([released](const nlohmann::json&) {
    released.wait();
    return FakeReply::json({{"ok", true}});
  });
  CallOutcome out = quick.call(deepseek(fake.url()), small_request(), 300ms);
  release.set_value();
  EXPECT_FALSE(out.ok);
  EXPECT_FALSE(out.retryable);
  EXPECT_EQ(out.error, "DeepSeek 响应超时（1 秒内没有答复），请稍后再试");
}

TEST_F(ChatClientTest, UnreachableProviderAndMissingKey) {
  // Loopback port 1 is expected to have no listener, so the connection is refused at once and the
  // test need not wait for a time-out.
  CallOutcome refused = client.call(deepseek("http://127.0.0.1:1"), small_request(), 1s);
  EXPECT_EQ(refused.error, "无法连接 DeepSeek 服务，请检查服务器网络、代理或接口地址");
  // The address is a working one, so the zero call count at the end proves that a missing key is
  // caught before anything is sent.
  ProviderSettings no_key = glm(fake.url());
  no_key.api_key.clear();
  EXPECT_EQ(client.call(no_key, small_request(), 1s).error,
            "尚未配置 GLM 的 API Key，请管理员在「管理后台 → 模型设置」中填写后再试");
  EXPECT_EQ(fake.call_count(), 0u);
}

TEST_F(ChatClientTest, AServerWithoutAKeyIsCalledWithoutAuthorization) {
  fake.push(FakeReply::json({{"ok", true}}));
  fake.push(FakeReply::json({{"ok", true}}));
  CallOutcome open = call(custom(fake.url() + "/school/"));
  ASSERT_TRUE(open.ok) << open.error;
  EXPECT_EQ(open.model, "qwen2.5:7b");
  ASSERT_TRUE(call(custom(fake.url(), "school-key-0123456789")).ok);
  auto calls = fake.calls();
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].path, "/v1/school/chat/completions");
  EXPECT_FALSE(calls[0].has_authorization);
  EXPECT_FALSE(calls[0].body.contains("thinking"));
  EXPECT_TRUE(calls[1].has_authorization);
  EXPECT_EQ(calls[1].authorization, "Bearer school-key-0123456789");
  EXPECT_EQ(client.call(custom("http://127.0.0.1:1"), small_request(), 1s).error,
            "无法连接 自定义模型 服务，请检查服务器网络、代理或接口地址");
}

TEST_F(ChatClientTest, RefusesAnAnswerOverFourMegabytes) {
  // 5 MiB of text passes the 4 MB limit. The outcome counts as bad output, not as a connection
  // failure, although the provider answered normally.
  fake.push(FakeReply::json({{"text", std::string(5 * 1024 * 1024, 'x')}}));
  CallOutcome out = call(deepseek(fake.url()));
  EXPECT_FALSE(out.ok);
  EXPECT_TRUE(out.bad_output);
  EXPECT_EQ(out.error, "DeepSeek 返回的内容过大（超过 4 MB），已丢弃");
}

}  // namespace
}  // namespace velmora::ai
