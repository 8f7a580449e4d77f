// The analysis and provider-test endpoints over real HTTP, a real SQLite file and the fake
// provider on loopback.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <atomic>
#include <filesystem>
#include <future>
#include <thread>

#include "ai/analyzer.h"
#include "fake_provider.h"
#include "service_fixture.h"

namespace velmora {
namespace {

using nlohmann::json;
using testing::FakeCall;
using testing::FakeProvider;
using testing::FakeReply;
using testing::sample_analysis;

// Several tests depend on this wording. "a lot of" and the quoted sentences must be found in it
// for vocabulary and long sentences to be kept, while "avalanche" must stay absent.
const std::string kPassage =
    "Tom walked to school every day. One morning a lot of snow had fallen, so he was walking slowly. "
    "Although the road was covered with snow, he arrived on time because he had left home early.";

// The "题号" line of a question prompt, or "" for other calls.
std::string question_number(const json& request) {
  std::string user = request["messages"][1]["content"];
  auto at = user.find("题号：");
  if (at == std::string::npos) return "";
  // Skips the label by its length in bytes (9 in UTF-8), not its three characters. For "题号：2\n"
  // the result is "2". If no newline follows, the count is huge and substr stops at the end of the
  // text.
  at += std::string("题号：").size();
  return user.substr(at, user.find('\n', at) - at);
}

// Runs the service against the fake provider. Unless a test scripts replies, the fake's default
// answer serves every call, and it is accepted as commentary. Replies pushed in order suit tests
// with one question; with several questions asked at once, a responder that looks at the request
// is needed.
class AiApi : public svc_test::ServiceTest {
 protected:
  void SetUp() override {
    // Short limits keep the time-out cases quick; read when the routes are registered.
    setenv("VELMORA_AI_TIMEOUT_MS", "1500", 1);
    setenv("VELMORA_AI_BACKOFF_MS", "10", 1);
    // Must follow the setenv calls, because the routes take their limits from the environment
    // while the base class sets the service up.
    ServiceTest::SetUp();
    teacher = sign_in("teacher@school.test");
    other_teacher = sign_in("other@school.test");
    admin = sign_in("admin@school.test");
    // Comes after the admin sign-in, whose token it needs. The white space around the key is
    // deliberate: a later test expects it trimmed. Only the DeepSeek key is stored, so switching
    // to GLM gives the "no key" state.
    save_settings({{"deepseekKey", "  sk-good-key-123456 \n"}});
  }

  void configure(Config& config) override {
    config.deepseek_url = fake.url();
    // The extra path segment lets a test tell from the recorded path which provider was called.
    config.glm_url = fake.url() + "/glm";
  }

  svc_test::Reply analyze(std::int64_t review, const json& body, const std::string& token = "") {
    // An empty token means the teacher who owns the reviews made by make_review.
    return call("POST", "/api/reviews/" + std::to_string(review) + "/analyze", token.empty() ? teacher : token, body);
  }

  // ASSERT_EQ needs a void function, and on failure it leaves only this helper; the calling test
  // goes on.
  void save_settings(const json& body) { ASSERT_EQ(call("PUT", "/api/admin/settings", admin, body).status, 200); }

  // A review of `count` choice questions, all on one passage unless `with_passage` is false.
  std::int64_t make_review(int count, bool with_passage = true) {
    // Writes straight to the store, so the questions start without commentary and no provider call
    // is made.
    NewReview review;
    review.title = "期中考试讲评";
    if (with_passage) review.passages.push_back({"Passage A", kPassage, nullptr});
    for (int i = 1; i <= count; ++i) {
      NewQuestion q;
      // Index 0 is the passage pushed above. Left unset, the question stands alone and no passage
      // call is added, which keeps call and token counts equal to the number of question calls.
      if (with_passage) q.passage_index = 0;
      q.type = "reading";
      q.number_label = std::to_string(i);
      q.ordinal = i;
      q.stem = "Why was Tom walking slowly?";
      q.options = json::array({{{"label", "A"}, {"text", "Snow had fallen."}},
                               {{"label", "B"}, {"text", "He was ill."}},
                               {{"label", "C"}, {"text", "He was late."}}});
      // Every question is keyed A with options A to C. Tests use this to send an answer that is
      // another option (C) or no option at all (E).
      q.answer = "A";
      review.questions.push_back(q);
    }
    return store().create_review(store().user_by_email("teacher@school.test")->id, review, clock->now_ms());
  }

  json review_of(std::int64_t id) { return call("GET", "/api/reviews/" + std::to_string(id), teacher).body["review"]; }

  static bool analysed(const json& question) {
    // The member may be missing, null or a string. value() supplies its default only when the
    // member is missing, so the type check is what handles null.
    json at = question.value("analyzedAt", json());
    return at.is_string() && !at.get<std::string>().empty();
  }

  static int analysed_count(const json& review) {
    int n = 0;
    for (const auto& q : review["questions"]) n += analysed(q) ? 1 : 0;
    return n;
  }

