// The library: create, list, read, rename, delete, export and import, and share links.
#include <atomic>
#include <functional>
#include <thread>
#include <vector>

#include "crypto.h"
#include "review_doc.h"
#include "service_fixture.h"
#include "store/postgres_db.h"
#include "store/sqlite_db.h"

namespace velmora::svc_test {
namespace {

// Drives the review endpoints over HTTP with the fixture's call helper and checks status, error
// text and the JSON read back. Where a test needs a change made behind the endpoints, it writes
// through store() or straight into the database. Time comes from the fixture's clock, which the
// tests advance by hand, so list order and session expiry need no waiting. Several tests share one
// shape: sign in, import the sample file, read so that an answer is kept, change something, then
// read again.
class Reviews : public ServiceTest {};

// The review file without what a copy is expected to change.
json comparable(json file) {
  // These two fields describe one particular export, not the content. The argument is taken by
  // value, so the caller's file keeps them.
  file.erase("exportedAt");
  file.erase("savedFrom");
  std::map<std::string, int> passage_pos;
  int i = 0;
  // Passages go first, because the questions' links are rewritten from the positions gathered
  // here. With exported ids 41 and 42, the map holds 41 -> 0 and 42 -> 1, and a question linked to
  // 42 ends up with passageId 1 in both files, whatever ids the copy was given.
  for (auto& p : file["passages"]) {
    passage_pos[p["id"].dump()] = i++;
    p.erase("id");
  }
  for (auto& q : file["questions"]) {
    q.erase("id");
    // at() throws when a question names a passage that is not in the file, so a broken link fails
    // the test instead of comparing equal. A null link stays null.
    if (!q["passageId"].is_null()) q["passageId"] = passage_pos.at(q["passageId"].dump());
  }
  return file;
}

TEST_F(Reviews, CreateListRenameDelete) {
  std::string token = sign_in("t@school.test");
  Reply r = call("POST", "/api/reviews", token, {{"kind", "review"}});
  ASSERT_EQ(r.status, 200);
  // The default title carries the date and minute of creation. The last digit is left open, so
  // 08:00 to 08:09 all pass.
  EXPECT_TRUE(std::regex_match(r.body["review"]["title"].get<std::string>(), std::regex("未命名讲评 03-07 08:0\\d")))
      << r.body["review"]["title"];
  EXPECT_TRUE(r.body["review"]["passages"].is_array());
  EXPECT_TRUE(r.body["review"]["questions"].is_array());
  std::int64_t first = r.body["review"]["id"];
  // The steps between creations give each review its own time, so the order expected below rests
  // on time and not on how ties are settled.
  clock->advance_s(5);
  std::int64_t single = create_review(token, "single");
  clock->advance_s(5);
  std::int64_t third = create_review(token);

  Reply list = call("GET", "/api/reviews", token);
  ASSERT_EQ(list.status, 200);
  ASSERT_EQ(list.body["reviews"].size(), 3u);
  EXPECT_EQ(list.body["reviews"][0]["id"], third);
  EXPECT_EQ(list.body["reviews"][1]["id"], single);
  EXPECT_EQ(list.body["reviews"][1]["kind"], "single");
  // rfind with start 0 can only match at the very beginning, so a result of 0 means the title
  // starts with this prefix.
  EXPECT_EQ(list.body["reviews"][1]["title"].get<std::string>().rfind("单题讲评 ", 0), 0u);
  // Newest first puts the review created first in the last row.
  const json& row = list.body["reviews"][2];
  for (const char* m : {"id", "title", "kind", "updatedAt", "passageCount", "questionCount"})
    EXPECT_TRUE(row.contains(m)) << m;
  EXPECT_TRUE(std::regex_match(row["updatedAt"].get<std::string>(), std::regex(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d)")));

  // A rename is an update: the renamed review comes first.
  clock->advance_s(5);
  // Blanks around a title are stored as sent, while a title of nothing but blanks is refused
  // below: emptiness is judged without the blanks, yet they are not trimmed away.
  ASSERT_EQ(call("PATCH", "/api/reviews/" + std::to_string(first), token, {{"title", "  高一月考  "}}).status, 200);
  list = call("GET", "/api/reviews", token);
  EXPECT_EQ(list.body["reviews"][0]["id"], first);
  EXPECT_EQ(list.body["reviews"][0]["title"], "  高一月考  ");
  EXPECT_EQ(call("PATCH", "/api/reviews/" + std::to_string(first), token, {{"title", " "}}).error(), "标题不能为空");
  EXPECT_EQ(call("PATCH", "/api/reviews/" + std::to_string(first), token, {{"title", std::string(101, 'x')}}).status,
            400);

  ASSERT_EQ(call("DELETE", "/api/reviews/" + std::to_string(single), token).status, 200);
  EXPECT_EQ(call("GET", "/api/reviews/" + std::to_string(single), token).status, 404);
  // Three were created and one deleted. The refused renames above must not have changed the count
  // either.
  EXPECT_EQ(call("GET", "/api/reviews", token).body["reviews"].size(), 2u);
  EXPECT_EQ(call("POST", "/api/reviews", token, {{"kind", "exam"}}).status, 400);
}

// The list asked for by pages: each page's `next` leads on to the rows after it, with the whole
// list's order kept across reviews made at the same moment; a bad page size or position is told.
TEST_F(Reviews, TheListComesInPagesInItsOrder) {
  std::string token = sign_in("t@school.test");
  for (int i = 0; i < 5; ++i) {
    create_review(token);
    // Only odd steps move the clock, so reviews 0 and 1 share a moment, as do 2 and 3, and 4
    // stands alone. Newest first in pages of two, the first page takes 4 and one of the pair 2 and
    // 3, so both pairs are split across a page edge. A position made of the time alone would skip
    // or repeat a row there.
    if (i % 2) clock->advance_s(1);
  }
  Reply whole = call("GET", "/api/reviews", token);
  ASSERT_EQ(whole.status, 200);
  ASSERT_EQ(whole.body["reviews"].size(), 5u);
  json walked = json::array();
  std::string path = "/api/reviews?limit=2";
  // Five rows in pages of two need three requests. The bound stops a `next` that never becomes
  // null, and the comparison after the loop then fails on the surplus rows.
  for (int pages = 0; pages < 5; ++pages) {
    Reply page = call("GET", path, token);
    ASSERT_EQ(page.status, 200) << page.text;
    ASSERT_LE(page.body["reviews"].size(), 2u);
    for (const auto& row : page.body["reviews"]) walked.push_back(row);
    if (page.body["next"].is_null()) break;
    // The position goes into the query exactly as received, so the service must hand out one that
    // needs no URL escaping.
    path = "/api/reviews?limit=2&after=" + page.body["next"].get<std::string>();
  }
  EXPECT_EQ(walked, whole.body["reviews"]);
  // Here the last page is exactly full. It must still answer null rather than point to an empty
  // page.
  EXPECT_TRUE(call("GET", "/api/reviews?limit=5", token).body["next"].is_null()) << "no page after the last";

  struct Case {
    std::string query, says;
  };
  // The limits tried lie just outside both ends of the range, or are no number. Each bad position
  // breaks the two-part form differently: 12 has no dot, x.3 has a non-digit before it, and 5. has
  // nothing after it.
  const Case bad[] = {
      {"limit=0", "每页条数须为 1 到 200 之间的整数"},
      {"limit=201", "每页条数须为 1 到 200 之间的整数"},
      {"limit=ten", "每页条数须为 1 到 200 之间的整数"},
      {"limit=2&after=12", "翻页位置无效，请从第一页重新加载讲评列表"},
      {"limit=2&after=x.3", "翻页位置无效，请从第一页重新加载讲评列表"},
      {"limit=2&after=5.", "翻页位置无效，请从第一页重新加载讲评列表"},
  };
  for (const auto& c : bad) {
    Reply r = call("GET", "/api/reviews?" + c.query, token);
    EXPECT_EQ(r.status, 400) << c.query;
    EXPECT_EQ(r.error(), c.says) << c.query;
  }
  EXPECT_EQ(call("GET", "/api/reviews", token).body["reviews"], whole.body["reviews"]) << "nothing lost";
}

TEST_F(Reviews, ExportImportExportKeepsEverythingButIdsAndTimes) {
  std::string token = sign_in("t@school.test");
  Reply imported = call("POST", "/api/reviews/import", token, {{"file", sample_review_file()}});
  ASSERT_EQ(imported.status, 200) << imported.text;
  std::int64_t id = imported.body["id"];

  Reply doc = call("GET", "/api/reviews/" + std::to_string(id), token);
  ASSERT_EQ(doc.status, 200);
  const json& review = doc.body["review"];
  EXPECT_EQ(review["title"], "高二期中讲评");
  ASSERT_EQ(review["passages"].size(), 2u);
  ASSERT_EQ(review["questions"].size(), 3u);
  EXPECT_NE(review["passages"][0]["id"], 7);  // fresh ids
  // Ids are renewed on import, so each link must be moved to the new id of the same passage, and a
  // question without a passage must keep its null.
  EXPECT_EQ(review["questions"][0]["passageId"], review["passages"][0]["id"]);
  EXPECT_EQ(review["questions"][1]["passageId"], review["passages"][1]["id"]);
  EXPECT_TRUE(review["questions"][2]["passageId"].is_null());
  // The double space and the line break must survive, because question offsets count characters of
  // this text. Counting from 0, "walked" begins at 5, the sourceStart checked next; folding the
  // two spaces into one would shift it to 4.
  EXPECT_EQ(review["passages"][0]["content"], "Tom  walked\nslowly home.");
  EXPECT_EQ(review["questions"][0]["sourceStart"], 5);
  EXPECT_EQ(review["questions"][0]["analysis"]["skill"], "副词");
  EXPECT_EQ(review["vocab"][0]["word"], "home");

  Reply a = call("GET", "/api/reviews/" + std::to_string(id) + "/export", token);
  ASSERT_EQ(a.status, 200);
  // The title travels as percent-encoded UTF-8, since a header cannot carry the Chinese characters
  // plainly: six characters of three bytes each give 18 escapes before .json.
  EXPECT_NE(a.header("Content-Disposition")
                .find("filename*=UTF-8''%E9%AB%98%E4%BA%8C%E6%9C%9F%E4%B8%AD%E8%AE%B2%E8%AF%84.json"),
            std::string::npos)
      << a.header("Content-Disposition");
  EXPECT_EQ(a.body["format"], "velmora-review");
  EXPECT_EQ(a.body["version"], kReviewFileVersion);

  // The export is sent back just as it came, so whatever export writes, import must accept.
  Reply again = call("POST", "/api/reviews/import", token, {{"file", a.body}});
  ASSERT_EQ(again.status, 200);
  Reply b = call("GET", "/api/reviews/" + std::to_string(again.body["id"].get<std::int64_t>()) + "/export", token);
  EXPECT_EQ(comparable(a.body), comparable(b.body));
}

TEST_F(Reviews, ImportRefusesWhatIsNotAReviewFile) {
  std::string token = sign_in("t@school.test");
  struct Case {
    const char* what;
    json file;
    std::string error;
  };
  json dangling = sample_review_file();
  // Neither passage of the sample has this id.
  dangling["questions"][0]["passageId"] = 999;
  // 7 and "7" are two ids.
  json text_id = sample_review_file();
  text_id["questions"][0]["passageId"] = "7";
  json twice = sample_review_file();
  // The first passage already has id 7, so the clash is found at the second one, which is why the
  // message names passage 2.
  twice["passages"][1]["id"] = 7;
  json text_question = sample_review_file();
  text_question["questions"][1] = "x";
  json bad_option = sample_review_file();
  bad_option["questions"][0]["options"] = json::array({"A"});
  json bad_label = sample_review_file();
  bad_label["questions"][0]["options"] = {{{"label", json::array({"A"})}, {"text", "x"}}};
  // Messages count from 1, so questions[0] is reported as question 1. The newer version is derived
  // from the constant, so the case still holds when the format version is raised. Files without
  // format or version get as far as the later checks, which shows that leaving those fields out is
  // not an error in itself.
  std::vector<Case> cases = {
      {"a list", json::array(), "导入的内容不是讲评文件：需要一个 JSON 对象"},
      {"another format",
       {{"format", "other-app"}, {"title", "x"}, {"passages", json::array()}, {"questions", json::array()}},
       "导入的内容不是 Velmora 讲评文件"},
      {"a newer version",
       {{"format", "velmora-review"},
        {"version", kReviewFileVersion + 1},
        {"title", "x"},
        {"passages", json::array()},
        {"questions", json::array()}},
       "讲评文件的版本不受支持，请升级服务后再导入"},
      {"no questions",
       {{"title", "x"}, {"passages", json::array()}},
       "导入的内容不是讲评文件：缺少 passages 或 questions 列表"},
      {"no title",
       {{"passages", json::array()}, {"questions", json::array()}},
       "导入的内容不是讲评文件：缺少标题 title"},
      {"a passage without text",
       {{"title", "x"}, {"passages", json::array({json::object()})}, {"questions", json::array()}},
       "第 1 篇原文缺少文本 content"},
      {"a dangling passage id", dangling, "第 1 道题引用了文件中不存在的原文"},
      {"a passage id in another type", text_id, "第 1 道题引用了文件中不存在的原文"},
      {"a passage id given twice", twice, "第 2 篇原文的 id 与其他原文重复"},
      {"a question that is text", text_question, "第 2 道题不是对象"},
      {"an option that is text", bad_option, "第 1 道题的选项必须是含 label 与 text 的对象"},
      {"an option label that is a list", bad_label, "第 1 道题的选项必须是含 label 与 text 的对象"},
  };
  for (const auto& c : cases) {
    Reply r = call("POST", "/api/reviews/import", token, {{"file", c.file}});
    EXPECT_EQ(r.status, 400) << c.what;
    EXPECT_EQ(r.error(), c.error) << c.what;
  }
  EXPECT_EQ(call("POST", "/api/reviews/import", token, json::object()).error(), "缺少字段 file");
  // A refused import must leave nothing behind, even when the fault sits in a later part, such as
  // the second question after a good first one.
  EXPECT_TRUE(call("GET", "/api/reviews", token).body["reviews"].empty());

  // A minimal hand-written file is accepted.
  Reply ok =
      call("POST", "/api/reviews/import", token,
           {{"file", {{"title", "手写"}, {"passages", json::array()}, {"questions", json::array({{{"stem", "Q"}}})}}}});
  // Title, an empty passage list and one question with only a stem are enough; format, version,
  // ids and the other question fields may be left out.
  EXPECT_EQ(ok.status, 200) << ok.text;
}

TEST_F(Reviews, ShareLinkIsStableOpensWithoutSignInAndDiesWithRevocation) {
  std::string token = sign_in("t@school.test");
  std::int64_t id = call("POST", "/api/reviews/import", token, {{"file", sample_review_file()}}).body["id"];
  Reply first = call("POST", "/api/reviews/" + std::to_string(id) + "/share", token);
  ASSERT_EQ(first.status, 200);
  std::string url = first.body["url"];
  ASSERT_EQ(url.rfind(base_url() + "/share/", 0), 0u) << url;
  // Sharing again returns the same address, so a link already handed out keeps working.
  EXPECT_EQ(call("POST", "/api/reviews/" + std::to_string(id) + "/share", token).body["url"], url);

  // The last path segment of the page address is the share token, and the API takes that same
  // token under its own path.
  std::string share_path = "/api/share/" + url.substr(url.rfind('/') + 1);
  // No session token is passed: the share token alone opens the copy.
  Reply shared = call("GET", share_path);
  ASSERT_EQ(shared.status, 200);
  EXPECT_EQ(shared.body["file"]["title"], "高二期中讲评");
  EXPECT_EQ(shared.body["file"]["summary"], "完形与阅读各一篇");
  EXPECT_EQ(shared.body["file"]["questions"].size(), 3u);

  // Another teacher imports the shared copy into their own library.
  std::string other = sign_in("o@school.test");
  Reply copy = call("POST", "/api/reviews/import", other, {{"file", shared.body["file"]}});
  ASSERT_EQ(copy.status, 200);
  EXPECT_EQ(call("GET", "/api/reviews/" + std::to_string(copy.body["id"].get<std::int64_t>()), other).status, 200);

  ASSERT_EQ(call("DELETE", "/api/reviews/" + std::to_string(id) + "/share", token).status, 200);
  EXPECT_EQ(call("GET", share_path).error(), "分享链接无效或已失效");
  // Sharing after a revocation makes a new token. Getting the old one back would revive links that
  // were meant to be dead.
  std::string renewed = call("POST", "/api/reviews/" + std::to_string(id) + "/share", token).body["url"];
  EXPECT_NE(renewed, url);

  // The renewed link is live at this point, so the 404 that follows comes from deleting the review
  // and not from a revocation.
  ASSERT_EQ(call("DELETE", "/api/reviews/" + std::to_string(id), token).status, 200);
  EXPECT_EQ(call("GET", "/api/share/" + renewed.substr(renewed.rfind('/') + 1)).status, 404);
}

TEST_F(Reviews, AnalysesOfOneReviewLandIndependently) {
  std::string token = sign_in("t@school.test");
  std::int64_t id = call("POST", "/api/reviews/import", token, {{"file", sample_review_file()}}).body["id"];
  auto data = store().load_review(id);
  ASSERT_TRUE(data);
  std::vector<std::thread> writers;
  // One thread per question writes to the same review at the same time. Each value contains the
  // question's own id, so a write that is lost or lands on the wrong question shows up below. The
  // id is copied into the thread, so it does not depend on the loop variable.
  for (const auto& q : data->questions) {
    writers.emplace_back([&, qid = q.id] {
      EXPECT_EQ(
          store().set_question_analysis(qid, {{"skill", "s" + std::to_string(qid)}}, "2026-03-07 09:00:00", "", 1),
          AnalysisWrite::Written);
    });
  }
  // The threads use the test's locals by reference and must end before the result is read.
  for (auto& t : writers) t.join();
  json review = call("GET", "/api/reviews/" + std::to_string(id), token).body["review"];
  for (const auto& q : review["questions"]) {
    EXPECT_EQ(q["analysis"]["skill"], "s" + std::to_string(q["id"].get<std::int64_t>()));
    EXPECT_EQ(q["analyzedAt"], "2026-03-07 09:00:00");
  }
}

// Answers of GET "/api/reviews/{id}" are reused until the review changes; every kind of change,
// even within the same millisecond, must show in the next answer.
TEST_F(Reviews, EveryChangeShowsInTheNextRead) {
  std::string token = sign_in("t@school.test");
  std::int64_t id = call("POST", "/api/reviews/import", token, {{"file", sample_review_file()}}).body["id"];
  std::string path = "/api/reviews/" + std::to_string(id);
  auto review = [&] { return call("GET", path, token).body["review"]; };
  json before = review();
  auto data = *store().load_review(id);
  // Taken once and passed to every store write below, and the clock is not advanced, so all the
  // changes carry the same millisecond. Reuse decided by the update time alone would give a stale
  // answer.
  std::int64_t now = clock->now_ms();

  struct Change {
    const char* what;
    std::function<void()> apply;
    std::function<bool(const json&)> seen;
  };
  // The order matters: the analysis and meta cases use ids from `data`, which was loaded at the
  // start, so the case that replaces the whole content has to come last.
  std::vector<Change> changes = {
      {"rename",
       [&] {
         call("PATCH", path, token, {{"title", "改名"}});
       },
       [](const json& r) { return r["title"] == "改名"; }},
      {"analysis",
       [&] {
         store().set_question_analysis(data.questions[1].id, {{"skill", "主旨"}}, "2026-03-07 09:00:00", "", now);
       },
       [](const json& r) { return r["questions"][1]["analysis"]["skill"] == "主旨"; }},
      {"passage meta",
       [&] {
         store().set_passage_meta(data.passages[1].id, {{"vocabulary", json::array()}}, now);
       },
       [](const json& r) { return r["passages"][1]["meta"].is_object(); }},
      {"review extras", [&] { store().set_review_extras(id, json::array(), nullptr, now); },
       [](const json& r) { return r["vocab"] == json::array(); }},
      {"new content",
       [&] {
         NewReview n;
         n.passages.push_back({"新", "New text.", nullptr});
         store().replace_review_content(id, n, now);
       },
       [](const json& r) { return r["passages"].size() == 1 && r["questions"].empty(); }},
  };
  for (const auto& c : changes) {
    review();  // fills the reuse
    c.apply();
    EXPECT_TRUE(c.seen(review())) << c.what;
  }
  EXPECT_NE(before, review());
}

// Readers of a review while its notes change, so that every read misses the kept answer and
// some wait for another's rebuild: each gets a whole review of one version, the note written at
// that version, and never an older version than it read before.
TEST_F(Reviews, ReadsDuringWritesEachGetAWholeReviewOfOneVersion) {
  std::string token = sign_in("t@school.test");
  std::int64_t id = call("POST", "/api/reviews/import", token, {{"file", sample_review_file()}}).body["id"];
  const std::string path = "/api/reviews/" + std::to_string(id);
  json first = call("GET", path, token).body["review"];
  // The base for matching notes to versions. Each accepted note raises the version by exactly one,
  // so a review at v0 + 3 must carry the third note.
  const std::int64_t v0 = first["version"];
  const std::string note_path = path + "/questions/" + first["questions"][0]["id"].dump();
  constexpr int kNotes = 150;
  std::atomic<bool> writing{true};
  std::atomic<int> reads{0};
  std::vector<std::thread> readers;
  for (int r = 0; r < 6; ++r) {
    // Each reader has its own client, so the requests really overlap. A failed ASSERT returns from
    // this lambda only, ending that one reader while the others go on.
    readers.emplace_back([&] {
      Client client("127.0.0.1", port);
      Headers auth = {{"Authorization", "Bearer " + token}};
      // Kept per reader: versions may not go backwards within one reader's sequence, while nothing
      // is asked about the order between readers.
      std::int64_t last = v0;
      while (writing) {
        auto got = client.Get(path.c_str(), auth);
        ASSERT_TRUE(got);
        ASSERT_EQ(got->status, 200) << got->body;
        json review = json::parse(got->body)["review"];
        const std::int64_t v = review["version"];
        EXPECT_GE(v, last) << "a read went back to an older version";
        last = v;
        ASSERT_EQ(review["questions"].size(), first["questions"].size());
        // At v0 the question still has what the imported file gave it, so the numbered note is
        // expected only from v0 + 1 on.
        if (v > v0) {
          EXPECT_EQ(review["questions"][0]["note"], "第 " + std::to_string(v - v0) + " 次") << v;
        }
        ++reads;
      }
    });
  }
  // Counting starts at 1 so that k equals the distance from v0. This loop is the only writer,
  // which is what makes the exact version check valid.
  for (int k = 1; k <= kNotes; ++k) {
    Reply w = call("PATCH", note_path, token, {{"note", "第 " + std::to_string(k) + " 次"}});
    ASSERT_EQ(w.status, 200) << w.text;
    ASSERT_EQ(w.body["version"], v0 + k);
  }
  // The readers loop until this flag drops, so joining before it would never return.
  writing = false;
  for (auto& t : readers) t.join();
  // Without this, the test would pass even if no reader had finished a single read and so checked
  // nothing.
  EXPECT_GT(reads, 0);
  EXPECT_EQ(call("GET", path, token).body["review"]["questions"][0]["note"], "第 150 次");
}

// A review read again after each kind of write: the answer is the review as stored now, byte for
// byte, never a part kept from before the write.
TEST_F(Reviews, EveryWriteIsInTheNextReadByteForByte) {
  std::string token = sign_in("t@school.test");
  const std::int64_t id = call("POST", "/api/reviews/import", token, {{"file", sample_review_file()}}).body["id"];
  const std::string path = "/api/reviews/" + std::to_string(id);
  auto read = [&] {
    Reply r = call("GET", path, token);
    EXPECT_EQ(r.status, 200) << r.text;
    return r;
  };
  // Builds the expected answer from the store, bypassing anything kept. The dump settings are part
  // of the comparison: no indent, non-ASCII left unescaped and invalid UTF-8 replaced. If the
  // service changes how it writes JSON, this has to change with it.
  auto stored = [&] {
    json out = json::object();
    out["review"] = review_json(*store().load_review(id));
    return out.dump(-1, ' ', false, json::error_handler_t::replace);
  };
  // Looks the question id up at each use, so later cases do not rely on ids from before a draft or
  // a file changed the questions.
  auto q = [&](int i) { return path + "/questions/" + read().body["review"]["questions"][i]["id"].dump(); };
  json ink = json::array({{{"tool", "pen"},
                           {"color", "red"},
                           {"box", "passage"},
                           {"at", 5},
                           {"x", 12},
                           {"y", -40},
                           {"points", json::array({0, 0, 30, 4})}}});
  json practice = json::array({{{"type", "cloze"},
                                {"stem", "He ___ home."},
                                {"options", json::array({{{"label", "A"}, {"text", "went"}}})},
                                {"answer", "A"},
                                {"reason", "过去时"}}});
  // The offsets are half-open and count from 0: in "Tom __21__ home." the blank starts at 4 and
  // its last underscore is at 9, so sourceEnd is 10. The text id p1 only ties the question to its
  // passage within the draft.
  json draft = json::parse(R"({
    "passages": [{"id": "p1", "label": "完形填空", "content": "Tom __21__ home."}],
    "questions": [{"numberLabel": "21", "type": "cloze", "options": [{"label": "A", "text": "went"}],
                   "answer": "A", "passageId": "p1", "sourceStart": 4, "sourceEnd": 10}]})");
  struct Case {
    const char* what;
    std::function<Reply()> write;
    std::function<bool(const json&)> shows;  // the review read after it
  };
  // The cases run in order on one review and build on each other: a deletion leaves two questions,
  // the next case adds a third at index 2, the draft leaves one passage, and the file brings back
  // two. Moving a case changes the counts expected of its neighbours.
  std::vector<Case> cases = {
      {"a note",
       [&] {
         return call("PATCH", q(0), token, {{"note", "先讲语境"}});
       },
       [](const json& r) { return r["questions"][0]["note"] == "先讲语境"; }},
      {"the answer key",
       [&] {
         return call("PATCH", q(1), token, {{"answer", "A"}});
       },
       [](const json& r) { return r["questions"][1]["answer"] == "A"; }},
      {"practice items",
       [&] {
         return call("PATCH", q(0), token, {{"practice", practice}});
       },
       [](const json& r) { return r["questions"][0]["practice"][0]["reason"] == "过去时"; }},
      {"the commentary",
       [&] {
         return call("PATCH", q(0) + "/analysis", token, {{"analysis", {{"reasoning", "改过的解析"}}}});
       },
       [](const json& r) { return r["questions"][0]["analysis"]["reasoning"] == "改过的解析"; }},
      {"pen strokes",
       [&] {
         return call("PUT", q(1) + "/ink", token, {{"ink", ink}});
       },
       [](const json& r) { return r["questions"][1]["ink"].size() == 1; }},
      {"passage text",
       [&] {
         return call("PATCH", path + "/passages/" + read().body["review"]["passages"][0]["id"].dump(), token,
                     {{"content", "Tom  walked\nslowly home today."}});
       },
       [](const json& r) { return r["passages"][0]["content"] == "Tom  walked\nslowly home today."; }},
      {"the title",
       [&] {
         return call("PATCH", path, token, {{"title", "改过的标题"}});
       },
       [](const json& r) { return r["title"] == "改过的标题"; }},
      {"a question deleted", [&] { return call("DELETE", q(2), token); },
       [](const json& r) { return r["questions"].size() == 2; }},
      {"the question put back",
       [&] {
         return call("POST", path + "/questions", token, {{"stem", "He ___ (go) home."}, {"answer", "went"}});
       },
       [](const json& r) { return r["questions"].size() == 3 && r["questions"][2]["stem"] == "He ___ (go) home."; }},
      {"a draft applied", [&] { return call("POST", path + "/apply", token, draft); },
       [](const json& r) { return r["passages"].size() == 1 && r["questions"][0]["sourceEnd"] == 10; }},
      {"a file put over it",
       [&] {
         json file = sample_review_file();
         file["title"] = "从文件同步";
         // Earlier cases have moved the version on, so it is read at the moment of the call
         // instead of being taken from the start of the test.
         return call("PUT", path + "/file", token, {{"version", read().body["review"]["version"]}, {"file", file}});
       },
       [](const json& r) { return r["title"] == "从文件同步" && r["passages"].size() == 2; }},
  };
  for (const auto& c : cases) {
    read();  // the answer and its parts kept at the version before the write
    Reply w = c.write();
    ASSERT_EQ(w.status, 200) << c.what << ": " << w.text;
    Reply r = read();
    // Equality alone would also hold if a write had changed nothing, so the check after it makes
    // sure that this write is really visible.
    EXPECT_EQ(r.text, stored()) << c.what;
    EXPECT_TRUE(c.shows(r.body["review"])) << c.what << ": " << r.body["review"].dump();
  }
}

// Kept answers leave without a worker, but never past their session: a sign-out, here or by
// another instance on the same database, and expiry end it at the very next request.
TEST_F(Reviews, KeptAnswersNeedALiveSessionOnEveryRequest) {
  std::string owner = sign_in("t@school.test");
  std::int64_t id = call("POST", "/api/reviews/import", owner, {{"file", sample_review_file()}}).body["id"];
  // The single review and the list are both tested, since both are answered from kept results.
  const std::vector<std::string> paths = {"/api/reviews/" + std::to_string(id), "/api/reviews"};
  // Ends the session in the database without telling the running service, as another instance
  // would, so only a check made on the next request can notice it. Tokens are stored as SHA-256
  // hashes, so the row is found by the hash.
  auto revoke_in_database = [&](const std::string& token) {
    if (!database_url.empty()) {
      pg::Conn c(database_url);
      c.query("UPDATE tokens SET revoked = true WHERE hash = $1", {sha256_hex(token)});
      return;
    }
    sql::Conn c((data_dir() / "velmora.db").string());
    c.prepare("UPDATE tokens SET revoked = 1 WHERE hash = ?").bind(1, sha256_hex(token)).run();
  };
  struct Case {
    const char* what;
    std::function<void(const std::string&)> end;
  };
  // Expiry comes last because it moves the clock 30 days and one second, 2,592,001 seconds, which
  // also ages the sessions opened earlier.
  std::vector<Case> cases = {
      {"signed out here", [&](const std::string& t) { EXPECT_EQ(call("POST", "/api/auth/logout", t).status, 200); }},
      {"signed out by another instance", revoke_in_database},
      {"expired", [&](const std::string&) { clock->advance_s(30LL * 24 * 3600 + 1); }},
  };
  for (const auto& c : cases) {
    // Every case ends its session, so each needs a new one. The kept answers may outlive that
    // session, and that is what is tested.
    std::string token = sign_in("t@school.test");
    for (const auto& p : paths) {
      // The second read is answered from what the first one kept.
      for (int i = 0; i < 2; ++i) ASSERT_EQ(call("GET", p, token).status, 200) << c.what << " " << p;
    }
    c.end(token);
    for (const auto& p : paths) {
      Reply r = call("GET", p, token);
      EXPECT_EQ(r.status, 401) << c.what << " " << p;
      EXPECT_EQ(r.error(), "未登录或登录已过期，请重新登录") << c.what << " " << p;
    }
  }
  // The review has been read and kept for its owner, and another signed-in account must still not
  // get it. The answer is 404 with one message for both missing and not permitted, so it does not
  // reveal that the review exists.
  Reply theirs = call("GET", paths[0], sign_in("o@school.test"));
  EXPECT_EQ(theirs.status, 404);
  EXPECT_EQ(theirs.error(), "讲评不存在或无权访问");
}

// Two instances on one PostgreSQL, both keeping the review and the list: a sign-out on one ends
// the session on the other at its very next request, kept answers or not.
TEST_F(Reviews, ASignOutOnOneInstanceEndsTheSessionOnTheOtherAtOnce) {
  if (database_url.empty()) GTEST_SKIP() << "two instances share a PostgreSQL database";
  auto other_dir = fresh_dir("second");
  std::filesystem::create_directories(other_dir);
  // Each instance has its own data directory, but both must run with the same key file.
  std::filesystem::copy_file(data_dir() / "secret.key", other_dir / "secret.key");
  Config c;
  c.listen_host = "127.0.0.1";
  // Port 0 lets the system choose a free port; bind() returns the one it got.
  c.listen_port = 0;
  c.data_dir = other_dir.string();
  c.database_url = database_url;
  c.web_root = web_root().string();
  c.threads = 8;
  App second(c, clock, nullptr);
  const int second_port = second.bind();
  ASSERT_GT(second_port, 0);
  // listen() blocks while it serves, so it runs on its own thread, and the test waits until the
  // server reports that it is running before sending requests.
  std::thread serving([&] { second.listen(); });
  ASSERT_TRUE(eventually([&] { return second.server().is_running(); }));

  std::string token = sign_in("t@school.test");
  std::int64_t id = call("POST", "/api/reviews/import", token, {{"file", sample_review_file()}}).body["id"];
  Headers auth = {{"Authorization", "Bearer " + token}};
  const std::vector<std::string> paths = {"/api/reviews/" + std::to_string(id), "/api/reviews"};
  Client here("127.0.0.1", port), there("127.0.0.1", second_port);
  for (const auto& p : paths) {
    // Each instance is asked twice per path, so both hold kept answers for this session before it
    // is ended.
    for (int i = 0; i < 2; ++i) {
      ASSERT_EQ(here.Get(p.c_str(), auth)->status, 200) << p;
      ASSERT_EQ(there.Get(p.c_str(), auth)->status, 200) << p;
    }
  }
  // The sign-out goes to the second instance and is checked on the first, which took no part in
  // it.
  auto out = there.Post("/api/auth/logout", auth, "", "application/json");
  ASSERT_TRUE(out);
  EXPECT_EQ(out->status, 200);
  for (const auto& p : paths) {
    auto r = here.Get(p.c_str(), auth);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 401) << p;
    EXPECT_NE(r->body.find("未登录或登录已过期，请重新登录"), std::string::npos) << r->body;
  }
  // listen() returns once the server is stopped, so the stop has to come before the join.
  second.stop();
  serving.join();
  std::filesystem::remove_all(other_dir);
}

// Both the whole list and its pages (each kept as built while the list stands) show every change
// in the next read, and only to their owner.
TEST_F(Reviews, EveryChangeShowsInTheNextList) {
  std::string token = sign_in("t@school.test");
  std::string other = sign_in("o@school.test");
  std::int64_t other_id = create_review(other);
  std::int64_t id = call("POST", "/api/reviews/import", token, {{"file", sample_review_file()}}).body["id"];
  std::int64_t second = create_review(token);
  std::string path = "/api/reviews/" + std::to_string(id);
  auto whole = [&](const std::string& t) { return call("GET", "/api/reviews", t).body["reviews"]; };
  // Walked by pages of two, as the library asks for them.
  auto paged = [&](const std::string& t) {
    json rows = json::array();
    std::string at = "/api/reviews?limit=2";
    // Twenty pages of two allow 40 rows, far above the six this test reaches at its fullest, so
    // the bound only matters if `next` never ends.
    for (int n = 0; n < 20; ++n) {
      Reply page = call("GET", at, t);
      EXPECT_EQ(page.status, 200) << page.text;
      for (const auto& row : page.body["reviews"]) rows.push_back(row);
      if (!page.body["next"].is_string()) break;
      at = "/api/reviews?limit=2&after=" + page.body["next"].get<std::string>();
    }
    return rows;
  };
  // Reads the list both ways and compares them. One call therefore fills both kinds of kept answer
  // before a change and checks both after it.
  auto list = [&](const std::string& t) {
    json rows = whole(t);
    EXPECT_EQ(paged(t), rows) << "the pages walk the whole list";
    return rows;
  };
  auto share_file = [&] {
    std::string url = call("POST", "/api/reviews/" + std::to_string(id) + "/share", token).body["url"];
    return call("GET", "/api/share/" + url.substr(url.rfind('/') + 1)).body["file"];
  };
  auto data = *store().load_review(id);
  // Moves the clock a minute on before reading it, so each store write that uses it is newer than
  // all earlier ones and its review belongs at the top.
  auto now = [&] {
    clock->advance_s(60);
    return clock->now_ms();
  };
  // Builds a check that the given review leads the list. The id is copied into the returned
  // function, and the emptiness test comes first because l[0] needs a row.
  auto first_is = [](std::int64_t want) { return [want](const json& l) { return !l.empty() && l[0]["id"] == want; }; };

  struct Change {
    const char* what;
    std::function<void()> apply;
    std::function<bool(const json&)> seen;
  };
  // The cases run in order and depend on each other. The list starts with two rows; create, import
  // and the shared copy bring it to three, four and five, the draft comes and goes, and the
  // deletion leaves four. The cases using ids from `data` must stay ahead of the one that replaces
  // the content.
  std::vector<Change> changes = {
      {"rename",
       [&] {
         clock->advance_s(60);
         call("PATCH", path, token, {{"title", "改名"}});
       },
       [&](const json& l) { return l[0]["title"] == "改名"; }},
      {"analysis",
       [&] {
         store().set_question_analysis(data.questions[1].id, {{"skill", "主旨"}}, "2026-03-07 09:00:00", "", now());
       },
       first_is(id)},
      {"passage meta",
       [&] {
         store().set_passage_meta(data.passages[1].id, {{"vocabulary", json::array()}}, now());
       },
       first_is(id)},
      {"a write to the other review", [&] { store().set_review_title(second, "第二篇", now()); }, first_is(second)},
      {"new content",
       [&] {
         NewReview n;
         n.passages.push_back({"新", "New text.", nullptr});
         store().replace_review_content(id, n, now());
       },
       [&](const json& l) { return l[0]["id"] == id && l[0]["passageCount"] == 1 && l[0]["questionCount"] == 0; }},
      {"a row written past the store's methods",
       [&] {
         // The previous case left this review without questions, so one inserted row must raise
         // its count from 0 to exactly 1. The insert is made over a separate connection, so a kept
         // list cannot count on the store's methods to announce every change.
         if (!database_url.empty()) {
           pg::Conn c(database_url);
           c.query("INSERT INTO questions(review_id, position, type) VALUES($1, 9, 'grammar')", {id});
           return;
         }
         sql::Conn c((data_dir() / "velmora.db").string());
         c.prepare("INSERT INTO questions(review_id, position, type) VALUES(?, 9, 'grammar')").bind(1, id).run();
       },
       [&](const json& l) { return l[0]["questionCount"] == 1; }},
      {"create",
       [&] {
         clock->advance_s(60);
         create_review(token);
       },
       [](const json& l) { return l.size() == 3; }},
      {"import",
       [&] {
         clock->advance_s(60);
         call("POST", "/api/reviews/import", token, {{"file", sample_review_file()}});
       },
       [](const json& l) { return l.size() == 4 && l[0]["title"] == "高二期中讲评"; }},
      {"a copy from a share link",
       [&] {
         json file = share_file();
         // A title of its own tells this copy from the import before it, which came from the same
         // sample file.
         file["title"] = "同事的讲评";
         clock->advance_s(60);
         call("POST", "/api/reviews/import", token, {{"file", file}});
       },
       [](const json& l) { return l.size() == 5 && l[0]["title"] == "同事的讲评"; }},
      {"a file saved on the computer sent back",
       [&] {
         Reply file = call("GET", path + "/export", token);
         // The export records the version it was taken from, and that number goes back with the
         // edited file to say which state the edit started from.
         json body = {{"version", file.body["savedFrom"]["version"]}, {"file", file.body}};
         body["file"]["title"] = "本机改过";
         clock->advance_s(60);
         call("PUT", path + "/file", token, body);
       },
       [&](const json& l) { return l[0]["id"] == id && l[0]["title"] == "本机改过"; }},
      {"an untouched draft closed",
       [&] {
         clock->advance_s(60);
         std::int64_t draft = create_review(token);
         // Reads the list while the draft is in it, so that a list of six rows is kept. The
         // deletion that follows must bring the next read back to five.
         list(token);
         call("DELETE", "/api/reviews/" + std::to_string(draft) + "?ifEmpty=1", token);
       },
       [](const json& l) { return l.size() == 5 && l[0]["title"] == "本机改过"; }},
      {"delete", [&] { call("DELETE", path, token); },
       [&](const json& l) {
         // The size alone would also fit if the wrong row had gone, so the deleted id is looked
         // for as well.
         for (const auto& row : l)
           if (row["id"] == id) return false;
         return l.size() == 4;
       }},
  };
  for (const auto& c : changes) {
    list(token);  // fills the reuse
    list(other);
    c.apply();
    EXPECT_TRUE(c.seen(list(token))) << c.what << ": " << list(token).dump();
    // The other teacher's list is read after every change too: it must still hold just their own
    // review, whatever was kept or rebuilt for the first teacher.
    json theirs = list(other);
    ASSERT_EQ(theirs.size(), 1u) << c.what;
    EXPECT_EQ(theirs[0]["id"], other_id) << c.what;
  }
}

}  // namespace
}  // namespace velmora::svc_test
