// Practice items (巩固练习): the model's answer checked item by item, the items stored with their
// question over real HTTP and a real SQLite file, edited, exported and imported, and counted.
#include <gtest/gtest.h>
#include <stdlib.h>

#include "ai/practice.h"
#include "fake_provider.h"
#include "review_doc.h"
#include "service_fixture.h"

namespace velmora {
namespace {

using nlohmann::json;
using testing::FakeProvider;
using testing::FakeReply;

// The PracticeApi fixture stores this passage with its question, and a test looks for its opening
// words in the prompt sent, so those words must stay as they are.
const std::string kPassage =
    "Tom walked to school every day. One morning a lot of snow had fallen, so he was walking slowly. "
    "Although the road was covered with snow, he arrived on time because he had left home early.";

// The labels run from A to D, which is why the cases below use E, F and Z as keys outside the
// options.
json options4() {
  return json::array({{{"label", "A"}, {"text", "Because it snowed."}},
                      {{"label", "B"}, {"text", "Because he was ill."}},
                      {{"label", "C"}, {"text", "Because he was late."}},
                      {{"label", "D"}, {"text", "Because he was tired."}}});
}

// A reading item that passes every check; each case below spoils one member.
json good_item(const std::string& answer = "A",
               const std::string& reason = "文中 it snowed heavily 说明原因，故选 A。") {
  // Key and reason are set together because they must agree: the default reason ends by choosing
  // A. A caller that passes "B" needs a reason that argues for B too, or the item is dropped as
  // contradicting itself.
  return {{"passage", "Lily got up late because it snowed heavily all night. She walked slowly to the bus stop."},
          {"stem", "Why did Lily walk slowly?"},
          {"options", options4()},
          {"answer", answer},
          {"reason", reason}};
}

// Repeats one word n times. The trailing space adds no word: words(401) is reported as 401 words,
// one over the limit of 400.
std::string words(int n) {
  std::string text;
  for (int i = 0; i < n; ++i) text += "snow ";
  return text;
}

TEST(PracticeCheck, EachBadItemIsDroppedWithItsReason) {
  struct Case {
    const char* what;
    json item;
    std::string reason;  // empty: kept
  };
  // Each spoiled item starts as a fresh copy of the good one and loses one thing, so the expected
  // message can be traced to that change alone.
  json no_key = good_item();
  no_key.erase("answer");
  json no_reason = good_item();
  // Two blanks rather than an empty string: a reason made only of spaces must count as missing.
  no_reason["reason"] = "  ";
  json long_passage = good_item();
  long_passage["passage"] = words(5000);
  json no_options = good_item();
  no_options["options"] = json::array();
  json no_passage = good_item();
  no_passage.erase("passage");
  // The expected texts also fix which complaint wins. good_item("E") keeps the default reason that
  // chooses A, so it fails on two counts, yet the message is about the options and not about the
  // contradiction.
  const Case cases[] = {
      {"a good item", good_item(), ""},
      {"a key in another form", good_item("（A）", "依据 it snowed，答案是 A。"), ""},
      {"no key", no_key, "第 1 题缺少答案"},
      {"a key outside the options", good_item("E"), "第 1 题答案 E 不在选项中"},
      {"a reason that argues for another option", good_item("A", "根据上下文，故选 C。"),
       "第 1 题解析选的是 C，与答案 A 不一致"},
      {"no reason", no_reason, "第 1 题缺少解析"},
      {"a passage of 5,000 words", long_passage, "第 1 题短文过长（5000 词，最多 400 词）"},
      {"no options", no_options, "第 1 题缺少选项"},
      {"no passage", no_passage, "第 1 题缺少短文"},
      {"not an object", json("Lily got up late."), "第 1 题格式不对"},
      {"a reason longer than a line", good_item("A", "故选 A。" + std::string(300, 'x')),
       "第 1 题的解析过长（最多 300 字）"},
  };
  for (const Case& c : cases) {
    // The braces build {"items": [item]}, a list of one, so the messages speak of item 1. The
    // count of 3 is more than the list holds, and the single item must still be kept. The time
    // passed last comes back as madeAt.
    ai::PracticeCheck got = ai::check_practice({{"items", {c.item}}}, "reading", true, 3, "2027-01-02 08:00:00");
    if (c.reason.empty()) {
      // A fatal check, because the lines after it index items[0]. The message looks at failures[0]
      // only when the list has something in it.
      ASSERT_EQ(got.items.size(), 1u) << c.what << ": " << (got.failures.empty() ? "" : got.failures[0]);
      // This also covers the key written as "（A）": it must come back as the bare label.
      EXPECT_EQ(got.items[0]["answer"], "A") << c.what;
      EXPECT_EQ(got.items[0]["type"], "reading") << c.what;
      EXPECT_EQ(got.items[0]["madeAt"], "2027-01-02 08:00:00") << c.what;
      EXPECT_TRUE(got.failures.empty()) << c.what;
    } else {
      EXPECT_TRUE(got.items.empty()) << c.what;
      // Comparing the whole list means a dropped item gives exactly one reason. A second complaint
      // about the same item would fail here.
      EXPECT_EQ(got.failures, std::vector<std::string>{c.reason}) << c.what;
    }
  }
}

TEST(PracticeCheck, AnswersNotOursFailWholeAndGrammarTakesAWord) {
  // Four wrong shapes: a bare list, a list under another name, items that is not a list, and an
  // empty list. They share one message without an item number, since there is no item to point at.
  for (const json& raw : {json::array({good_item()}), json{{"questions", {good_item()}}}, json{{"items", "A"}},
                          json{{"items", json::array()}}}) {
    ai::PracticeCheck got = ai::check_practice(raw, "reading", true, 3, "");
    EXPECT_TRUE(got.items.empty()) << raw;
    EXPECT_EQ(got.failures, std::vector<std::string>{"模型返回的内容不是变式题格式"}) << raw;
  }
  // A blank to fill with a hint word in brackets. Options are added on purpose, to show that a
  // grammar item comes back without them.
  json fill = {{"passage", "The lake ____ (discover) by two boys last year."},
               {"answer", "was discovered"},
               {"reason", "主语 lake 与 discover 是被动关系，且发生在去年。"},
               {"options", options4()}};
  json chinese = fill;
  // Names the grammar point in Chinese instead of giving the words that fill the blank.
  chinese["answer"] = "被动语态";
  ai::PracticeCheck got = ai::check_practice({{"items", {fill, chinese}}}, "grammar", true, 3, "");
  ASSERT_EQ(got.items.size(), 1u);
  EXPECT_EQ(got.items[0]["answer"], "was discovered");
  EXPECT_EQ(got.items[0]["options"], json::array());  // grammar fill has nothing to choose from
  // The number is the item's place in the model's answer, counted from 1, so the bad second item
  // is 第 2 题 whatever happened to the first.
  EXPECT_EQ(got.failures, std::vector<std::string>{"第 2 题答案不是英文单词"});

  // Only as many as were asked for are kept.
  got = ai::check_practice({{"items", {good_item(), good_item(), good_item()}}}, "reading", true, 2, "");
  // Three good items arrive, two were asked for, and the surplus one is left out.
  EXPECT_EQ(got.items.size(), 2u);
  // An answer that runs on is read no further than a dozen items.
  got = ai::check_practice({{"items", std::vector<json>(5000, good_item("Z"))}}, "reading", true, 3, "");
  EXPECT_TRUE(got.items.empty());
  // All 5,000 items carry the key Z and would fail, so the number of failures equals the number of
  // items read. Twelve shows that reading stops early even when nothing has been kept.
  EXPECT_EQ(got.failures.size(), 12u);
}

// Runs the service against a fake model provider with one stored question. A test pushes the
// provider's next reply, calls generate() and then reads the question back over HTTP. SetUp has to
// finish before base(), practice_url() or question() mean anything, because they are built on the
// ids it stores.
class PracticeApi : public svc_test::ServiceTest {
 protected:
  void SetUp() override {
    // Both variables are set before the base SetUp so that whatever it starts can already see
    // them; the final 1 replaces a value left in the environment. The short times keep failing
    // calls from slowing the tests.
    setenv("VELMORA_AI_TIMEOUT_MS", "1500", 1);
    setenv("VELMORA_AI_BACKOFF_MS", "10", 1);
    ServiceTest::SetUp();
    teacher = sign_in("teacher@school.test");
    admin = sign_in("admin@school.test");
    // The provider key goes in through the admin API. The check is fatal, so a test body does not
    // run with this step failed.
    ASSERT_EQ(call("PUT", "/api/admin/settings", admin, {{"deepseekKey", "sk-good-key-123456"}}).status, 200);
    // The review is written straight to the store, so the question has its commentary and class
    // results from the start without spending a provider call.
    NewReview review;
    review.title = "期中考试讲评";
    review.passages.push_back({"Passage A", kPassage, nullptr});
    NewQuestion q;
    q.passage_index = 0;
    q.type = "reading";
    q.number_label = "24";
    q.ordinal = 24;
    q.stem = "Why was Tom walking slowly?";
    q.options = options4();
    q.answer = "A";
    // The skill given here reappears in the practice prompt as the point to be tested (考点).
    q.analysis = {{"skill", "细节理解（因果）"}, {"reasoning", "【定位】a lot of snow had fallen。"}};
    q.analyzed_at = "2027-01-02 08:00:00";
    // The shares add up to 100. The key A has 52, so 48 is the error rate, and C with 36 is the
    // most common wrong choice; the prompt must quote both figures.
    q.teacher = {{"classStats", {{"choices", {{"A", 52}, {"B", 8}, {"C", 36}, {"D", 4}}}, {"errorRate", 48}}}};
    review.questions.push_back(q);
    id = store().create_review(store().user_by_email("teacher@school.test")->id, review, clock->now_ms());
    // create_review hands back only the review's id, so the review is loaded again to learn the id
    // of its question.
    qid = store().load_review(id)->questions[0].id;
  }