  FakeProvider fake;
  std::string teacher, other_teacher, admin;
};

TEST_F(AiApi, EachPressMovesOnThroughThePaper) {
  std::int64_t id = make_review(21);
  // With 21 questions and a limit of 20, the first press takes 1 to 20, the second takes 21, and
  // the third finds nothing to do.
  svc_test::Reply first = analyze(id, {{"limit", 20}, {"refresh", false}});
  ASSERT_EQ(first.status, 200) << first.body;
  EXPECT_EQ(first.body["analyzed"], 20);
  EXPECT_EQ(analysed_count(first.body["review"]), 20);
  EXPECT_FALSE(analysed(first.body["review"]["questions"][20]));

  svc_test::Reply second = analyze(id, {{"limit", 20}, {"refresh", false}});
  EXPECT_EQ(second.body["analyzed"], 1);
  EXPECT_EQ(analysed_count(second.body["review"]), 21);

  std::size_t calls_before = fake.call_count();
  svc_test::Reply third = analyze(id, {{"limit", 20}, {"refresh", false}});
  EXPECT_EQ(third.status, 200);
  EXPECT_EQ(third.body["analyzed"], 0);
  EXPECT_EQ(third.body["tokens"], 0);
  // With nothing left to analyse, the press succeeds without calling the provider, so it costs no
  // tokens.
  EXPECT_EQ(fake.call_count(), calls_before);

  // Regenerating takes the oldest commentary first: questions 1–20, then 21 and 1–19.
  json before = third.body["review"]["questions"];
  svc_test::Reply regen = analyze(id, {{"limit", 20}, {"refresh", true}});
  EXPECT_EQ(regen.body["analyzed"], 20);
  json after = regen.body["review"]["questions"];
  EXPECT_NE(after[0]["analyzedAt"], before[0]["analyzedAt"]);
  // Index 20 is question 21, whose commentary was the newest, so the first regeneration leaves it
  // alone.
  EXPECT_EQ(after[20]["analyzedAt"], before[20]["analyzedAt"]);
  svc_test::Reply again = analyze(id, {{"limit", 20}, {"refresh", true}});
  json last = again.body["review"]["questions"];
  EXPECT_NE(last[20]["analyzedAt"], after[20]["analyzedAt"]);
  // Question 21 is now the oldest and goes first, followed by 1 to 19. That fills the 20 places,
  // so index 19, question 20, keeps its time.
  EXPECT_EQ(last[19]["analyzedAt"], after[19]["analyzedAt"]);
}

TEST_F(AiApi, CommentaryPastTheStorageQuotaIsRefusedWith507) {
  std::int64_t id = make_review(2);
  // Another review takes the teacher past the quota of 1 MB set afterwards.
  NewReview big;
  big.title = "整本词汇表";
  big.passages.push_back({"A", std::string(1100000, 'x'), nullptr});
  store().create_review(store().user_by_email("teacher@school.test")->id, big, clock->now_ms());
  save_settings({{"storage.teacherQuotaMB", 1}});
  svc_test::Reply a = analyze(id, {{"limit", 20}, {"refresh", false}});
  EXPECT_EQ(a.status, 507) << a.text;
  EXPECT_EQ(a.error(), "存储空间已达上限（每位教师 1 MB），请删除不用的讲评后重试");
  EXPECT_EQ(analysed_count(review_of(id)), 0);
}

TEST_F(AiApi, LimitIsClampedAndBadBodiesAreRefused) {
  std::int64_t id = make_review(24);
  struct Case {
    json limit;
    int analyzed;
  } cases[] = {{1, 1}, {3.0, 3}, {1000000, 20}, {nullptr, 0}};  // the last press finds none left
  for (const auto& c : cases) {
    json body = {{"refresh", false}};
    if (!c.limit.is_null()) body["limit"] = c.limit;
    svc_test::Reply a = analyze(id, body);
    EXPECT_EQ(a.status, 200) << c.limit;
    EXPECT_EQ(a.body["analyzed"], c.analyzed) << c.limit;
    EXPECT_EQ(a.body["failed"], 0) << c.limit;
  }

  // 0 asks for nothing: no provider call, the review as it is.
  std::int64_t fresh = make_review(2);
  std::size_t calls = fake.call_count();
  svc_test::Reply none = analyze(fresh, {{"limit", 0}, {"refresh", true}});
  EXPECT_EQ(none.status, 200);
  EXPECT_EQ(none.body["analyzed"], 0);
  EXPECT_EQ(none.body["tokens"], 0);
  EXPECT_EQ(analysed_count(none.body["review"]), 0);
  EXPECT_EQ(fake.call_count(), calls);

  struct Refused {
    json limit;
    std::string error;
  } refused[] = {{-7, "limit 必须是 0 或正整数"},
                 {-1, "limit 必须是 0 或正整数"},
                 {2.5, "limit 必须是 0 或正整数"},
                 {"twenty", "limit 必须是数字"},
                 {true, "limit 必须是数字"}};
  for (const auto& r : refused) {
    svc_test::Reply a = analyze(fresh, {{"limit", r.limit}});
    EXPECT_EQ(a.status, 400) << r.limit;
    EXPECT_EQ(a.body["error"], r.error) << r.limit;
  }
  EXPECT_EQ(analyze(id, {{"refresh", "yes"}}).status, 400);
  EXPECT_EQ(fake.call_count(), calls);
}

TEST_F(AiApi, OneQuestionByIdAndRequestsThatNameNothing) {
  std::int64_t id = make_review(3);
  std::int64_t elsewhere = make_review(1);
  json questions = review_of(id)["questions"];
  // A real question id that belongs to another review of the same teacher, so only its membership
  // in this review can be what is refused.
  json foreign = review_of(elsewhere)["questions"][0]["id"];

  svc_test::Reply one = analyze(id, {{"questionIds", {questions[1]["id"]}}});
  ASSERT_EQ(one.status, 200) << one.body;
  EXPECT_EQ(one.body["analyzed"], 1);
  json got = one.body["review"]["questions"];
  EXPECT_FALSE(analysed(got[0]));
  EXPECT_TRUE(analysed(got[1]));
  EXPECT_EQ(got[1]["analysis"]["skill"], "细节理解");
  // Asked again, an analysed question is written again.
  EXPECT_EQ(analyze(id, {{"questionIds", {questions[1]["id"]}}}).body["analyzed"], 1);

  svc_test::Reply not_here = analyze(id, {{"questionIds", {foreign}}});
  EXPECT_EQ(not_here.status, 400);
  EXPECT_EQ(not_here.body["error"], "所选题目不在这份讲评中");
  // An empty list is an error, not a request for the default selection, which would spend tokens
  // on questions nobody picked.
  EXPECT_EQ(analyze(id, {{"questionIds", json::array()}}).status, 400);
  EXPECT_EQ(analyze(id, {{"questionIds", {"abc"}}}).status, 400);

  // Someone else's review and one that does not exist are refused alike.
  for (const svc_test::Reply& r : {analyze(id, {{"limit", 20}}, other_teacher), analyze(999999, {{"limit", 20}})}) {
    // Both cases give the same status and text, so an answer does not reveal whether another
    // teacher's review exists.
    EXPECT_EQ(r.status, 404);
    EXPECT_EQ(r.body["error"], "讲评不存在或无权访问");
  }
  // Still one, although question 2 was written twice and several requests were refused: the
  // refusals changed nothing.
  EXPECT_EQ(analysed_count(review_of(id)), 1);
}

TEST_F(AiApi, WritesEveryMemberAndThePassageMetaOnce) {
  std::int64_t id = make_review(2);
  // The passage call gets this same content as the question calls, and the two results are checked
  // separately below.
  fake.set_responder([](const json& request) {
    json content = sample_analysis();
    content["optionGlosses"] = {{{"label", "A"}, {"text", "Snow had fallen."}, {"meaning", "下过雪"}}};
    content["vocabulary"] = {{{"word", "a lot of"}, {"pos", "phr."}, {"meanings", {"许多"}}},
                             {{"word", "avalanche"}, {"meanings", {"雪崩"}}}};  // not in the passage
    // The quotation ends with a full stop where the passage goes on with "because he had left home
    // early". It is still kept, so matching against the passage does not need an exact copy.
    content["longSentences"] = {{{"sentence", "Although the road was covered with snow, he arrived on time."},
                                 {"analysis", "让步状语从句"},
                                 {"translation", "尽管路上都是雪，他还是准时到了。"}}};
    (void)request;
    return FakeReply::json(content);
  });
  svc_test::Reply a = analyze(id, {{"limit", 20}, {"refresh", false}});
  ASSERT_EQ(a.status, 200) << a.body;
  json q = a.body["review"]["questions"][0]["analysis"];
  EXPECT_EQ(q["answer"], "A");
  EXPECT_EQ(q["reasoning"], "原文第一段给出了依据。");
  EXPECT_EQ(q["distractors"][0]["label"], "B");
  EXPECT_EQ(q["optionGlosses"][0]["meaning"], "下过雪");
  EXPECT_EQ(q["teachingTips"][0], "先找原文依据，再比对选项。");
  // "avalanche" is dropped from the question's commentary because it does not occur in the
  // passage. The passage meta below is filtered in the same way and keeps one word.
  EXPECT_EQ(q["vocabulary"], (json{{{"word", "a lot of"}, {"pos", "phr."}, {"meanings", {"许多"}}}}));
  EXPECT_EQ(q["longSentences"][0]["translation"], "尽管路上都是雪，他还是准时到了。");
  json meta = a.body["review"]["passages"][0]["meta"];
  EXPECT_EQ(meta["vocabulary"][0]["word"], "a lot of");
  EXPECT_EQ(meta["vocabulary"].size(), 1u);
  EXPECT_EQ(meta["longSentences"].size(), 1u);
  EXPECT_EQ(fake.call_count(), 3u);  // two questions and one passage

  // Another question of the passage later: its meta is there already.
  analyze(id, {{"questionIds", {a.body["review"]["questions"][1]["id"]}}});
  // One more call, for the question alone: 3 + 1 = 4. Asking for the passage again would make it
  // 5.
  EXPECT_EQ(fake.call_count(), 4u);
}

TEST_F(AiApi, UsageRowsMakeTheAdminFigures) {
  std::int64_t id = make_review(2);
  fake.set_responder([](const json&) {
    FakeReply reply = FakeReply::json(sample_analysis());
    reply.prompt_tokens = 300;
    reply.completion_tokens = 200;
    return reply;
  });
  svc_test::Reply a = analyze(id, {{"limit", 20}});
  ASSERT_EQ(a.status, 200);
  EXPECT_EQ(a.body["tokens"], 1500);  // 2 questions + 1 passage, 500 each

  FakeReply no_usage = FakeReply::json({{"ok", true}});
  no_usage.send_usage = false;
  fake.push(no_usage);
  svc_test::Reply test = call("POST", "/api/admin/settings/test-provider", admin, {{"provider", "deepseek"}});
  ASSERT_EQ(test.status, 200) << test.body;

  fake.push(FakeReply::error(500, {{"error", {{"message", "internal"}}}}));
  fake.push(FakeReply::error(500, {{"error", {{"message", "internal"}}}}));
  std::int64_t single = make_review(1, false);
  EXPECT_EQ(analyze(single, {{"limit", 20}}).status, 502);

  svc_test::Reply overview = call("GET", "/api/admin/overview", admin);
  EXPECT_EQ(overview.body["tokens"]["today"], 1500);
  EXPECT_EQ(overview.body["tokens"]["total"], 1500);
  EXPECT_EQ(overview.body["analyzed"], 2);

  svc_test::Reply usage = call("GET", "/api/admin/usage?days=14", admin);
  ASSERT_EQ(usage.status, 200);
  EXPECT_EQ(usage.body["daily"].size(), 14u);
  EXPECT_EQ(usage.body["daily"][13]["total"], 1500);
  EXPECT_EQ(usage.body["byModel"], (json{{{"provider", "deepseek"},
                                          {"model", "deepseek-v4-flash"},
                                          {"total", 1500},
                                          {"cacheHit", 0},
                                          {"reasoning", 0}}}));
  json purposes = usage.body["byPurpose"];
  EXPECT_EQ(purposes[0], (json{{"purpose", "analyze"}, {"total", 1000}}));
  EXPECT_EQ(purposes[1], (json{{"purpose", "meta"}, {"total", 500}}));
  EXPECT_EQ(purposes[2], (json{{"purpose", "test"}, {"total", 0}}));
  EXPECT_EQ(usage.body["topUsers"][0]["email"], "teacher@school.test");
  ASSERT_EQ(usage.body["recentErrors"].size(), 1u);
  EXPECT_EQ(usage.body["recentErrors"][0]["error"], "DeepSeek 服务器内部错误（500），请稍后再试");
}

TEST_F(AiApi, CacheHitsAndReasoningTokensReachTheFiguresPerModel) {
  std::int64_t id = make_review(1, false);
  FakeReply deepseek = FakeReply::json(sample_analysis());  // DeepSeek names cache hits at the top level
  deepseek.usage_extra = {{"prompt_cache_hit_tokens", 64},
                          {"prompt_cache_miss_tokens", 36},
                          {"completion_tokens_details", {{"reasoning_tokens", 20}}}};
  fake.push(deepseek);
  ASSERT_EQ(analyze(id, {{"limit", 20}}).status, 200);

  save_settings({{"llm.defaultProvider", "glm"}, {"glmKey", "glm-key-abcdef"}});
  FakeReply glm = FakeReply::json(sample_analysis());  // OpenAI-style details
  glm.usage_extra = {{"prompt_tokens_details", {{"cached_tokens", 30}}},
                     {"completion_tokens_details", {{"reasoning_tokens", 5}}}};
  fake.push(glm);
  ASSERT_EQ(analyze(id, {{"limit", 20}, {"refresh", true}}).status, 200);

  json models = call("GET", "/api/admin/usage?days=1", admin).body["byModel"];
  EXPECT_EQ(
      models,
      (json{
          {{"provider", "deepseek"},
           {"model", "deepseek-v4-flash"},
           {"total", 150},
           {"cacheHit", 64},
           {"reasoning", 20}},
          {{"provider", "glm"}, {"model", "glm-4-flash-250414"}, {"total", 150}, {"cacheHit", 30}, {"reasoning", 5}}}));
}

TEST_F(AiApi, OutputThatIsNotJsonIsAskedForOnceMore) {
  std::int64_t id = make_review(1, false);
  // Only the first reply is prose. The second request finds the queue empty and gets the fake's
  // default answer, which is valid.
  FakeReply prose;
  prose.content = "好的，这道题选 A。";
  fake.push(prose);
  svc_test::Reply a = analyze(id, {{"limit", 20}});
  ASSERT_EQ(a.status, 200) << a.body;
  EXPECT_EQ(a.body["analyzed"], 1);
  EXPECT_EQ(fake.call_count(), 2u);
  // The rejected answer was still paid for, so it is counted: 150 + 150 = 300.
  EXPECT_EQ(a.body["tokens"], 300);  // both calls count

  FakeReply blank;
  blank.content = "";
  // Two blank replies use up both tries. The call count of 4 shows that no third request is made.
  fake.push(blank);
  fake.push(blank);
  svc_test::Reply twice = analyze(id, {{"questionIds", {a.body["review"]["questions"][0]["id"]}}});
  EXPECT_EQ(twice.status, 502);
  EXPECT_EQ(twice.body["error"], "DeepSeek 返回了空内容");
  EXPECT_EQ(fake.call_count(), 4u);
  svc_test::Reply usage = call("GET", "/api/admin/usage?days=1", admin);
  // One row for the prose and two for the blanks. The prose is listed although that press ended in
  // success, because rows are kept per call and not per press.
  EXPECT_EQ(usage.body["recentErrors"].size(), 3u);
}

TEST_F(AiApi, ProviderFailuresAnswer502WithTheReasonAndChangeNothing) {
  struct Case {
    FakeReply reply;
    std::string error;
  } cases[] = {
      {FakeReply::error(500, {{"error", {{"message", "Internal"}}}}), "DeepSeek 服务器内部错误（500），请稍后再试"},
      {FakeReply::error(401, {{"error", {{"message", "Authentication Fails"}}}}),
       "DeepSeek API Key 无效或已失效（401），请管理员在「管理后台 → 模型设置」中检查密钥"},
      {[] {
         FakeReply slow = FakeReply::json(sample_analysis());
         // Well past the 1500 ms limit set in SetUp. The message rounds that limit up to 2
         // seconds.
         slow.latency_ms = 4000;
         return slow;
       }(),
       "DeepSeek 响应超时（2 秒内没有答复），请稍后再试"},
      {FakeReply::html(200), "DeepSeek 返回了网页而不是接口数据（HTTP 200），请检查接口地址或代理设置"},
      {FakeReply::json({{"answer", "A"}, {"reasoning", std::string(1024 * 1024, 'x')}}),
       "模型返回的内容过长（超过 512 KB），已丢弃"},
      {FakeReply::json({{"answer", 1}, {"skill", {"x"}}, {"reasoning", nullptr}, {"sourceStart", 12}}),
       "模型返回的讲评缺少答案、考点和讲解"},
  };
  // One review serves all cases. Every failure must leave its question without commentary, or the
  // next press would find nothing to analyse and answer 200. The 1 MiB case stays below the
  // client's 4 MB limit, so it is the smaller 512 KB limit on commentary that refuses it.
  std::int64_t id = make_review(1, false);
  for (const auto& c : cases) {
    // A responder repeats the same reply for every call, because unusable output is asked for a
    // second time while a 500 is not. Pushed replies would need a different number for each case.
    fake.set_responder([reply = c.reply](const json&) { return reply; });
    svc_test::Reply a = analyze(id, {{"limit", 20}});
    EXPECT_EQ(a.status, 502) << c.error;
    EXPECT_EQ(a.body["error"], c.error);
  }
  EXPECT_EQ(analysed_count(review_of(id)), 0);
}

TEST_F(AiApi, WithoutAKeyNothingIsCalledAndTheMessageSaysWhoCanSetIt) {
  // SetUp stored a DeepSeek key only, so choosing GLM leaves the default provider without one.
  save_settings({{"llm.defaultProvider", "glm"}});
  std::int64_t id = make_review(2);
  svc_test::Reply a = analyze(id, {{"limit", 20}});
  // 503 marks a service that is not configured; 502 is used when a provider was called and failed.
  EXPECT_EQ(a.status, 503);
  EXPECT_EQ(a.body["error"], "尚未配置 GLM 的 API Key，请管理员在「管理后台 → 模型设置」中填写后再试");
  svc_test::Reply test = call("POST", "/api/admin/settings/test-provider", admin, {{"provider", "glm"}});
  EXPECT_EQ(test.status, 503);
  EXPECT_EQ(test.body["error"], a.body["error"]);
  EXPECT_EQ(fake.call_count(), 0u);
}

TEST_F(AiApi, PartialFailureCountsOnlyTheSuccesses) {
  std::int64_t id = make_review(3, false);
  fake.set_responder([](const json& request) {
    // The questions are asked in parallel, so their order of arrival is not fixed. The reply is
    // picked by question number to make sure that it is question 2 that fails.
    if (question_number(request) == "2") return FakeReply::error(500, {{"error", {{"message", "boom"}}}});
    return FakeReply::json(sample_analysis());
  });
  svc_test::Reply a = analyze(id, {{"limit", 20}});
  ASSERT_EQ(a.status, 200) << a.body;
  EXPECT_EQ(a.body["analyzed"], 2);
  EXPECT_EQ(a.body["failed"], 1);
  EXPECT_EQ(a.body["failure"], "DeepSeek 服务器内部错误（500），请稍后再试");
  // Two answers of 150 tokens each; the failed call adds none.
  EXPECT_EQ(a.body["tokens"], 300);
  json questions = a.body["review"]["questions"];
  EXPECT_TRUE(analysed(questions[0]));
  EXPECT_FALSE(analysed(questions[1]));
  EXPECT_TRUE(questions[1].value("analysis", json()).is_null());
  EXPECT_TRUE(analysed(questions[2]));
}

TEST_F(AiApi, TheKeyIsShownEvenWhenTheModelInsistsOnAnotherOption) {
  std::int64_t id = make_review(1);  // key A
  json wrong = sample_analysis();
  wrong["answer"] = "C";
  wrong["reasoning"] = "原文说他迟到了，故选 C。";
  wrong["distractors"] = {{{"label", "A"}, {"why", "下雪不是原因。"}}, {{"label", "B"}, {"why", "没有生病。"}}};
  wrong["teachingTips"] = {"强调 C 的依据。"};
  wrong["longSentences"] = {{{"sentence", "Tom  walked to school\nevery day."}},                // spacing differs: kept
                            {{"sentence", "Tom was always late because he hated the snow."}}};  // invented: dropped
  struct Case {
    FakeReply second;
    json reasoning;
    bool distractor_b;
  } cases[] = {
      {FakeReply::json(sample_analysis()), "原文第一段给出了依据。", true},      // asked again, it argues for the key
      {FakeReply::json(wrong), "AI 与试卷答案不一致，已按试卷答案显示", false},  // still C: the key with the note
      {FakeReply::error(500, {{"error", {{"message", "boom"}}}}), "AI 与试卷答案不一致，已按试卷答案显示", false},
  };
  for (const auto& c : cases) {
    auto asked = std::make_shared<std::atomic<int>>(0);
    fake.set_responder([&, asked](const json& request) {
      if (question_number(request).empty())
        return FakeReply::json({{"vocabulary", {{{"word", "snow"}}}}});  // passage meta
      return ++*asked == 1 ? FakeReply::json(wrong) : c.second;
    });
    std::size_t before = fake.call_count();
    svc_test::Reply a = analyze(id, {{"limit", 20}, {"refresh", true}});
    ASSERT_EQ(a.status, 200) << a.body;
    EXPECT_EQ(a.body["analyzed"], 1);
    EXPECT_EQ(a.body["failed"], 0);
    json got = a.body["review"]["questions"][0]["analysis"];
    EXPECT_EQ(got["answer"], "A");
    EXPECT_EQ(got["reasoning"], c.reasoning);
    EXPECT_EQ(got.dump().find("故选 C"), std::string::npos);
    EXPECT_FALSE(got.contains("teachingTips") && got["teachingTips"][0] == "强调 C 的依据。");
    for (const auto& d : got.value("distractors", json::array())) EXPECT_NE(d["label"], "A");
    EXPECT_EQ(got.contains("distractors"), c.distractor_b);
    // The second question names the key as binding and says what the first answer was.
    std::vector<std::string> users;
    for (const auto& call : fake.calls()) users.push_back(call.body["messages"][1]["content"]);
    std::string retry;
    for (std::size_t i = before; i < users.size(); ++i)
      if (users[i].find("你上一次给出的答案是 C") != std::string::npos) retry = users[i];
    EXPECT_NE(retry.find("试卷答案：A（以此为准）"), std::string::npos);
    EXPECT_NE(retry.find("请按 A 重新写这道题的讲评"), std::string::npos);
  }
  json last = review_of(id)["questions"][0]["analysis"];
  EXPECT_EQ(last["longSentences"], (json{{{"sentence", "Tom walked to school every day."}}}));
}

TEST_F(AiApi, BadModelOutputIsDroppedAndCountedNeverShown) {
  std::int64_t id = make_review(5, false);  // five questions keyed A, options A–C
  json no_option = sample_analysis();
  no_option["answer"] = "E";
  no_option["reasoning"] = "第一段。";
  json long_sentence = sample_analysis();
  long_sentence["longSentences"] = {{{"sentence", std::string(10000, 'w')}}};
  long_sentence["reasoning"] = std::string(5000, 'r');  // over the length a card shows: dropped, the skill stays
  fake.set_responder([&](const json& request) {
    const std::string n = question_number(request);
    if (n == "1") {
      FakeReply prose;
      prose.content = "这道题的答案是 B，因为原文第二段说得很清楚。";
      return prose;
    }
    if (n == "2")
      return FakeReply::json({{"answer", 3},
                              {"skill", {"x"}},
                              {"reasoning", {{"a", 1}}},
                              {"distractors", "B"},
                              {"vocabulary", 7},
                              {"longSentences", {1, 2}},
                              {"teachingTips", {{"x", 1}}}});
    if (n == "3") return FakeReply::json(no_option);
    if (n == "4") return FakeReply::json({{"answer", "A"}, {"reasoning", std::string(1024 * 1024, 'x')}});
    return FakeReply::json(long_sentence);
  });
  svc_test::Reply a = analyze(id, {{"limit", 20}});
  ASSERT_EQ(a.status, 200) << a.body;
  EXPECT_EQ(a.body["analyzed"], 2);
  EXPECT_EQ(a.body["failed"], 3);
  EXPECT_EQ(a.body["failure"], "模型返回的内容不是有效的 JSON");  // the first failed question's reason
  json questions = a.body["review"]["questions"];
  for (int i : {0, 1, 3}) {
    EXPECT_FALSE(analysed(questions[i])) << i;
    EXPECT_TRUE(questions[i].value("analysis", json()).is_null()) << i;
  }
  EXPECT_EQ(questions[2]["analysis"]["answer"], "A");  // "E" is no option: the key stands
  json fifth = questions[4]["analysis"];
  EXPECT_EQ(fifth["answer"], "A");
  EXPECT_EQ(fifth["skill"], "细节理解");
  EXPECT_FALSE(fifth.contains("reasoning"));
  EXPECT_FALSE(fifth.contains("longSentences"));
  EXPECT_EQ(fake.call_count(), 8u);  // questions 1, 2 and 4 were asked twice
}

// One job from its call to its write, as each question of a run goes: the answer is checked, asked
// for once more (with the check's note when it gave one), and an answer that needed the note is
// stored as its fallback when the second call brings nothing better.
TEST_F(AiApi, OneJobIsAskedOnceMoreAndKeepsItsFallback) {
  ai::ChatClient client{std::chrono::seconds(5),
                        ai::RetryPolicy{1, std::chrono::milliseconds(1), std::chrono::milliseconds(1)}};
  ai::Analyzer analyzer(store(), *clock, client, 4, VELMORA_PROMPTS_DIR);
  const ai::ProviderSettings provider{"deepseek", "DeepSeek", fake.url(), "deepseek-v4-flash", "sk-test"};
  auto not_json = [] {
    FakeReply r = FakeReply::json({});
    r.content = "这不是 JSON";
    return r;
  };
  const std::string server_error = "DeepSeek 服务器内部错误（500），请稍后再试";
  struct Case {
    const char* what;
    std::vector<FakeReply> replies;
    bool written;
    std::string failure;              // when not written
    json stored;                      // null: nothing was stored
    std::vector<std::string> errors;  // per call, as recorded
  };
  for (const Case& c : std::vector<Case>{
           {"a good answer", {FakeReply::json({{"good", 1}})}, true, "", {{"good", 1}}, {""}},
           {"no JSON, then a good answer",
            {not_json(), FakeReply::json({{"good", 2}})},
            true,
            "",
            {{"good", 2}},
            {"模型返回的内容不是有效的 JSON", ""}},
           {"the note needed twice: the fallback",
            {FakeReply::json({{"note", 1}}), FakeReply::json({{"note", 1}})},
            true,
            "",
            {{"fallback", 1}},
            {"与答案不一致", "与答案不一致"}},
           {"the note needed, then a failed call: the fallback",
            {FakeReply::json({{"note", 1}}), FakeReply::error(500, {{"error", {{"message", "Internal"}}}})},
            true,
            "",
            {{"fallback", 1}},
            {"与答案不一致", server_error}},
           {"refused by the store: not asked again",
            {FakeReply::json({{"good", 1}, {"edited", true}})},
            false,
            "老师已改写这道题的讲评，AI 讲评未覆盖",
            nullptr,
            {""}},
           {"two unusable answers",
            {FakeReply::json({{"x", 1}}), FakeReply::json({{"x", 2}})},
            false,
            "缺少内容",
            nullptr,
            {"缺少内容", "缺少内容"}},
           {"a failed call is not asked again",
            {FakeReply::error(500, {{"error", {{"message", "Internal"}}}})},
            false,
            server_error,
            nullptr,
            {server_error}},
       }) {
    std::size_t before = fake.call_count();
    for (const FakeReply& r : c.replies) fake.push(r);
    json stored;
    ai::Job job;
    job.purpose = "analyze";
    job.request = {"只输出 json", "第 1 题", 256, 0.3};
    job.check = [](const json& parsed) {
      ai::Checked checked;
      if (parsed.contains("good"))
        checked.cleaned = parsed;
      else if (parsed.contains("note")) {
        checked.error = "与答案不一致";
        checked.retry_note = "请按答案 A 重写";
        checked.fallback = json{{"fallback", 1}};
      } else {
        checked.error = "缺少内容";
      }
      return checked;
    };
    job.store = [&](const json& cleaned) {
      if (cleaned.contains("edited")) return AnalysisWrite::Edited;
      stored = cleaned;
      return AnalysisWrite::Written;
    };
    std::vector<std::string> errors;
    ai::JobOutcome out =
        analyzer.answer_job(job, provider, ai::SteadyClock::now() + std::chrono::seconds(30),
                            [&](const ai::CallOutcome&, const std::string& e) { errors.push_back(e); });
    EXPECT_EQ(out.written, c.written) << c.what;
    if (!c.written) {  // the reason matters only for what was not stored
      EXPECT_EQ(out.failure, c.failure) << c.what;
    }
    EXPECT_EQ(stored, c.stored) << c.what;
    EXPECT_EQ(errors, c.errors) << c.what;
    auto calls = fake.calls();
    ASSERT_EQ(calls.size() - before, c.replies.size()) << c.what;
    if (c.replies.size() == 2) {
      std::string second = calls.back().body["messages"][1]["content"];
      bool noted = second.find("请按答案 A 重写") != std::string::npos;
      EXPECT_EQ(noted, c.errors[0] == "与答案不一致")
          << c.what << ": the note goes with the second call only when asked for";
    }
  }
}

TEST_F(AiApi, TwoOverlappingAnalysesOfOneReviewBothLand) {
  std::int64_t id = make_review(4, false);
  // The first request's three calls are held until the second request, for question 4, has
  // answered: the first one's answer then lands last.
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  fake.set_responder([released](const json& request) {
    json content = sample_analysis();
    std::string number = question_number(request);
    content["reasoning"] = "第 " + number + " 题的讲评";
    if (number != "4") released.wait();
    return FakeReply::json(content);
  });
  json q4 = review_of(id)["questions"][3]["id"];
  auto all = std::async(std::launch::async, [&] { return analyze(id, {{"limit", 3}, {"refresh", false}}); });
  EXPECT_TRUE(svc_test::eventually([&] { return fake.call_count() >= 3; }));
  svc_test::Reply one = analyze(id, {{"questionIds", {q4}}});
  release.set_value();
  svc_test::Reply slow = all.get();
  ASSERT_EQ(one.status, 200);
  ASSERT_EQ(slow.status, 200);
  EXPECT_EQ(slow.body["analyzed"], 3);
  // The answer that arrives last holds the other request's work too.
  json questions = slow.body["review"]["questions"];
  for (int i = 0; i < 4; ++i)
    EXPECT_EQ(questions[i]["analysis"]["reasoning"], "第 " + std::to_string(i + 1) + " 题的讲评");
  EXPECT_EQ(review_of(id)["questions"], questions);
}

TEST_F(AiApi, CommentaryTheTeacherSavesDuringACallIsKept) {
  std::int64_t id = make_review(2, false);
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  fake.set_responder([released](const json&) {
    released.wait();
    return FakeReply::json(sample_analysis());
  });
  auto running = std::async(std::launch::async, [&] { return analyze(id, {{"limit", 2}, {"refresh", false}}); });
  EXPECT_TRUE(svc_test::eventually([&] { return fake.call_count() >= 2; }));
  json q1 = review_of(id)["questions"][0]["id"];
  const std::string path = "/api/reviews/" + std::to_string(id) + "/questions/" + q1.dump() + "/analysis";
  svc_test::Reply saved =
      call("PATCH", path, teacher, {{"analysis", {{"answer", "A"}, {"reasoning", "老师自己的讲评"}}}});
  ASSERT_EQ(saved.status, 200) << saved.text;
  release.set_value();
  svc_test::Reply done = running.get();
  ASSERT_EQ(done.status, 200) << done.text;
  EXPECT_EQ(done.body["analyzed"], 1);
  EXPECT_EQ(done.body["failed"], 1);
  EXPECT_EQ(done.body["failure"], "老师已改写这道题的讲评，AI 讲评未覆盖");
  json questions = review_of(id)["questions"];
  EXPECT_EQ(questions[0]["analysis"]["reasoning"], "老师自己的讲评");
  EXPECT_TRUE(questions[0]["editedAt"].is_string());
  EXPECT_EQ(questions[1]["analysis"]["skill"], sample_analysis()["skill"]);
}

TEST_F(AiApi, AReadingSpanMovesToTheSentenceTheCommentaryLocatesUnlessTheTeacherSetIt) {
  std::int64_t id = make_review(3);
  json qs = review_of(id)["questions"];
  const std::string q = "/api/reviews/" + std::to_string(id) + "/questions/";
  // Question 3's span is the teacher's own: the first sentence.
  ASSERT_EQ(call("PATCH", q + qs[2]["id"].dump(), teacher, {{"sourceStart", 0}, {"sourceEnd", 31}}).status, 200);
  fake.set_responder([](const json& request) {
    json a = sample_analysis();
    std::string n = question_number(request);
    // 1 quotes a sentence of the passage, 2 one that is not in it.
    a["reasoning"] = n == "2"
                         ? "【定位】第一段 “Tom took the bus because of the snow.”【比对】…"
                         : "【定位】第一段 “One morning a lot of snow had fallen, so he was walking slowly.”【比对】…";
    return FakeReply::json(a);
  });
  ASSERT_EQ(analyze(id, {{"limit", 3}, {"refresh", false}}).status, 200);
  json after = review_of(id)["questions"];
  const std::string quote = "One morning a lot of snow had fallen, so he was walking slowly.";
  std::int64_t start = static_cast<std::int64_t>(kPassage.find(quote));
  EXPECT_EQ(after[0]["sourceStart"], start);
  EXPECT_EQ(after[0]["sourceEnd"], start + static_cast<std::int64_t>(quote.size()));
  EXPECT_EQ(after[1]["sourceStart"], qs[1]["sourceStart"]);
  EXPECT_EQ(after[1]["sourceEnd"], qs[1]["sourceEnd"]);
  EXPECT_EQ(after[2]["sourceStart"], 0);
  EXPECT_EQ(after[2]["sourceEnd"], 31);
  EXPECT_EQ(after[2]["spanByHand"], true);
  EXPECT_FALSE(after[0].contains("spanByHand"));
}

TEST_F(AiApi, QuestionsOfOneRequestAreAskedInParallel) {
  std::int64_t id = make_review(20);
  fake.set_responder([](const json&) {
    FakeReply reply = FakeReply::json(sample_analysis());
    // Long enough for all the calls to overlap, so the peak shows how many were sent together.
    reply.latency_ms = 400;
    return reply;
  });
  svc_test::Reply a = analyze(id, {{"limit", 20}});
  ASSERT_EQ(a.status, 200);
  EXPECT_EQ(a.body["analyzed"], 20);
  // 21 calls are expected. The lower bound leaves room for some that start late on a busy machine,
  // while calls made one by one would peak at 1.
  EXPECT_GE(fake.peak_in_flight(), 15);  // 20 questions and 1 passage, one wave
  EXPECT_LE(fake.peak_in_flight(), 24);
}

TEST_F(AiApi, ProviderTestUsesTheStoredSettings) {
  FakeReply reply = FakeReply::json({{"ok", true}});
  reply.latency_ms = 30;
  fake.push(reply);
  svc_test::Reply ok = call("POST", "/api/admin/settings/test-provider", admin, {{"provider", "deepseek"}});
  ASSERT_EQ(ok.status, 200) << ok.body;
  EXPECT_EQ(ok.body["model"], "deepseek-v4-flash");
  // The reply is held for 30 ms, so a smaller figure would mean that the time reported does not
  // cover the whole call.
  EXPECT_GE(ok.body["latencyMs"].get<int>(), 30);
  EXPECT_EQ(fake.calls().back().authorization, "Bearer sk-good-key-123456");  // trimmed on save

  // Stores another model and a key with white space around it. No reply is pushed for the next
  // test call, so the fake's default answer serves it.
  save_settings({{"llm.glm.model", "glm-4.6v-flash"}, {"glmKey", "\nglm-key-abcdef\t"}});
  svc_test::Reply glm = call("POST", "/api/admin/settings/test-provider", admin, {{"provider", "glm"}});
  ASSERT_EQ(glm.status, 200) << glm.body;
  EXPECT_EQ(glm.body["model"], "glm-4.6v-flash");
  EXPECT_EQ(fake.calls().back().path, "/v1/glm/chat/completions");
  // The stored model has to reach the request itself, not just the answer shown to the admin.
  EXPECT_EQ(fake.calls().back().body["model"], "glm-4.6v-flash");

  // Code 1113 is final, so this single pushed reply is enough. On a retry the fake's default
  // answer would turn the result into a success.
  fake.push(FakeReply::error(429, {{"error", {{"code", "1113"}, {"message", "余额不足或无可用资源包,请充值。"}}}}));
  svc_test::Reply broke = call("POST", "/api/admin/settings/test-provider", admin, {{"provider", "glm"}});
  EXPECT_EQ(broke.status, 502);
  EXPECT_EQ(broke.body["error"], "GLM 账户已欠费或余额不足（1113），请充值后再试");

  // The two refusals differ: a teacher may not use the endpoint at all (403), while an admin who
  // names an unknown provider has sent a bad request (400).
  EXPECT_EQ(call("POST", "/api/admin/settings/test-provider", teacher, {{"provider", "glm"}}).status, 403);
  EXPECT_EQ(call("POST", "/api/admin/settings/test-provider", admin, {{"provider", "openai"}}).status, 400);
}

TEST_F(AiApi, ASchoolsOwnModelIsCalledWhereTheAdministratorSays) {
  const std::string url = fake.url() + "/school";
  // It has no defaults: choosing it needs both where and which.
  struct Case {
    json body;
    std::string error;
  } refused[] = {
      {{{"llm.defaultProvider", "custom"}}, "选择自定义模型时必须填写接口地址"},
      {{{"llm.defaultProvider", "custom"}, {"llm.custom.baseUrl", url}}, "选择自定义模型时必须填写模型名"},
      {{{"llm.defaultProvider", "custom"}, {"llm.custom.baseUrl", ""}, {"llm.custom.model", "qwen2.5:7b"}},
       "选择自定义模型时必须填写接口地址"},
  };
  for (const auto& c : refused) {
    svc_test::Reply r = call("PUT", "/api/admin/settings", admin, c.body);
    EXPECT_EQ(r.status, 400) << c.body;
    EXPECT_EQ(r.error(), c.error);
  }
  svc_test::Reply unset = call("POST", "/api/admin/settings/test-provider", admin, {{"provider", "custom"}});
  EXPECT_EQ(unset.status, 503);
  EXPECT_EQ(unset.error(), "尚未配置 自定义模型 的接口地址，请管理员在「管理后台 → 模型设置」中填写后再试");
  save_settings({{"llm.custom.baseUrl", url}});
  EXPECT_EQ(call("POST", "/api/admin/settings/test-provider", admin, {{"provider", "custom"}}).error(),
            "尚未配置 自定义模型 的模型名，请管理员在「管理后台 → 模型设置」中填写后再试");
  EXPECT_EQ(fake.call_count(), 0u);

  save_settings({{"llm.custom.model", "qwen2.5:7b"}, {"llm.defaultProvider", "custom"}});
  std::int64_t id = make_review(1, false);
  svc_test::Reply a = analyze(id, {{"limit", 20}});
  ASSERT_EQ(a.status, 200) << a.body;
  EXPECT_EQ(a.body["analyzed"], 1);
  ASSERT_EQ(fake.call_count(), 1u);
  FakeCall sent = fake.calls().back();
  EXPECT_EQ(sent.path, "/v1/school/chat/completions");
  EXPECT_FALSE(sent.has_authorization);  // no key stored: none sent, not even an empty one
  EXPECT_EQ(sent.body["model"], "qwen2.5:7b");

  svc_test::Reply test = call("POST", "/api/admin/settings/test-provider", admin, {{"provider", "custom"}});
  ASSERT_EQ(test.status, 200) << test.body;
  EXPECT_EQ(test.body["model"], "qwen2.5:7b");
  fake.push(FakeReply::error(500, {{"error", {{"message", "CUDA out of memory"}}}}));
  svc_test::Reply broke = call("POST", "/api/admin/settings/test-provider", admin, {{"provider", "custom"}});
  EXPECT_EQ(broke.status, 502);
  EXPECT_EQ(broke.error(), "自定义模型 服务器内部错误（500），请稍后再试");

  json usage = call("GET", "/api/admin/usage?days=1", admin).body;
  EXPECT_EQ(
      usage["byModel"],
      (json{{{"provider", "custom"}, {"model", "qwen2.5:7b"}, {"total", 300}, {"cacheHit", 0}, {"reasoning", 0}}}));
  ASSERT_EQ(usage["recentErrors"].size(), 1u);
  EXPECT_EQ(usage["recentErrors"][0]["provider"], "custom");

  save_settings({{"llm.custom.baseUrl", "http://127.0.0.1:1/v1"}});
  EXPECT_EQ(analyze(id, {{"limit", 20}, {"refresh", true}}).error(),
            "无法连接 自定义模型 服务，请检查服务器网络、代理或接口地址");
}

TEST_F(AiApi, ASchoolServersKeyIsSentButNeverShownStoredOrLogged) {
  const std::string key = "school-key-0123456789";
  ::testing::internal::CaptureStderr();
  save_settings({{"llm.custom.baseUrl", fake.url()},
                 {"llm.custom.model", "qwen2.5:7b"},
                 {"llm.defaultProvider", "custom"},
                 {"customKey", " " + key + "\n"}});
  fake.push(FakeReply::error(403, {{"error", {{"message", "key " + key + " may not use this model"}}}}));
  svc_test::Reply refused = call("POST", "/api/admin/settings/test-provider", admin, {{"provider", "custom"}});
  EXPECT_EQ(refused.status, 502);
  EXPECT_EQ(refused.error(), "自定义模型 拒绝了访问（403）：key •••• may not use this model");
  ASSERT_EQ(call("POST", "/api/admin/settings/test-provider", admin, {{"provider", "custom"}}).status, 200);
  EXPECT_EQ(fake.calls().back().authorization, "Bearer " + key);
  // Bad settings beside it are refused and do not take the key with them.
  EXPECT_EQ(call("PUT", "/api/admin/settings", admin,
                 {{"llm.custom.baseUrl", "http://u:p@10.0.0.2/v1"}, {"customKey", "other-key-0000000000"}})
                .status,
            400);
  EXPECT_EQ(store().secret("customKey"), key);

  svc_test::Reply settings = call("GET", "/api/admin/settings", admin);
  EXPECT_EQ(settings.body["secrets"]["customKey"], "sch••••6789");
  EXPECT_EQ(settings.body["settings"]["llm.custom.baseUrl"], fake.url());
  std::string logged = ::testing::internal::GetCapturedStderr();
  for (const std::string& seen :
       {settings.body.dump(), call("GET", "/api/admin/usage?days=1", admin).body.dump(), database_text(), logged}) {
    EXPECT_EQ(seen.find(key), std::string::npos) << seen.substr(0, 400);
  }
}

TEST_F(AiApi, AFortyFiveQuestionPaperIsFinishedByThreeStepsOfTwenty) {
  std::int64_t id = make_review(45);
  std::vector<int> steps;
  for (int i = 0; i < 5; ++i) {
    svc_test::Reply step = analyze(id, {{"limit", 20}, {"refresh", false}});
    ASSERT_EQ(step.status, 200) << step.body;
    steps.push_back(step.body["analyzed"]);
    if (steps.back() == 0) break;
  }
  EXPECT_EQ(steps, (std::vector<int>{20, 20, 5, 0}));
  EXPECT_EQ(analysed_count(review_of(id)), 45);
  // 45 question calls and one for the passage, never more at once than one request holds.
  EXPECT_EQ(fake.call_count(), 46u);
  EXPECT_LE(fake.peak_in_flight(), 21);
}

// Question 2 analysed for key A, then corrected, in the teacher's order of work.
class StaleKey : public AiApi {
 protected:
  void SetUp() override {
    AiApi::SetUp();
    id = make_review(3);
    ASSERT_EQ(analyze(id, {{"limit", 20}, {"refresh", false}}).body["analyzed"], 3);
    questions = review_of(id)["questions"];
    // The rewrites argue for the corrected key, as the model would.
    fake.set_responder([](const json&) {
      json a = sample_analysis();
      a["answer"] = "B";
      a["distractors"] = json::array({{{"label", "A"}, {"why", "与原文不符。"}}});
      return FakeReply::json(a);
    });
  }
  svc_test::Reply patch(int i, const std::string& tail, const json& body) {
    return call("PATCH", "/api/reviews/" + std::to_string(id) + "/questions/" + questions[i]["id"].dump() + tail,
                teacher, body);
  }
  std::int64_t id = 0;
  json questions;
};

TEST_F(StaleKey, ACorrectedKeyMarksTheCommentaryUntilItIsRewritten) {
  const json before = questions[1];
  // Each correction in turn: the mark names the key first written for, and goes when the key comes back.
  struct Step {
    std::string key;
    json written_for;
  } steps[] = {{"C", "A"}, {"B", "A"}, {"A", nullptr}, {"B", "A"}};
  for (const auto& s : steps) {
    svc_test::Reply r = patch(1, "", {{"answer", s.key}});
    ASSERT_EQ(r.status, 200) << r.text;
    const json q = r.body["question"];
    EXPECT_EQ(q["answer"], s.key);
    EXPECT_EQ(q["analysis"]["answer"], s.key);
    EXPECT_EQ(q["analysis"].value("writtenFor", json()), s.written_for) << s.key;
    // Nothing written is dropped and the question still counts as analysed.
    EXPECT_EQ(q["analysis"]["reasoning"], before["analysis"]["reasoning"]);
    EXPECT_EQ(q["analysis"]["distractors"], before["analysis"]["distractors"]);
    EXPECT_EQ(q["analyzedAt"], before["analyzedAt"]);
  }

  // "AI 讲评全部" takes the marked question and only it; the rewrite clears the mark.
  std::size_t calls = fake.call_count();
  svc_test::Reply step = analyze(id, {{"limit", 20}, {"refresh", false}});
  ASSERT_EQ(step.status, 200) << step.body;
  EXPECT_EQ(step.body["analyzed"], 1);
  EXPECT_EQ(fake.call_count(), calls + 1);
  EXPECT_EQ(question_number(fake.calls().back().body), "2");
  json q = step.body["review"]["questions"][1];
  EXPECT_FALSE(q["analysis"].contains("writtenFor"));
  EXPECT_EQ(q["analysis"]["answer"], "B");
  EXPECT_EQ(q["analysis"]["distractors"][0]["label"], "A");
  EXPECT_EQ(analyze(id, {{"limit", 20}, {"refresh", false}}).body["analyzed"], 0);

  // The card's "按新答案重写" is the one-question request.
  ASSERT_EQ(patch(2, "", {{"answer", "B"}}).body["question"]["analysis"]["writtenFor"], "A");
  svc_test::Reply one = analyze(id, {{"questionIds", {questions[2]["id"]}}});
  ASSERT_EQ(one.status, 200) << one.body;
  EXPECT_FALSE(one.body["review"]["questions"][2]["analysis"].contains("writtenFor"));

  // A question without commentary has nothing to mark.
  std::int64_t bare = make_review(1);
  json q1 = review_of(bare)["questions"][0];
  svc_test::Reply r = call("PATCH", "/api/reviews/" + std::to_string(bare) + "/questions/" + q1["id"].dump(), teacher,
                           {{"answer", "B"}});
  EXPECT_TRUE(r.body["question"]["analysis"].is_null()) << r.text;
}

TEST_F(StaleKey, CommentaryTheTeacherEditedIsKeptAndHerSaveClearsTheMark) {
  ASSERT_EQ(patch(0, "/analysis", {{"analysis", {{"reasoning", "老师自己的讲评"}}}}).status, 200);
  ASSERT_EQ(patch(0, "", {{"answer", "B"}}).body["question"]["analysis"]["writtenFor"], "A");

  std::size_t calls = fake.call_count();
  svc_test::Reply step = analyze(id, {{"limit", 20}, {"refresh", false}});
  EXPECT_EQ(step.status, 200);
  EXPECT_EQ(step.body["analyzed"], 0);
  EXPECT_EQ(step.body["kept"], 1);
  EXPECT_EQ(fake.call_count(), calls);
  json q = step.body["review"]["questions"][0];
  EXPECT_EQ(q["analysis"]["reasoning"], "老师自己的讲评");
  EXPECT_EQ(q["analysis"]["writtenFor"], "A");

  // Saving her commentary again answers for it under the new key.
  svc_test::Reply saved = patch(0, "/analysis", {{"analysis", {{"reasoning", "按 B 改写的讲评"}}}});
  ASSERT_EQ(saved.status, 200) << saved.text;
  q = saved.body["question"];
  EXPECT_FALSE(q["analysis"].contains("writtenFor"));
  EXPECT_EQ(q["analysis"]["reasoning"], "按 B 改写的讲评");
  EXPECT_EQ(q["analysis"]["skill"], questions[0]["analysis"]["skill"]);
}

}  // namespace
}  // namespace velmora