  // Sends the provider calls to the fake. It is a member of the fixture, so it is constructed
  // before SetUp runs and its address is ready.
  void configure(Config& config) override { config.deepseek_url = fake.url(); }

  std::string base() const { return "/api/reviews/" + std::to_string(id); }
  std::string practice_url() const { return base() + "/questions/" + std::to_string(qid) + "/practice"; }
  // An empty body leaves count out, so the service picks the number itself.
  svc_test::Reply generate(const json& body = json::object()) { return call("POST", practice_url(), teacher, body); }
  // Fetches the question afresh, so a check on it sees what was stored and not just what a write
  // replied.
  json question() { return call("GET", base(), teacher).body["review"]["questions"][0]; }

  FakeProvider fake;
  std::string teacher, admin;
  std::int64_t id = 0, qid = 0;
};

TEST_F(PracticeApi, ItemsAreStoredAfterTheirQuestionAndAContradictedKeyIsDropped) {
  // Key, reason and passage all change together, so this item is sound and can be told apart from
  // the first by its key B.
  json second = good_item("B", "他生病了，所以走得慢，选 B。");
  second["passage"] = "Jack was ill, so he walked slowly to the clinic.";
  fake.push(FakeReply::json({{"items", {good_item(), good_item("A", "根据上下文，故选 C。"), second}}}));
  svc_test::Reply r = generate({{"count", 3}});
  ASSERT_EQ(r.status, 200) << r.text;
  // Of three items the middle one has key A but argues for C. The other two are stored, so the
  // third item of the answer becomes practice[1], while the failure keeps the number 2.
  EXPECT_EQ(r.body["added"], 2);
  EXPECT_EQ(r.body["failed"], 1);
  EXPECT_EQ(r.body["failures"], json::array({"第 2 题解析选的是 C，与答案 A 不一致"}));
  // The same 150 must turn up below as the total for the practice purpose.
  EXPECT_EQ(r.body["tokens"], 150);
  json practice = r.body["review"]["questions"][0]["practice"];
  ASSERT_EQ(practice.size(), 2u);
  EXPECT_EQ(practice[0]["answer"], "A");
  EXPECT_EQ(practice[1]["answer"], "B");
  EXPECT_EQ(practice[1]["type"], "reading");
  EXPECT_FALSE(practice[1]["madeAt"].get<std::string>().empty());

  // The prompt names the point, the class's slip and how many to write.
  const std::string sent = fake.calls().back().body["messages"][1]["content"];
  for (const char* part : {"考点：细节理解（因果）", "本班错误率 48%。错选最多的是 C（36%）。", "出 3 道同题型的变式题",
                           "Tom walked to school"})
    EXPECT_NE(sent.find(part), std::string::npos) << part << "\n" << sent;

  // Commentary written again keeps the items.
  ASSERT_EQ(call("POST", base() + "/analyze", teacher, {{"limit", 20}, {"refresh", true}}).status, 200);
  // Compared with the list taken from the generate reply, so the rewrite of the commentary may not
  // change an item in any member, madeAt included.
  EXPECT_EQ(question()["practice"], practice);

  // Each call is counted under its own purpose.
  svc_test::Reply usage = call("GET", "/api/admin/usage?days=1", admin);
  // Starts as false, so a usage report with no practice row at all fails the test too.
  bool counted = false;
  for (const json& p : usage.body["byPurpose"])
    if (p["purpose"] == "practice") counted = p["total"] == 150;
  EXPECT_TRUE(counted) << usage.body["byPurpose"];
}

TEST_F(PracticeApi, EveryBadAnswerIsCountedAsFailedWithItsReasonAndStoresNothing) {
  json no_key = good_item();
  no_key.erase("answer");
  json long_passage = good_item();
  long_passage["passage"] = words(5000);
  struct Case {
    const char* what;
    std::string content;
    std::vector<std::string> failures;
  };
  // The contents are plain strings because the last one is not JSON. It has its own message, apart
  // from the one for valid JSON of the wrong shape.
  const Case cases[] = {
      {"no key", json{{"items", {no_key}}}.dump(), {"第 1 题缺少答案"}},
      {"a key outside the options", json{{"items", {good_item("F")}}}.dump(), {"第 1 题答案 F 不在选项中"}},
      {"a passage of 5,000 words", json{{"items", {long_passage}}}.dump(), {"第 1 题短文过长（5000 词，最多 400 词）"}},
      {"JSON that is not ours", json{{"answer", "A"}, {"skill", "细节理解"}}.dump(), {"模型返回的内容不是变式题格式"}},
      {"no JSON at all", "好的，下面是三道变式题。", {"模型返回的内容不是有效的 JSON"}},
  };
  for (const Case& c : cases) {
    FakeReply reply;
    reply.content = c.content;
    fake.push(reply);
    svc_test::Reply r = generate();
    // A useless answer from the model is still a 200: the request was carried out, and added,
    // failed and failures tell how it went.
    ASSERT_EQ(r.status, 200) << c.what << ": " << r.text;
    EXPECT_EQ(r.body["added"], 0) << c.what;
    EXPECT_EQ(r.body["failed"], c.failures.size()) << c.what;
    EXPECT_EQ(r.body["failures"], json(c.failures)) << c.what;
    // A question without items has no practice member at all, not an empty list.
    EXPECT_FALSE(question().contains("practice")) << c.what;
    // Nothing of the question was lost on the way.
    EXPECT_EQ(question()["classStats"]["errorRate"], 48) << c.what;
  }
  // Each failed answer is a usage row with its reason.
  std::size_t failed_rows = 0;
  for (const UsageRow& row : store().usage_since(0))
    if (row.purpose == "practice" && !row.error.empty()) ++failed_rows;
  // One row for each case. The count is taken before the provider error is pushed below, so that
  // call cannot add to it.
  EXPECT_EQ(failed_rows, std::size(cases));

  // A provider that fails is the teacher's 502, in its own words.
  fake.push(FakeReply::error(400, {{"error", {{"message", "bad request"}}}}));
  svc_test::Reply down = generate();
  EXPECT_EQ(down.status, 502);
  // rfind with position 0 tests whether the message starts with that word.
  EXPECT_EQ(down.error().rfind("DeepSeek", 0), 0u) << down.error();
}

TEST_F(PracticeApi, ItemsAreEditedLikeQuestionsAndTravelInTheFile) {
  // The two items are identical and both must be stored: equal items are not merged.
  fake.push(FakeReply::json({{"items", {good_item(), good_item()}}}));
  ASSERT_EQ(generate({{"count", 2}}).status, 200);
  json items = question()["practice"];
  ASSERT_EQ(items.size(), 2u);

  // The teacher rewrites the second and removes nothing else.
  items[1]["stem"] = "What made Lily slow?";
  // Typed in lower case and saved as "A", so an edited key is put into the label's form as well.
  items[1]["answer"] = "a";
  const std::string url = base() + "/questions/" + std::to_string(qid);
  // The full list is sent because the patch replaces what is stored; the empty list at the end of
  // this test removes all items the same way.
  svc_test::Reply saved = call("PATCH", url, teacher, {{"practice", items}});
  ASSERT_EQ(saved.status, 200) << saved.text;
  EXPECT_EQ(saved.body["question"]["practice"][1]["stem"], "What made Lily slow?");
  EXPECT_EQ(saved.body["question"]["practice"][1]["answer"], "A");

  // A bad edit is refused in words and changes nothing.
  struct Bad {
    json practice;
    std::string error;
  };
  json outside = items;
  outside[0]["answer"] = "E";
  json unkeyed = items;
  unkeyed[0]["answer"] = "";
  json long_one = items;
  long_one[0]["passage"] = words(401);
  // Each entry breaks one rule: unknown key, empty key, 401 words against 400, an item that is no
  // object, a value that is no list, and seven items against a limit of six.
  const Bad bad[] = {
      {outside, "第 1 道巩固练习的答案 E 不在选项中"},
      {unkeyed, "第 1 道巩固练习缺少答案"},
      {long_one, "第 1 道巩固练习的短文过长（401 词，最多 400 词）"},
      {json::array({1}), "第 1 道巩固练习格式不对"},
      {"A", "巩固练习必须是列表"},
      {json(std::vector<json>(7, items[0])), "每道题最多 6 道巩固练习"},
  };
  const json before = question()["practice"];
  for (const Bad& b : bad) {
    svc_test::Reply r = call("PATCH", url, teacher, {{"practice", b.practice}});
    EXPECT_EQ(r.status, 400) << b.error;
    EXPECT_EQ(r.error(), b.error);
  }
  // One comparison after the loop is enough, because a change made by any of the refused edits
  // would still show.
  EXPECT_EQ(question()["practice"], before);

  // Export and import keep them; the file says which version holds them.
  svc_test::Reply file = call("GET", base() + "/export", teacher);
  EXPECT_EQ(file.body["version"], kReviewFileVersion);
  EXPECT_EQ(file.body["questions"][0]["practice"], before);
  svc_test::Reply copy = call("POST", "/api/reviews/import", teacher, {{"file", file.body}});
  ASSERT_EQ(copy.status, 200) << copy.text;
  // dump() writes the numeric id as plain digits, ready for the path. The import made a new
  // review, so this reads the copy and not the original.
  json again = call("GET", "/api/reviews/" + copy.body["id"].dump(), teacher).body["review"];
  EXPECT_EQ(again["questions"][0]["practice"], before);

  // A file with an item that does not hold still imports, with its class results and its other items.
  json spoiled = file.body;
  // Only the first item is spoiled, with a key outside A to D. The same fault in an edit is
  // refused with 400, whereas an import drops the item and goes on.
  spoiled["questions"][0]["practice"][0]["answer"] = "Z";
  copy = call("POST", "/api/reviews/import", teacher, {{"file", spoiled}});
  ASSERT_EQ(copy.status, 200) << copy.text;
  again = call("GET", "/api/reviews/" + copy.body["id"].dump(), teacher).body["review"];
  EXPECT_EQ(again["questions"][0]["practice"], json::array({before[1]}));
  EXPECT_EQ(again["questions"][0]["classStats"]["errorRate"], 48);
  // Here the whole member is of the wrong type, so nothing of it can be kept, yet the question and
  // its class results still come in.
  spoiled["questions"][0]["practice"] = "A";
  copy = call("POST", "/api/reviews/import", teacher, {{"file", spoiled}});
  ASSERT_EQ(copy.status, 200) << copy.text;
  again = call("GET", "/api/reviews/" + copy.body["id"].dump(), teacher).body["review"];
  EXPECT_FALSE(again["questions"][0].contains("practice"));
  EXPECT_EQ(again["questions"][0]["classStats"]["errorRate"], 48);

  // Removing them all is an empty list.
  ASSERT_EQ(call("PATCH", url, teacher, {{"practice", json::array()}}).status, 200);
  EXPECT_FALSE(question().contains("practice"));
}

TEST_F(PracticeApi, AFullQuestionAsksNothingAndBadRequestsAreRefused) {
  // Six is the limit. The items are stored by an edit instead of being generated, which keeps the
  // provider's call count at zero for the check at the end.
  json items = json(std::vector<json>(6, good_item()));
  ASSERT_EQ(call("PATCH", base() + "/questions/" + std::to_string(qid), teacher, {{"practice", items}}).status, 200);
  svc_test::Reply full = generate();
  EXPECT_EQ(full.status, 409);
  EXPECT_EQ(full.error(), "这道题已有 6 道巩固练习，请先删除一些再生成");
  // The question is still full here, yet the complaint is about count, so count is checked before
  // the number of stored items.
  EXPECT_EQ(generate({{"count", 4}}).error(), "count 只能是 2 或 3");
  EXPECT_EQ(call("POST", base() + "/questions/999999/practice", teacher, json::object()).status, 404);
  // Another teacher gets the same 404 as for a question that does not exist, so the reply does not
  // reveal that the question is there.
  std::string other = sign_in("other@school.test");
  EXPECT_EQ(call("POST", practice_url(), other, json::object()).status, 404);
  // Covers every request of this test: each was turned down before the provider was asked.
  EXPECT_EQ(fake.call_count(), 0u);
}

}  // namespace
}  // namespace velmora
