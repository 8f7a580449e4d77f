// Import holds a file to the rules rename and apply keep: it mends what a teacher's file may get
// wrong, caps what only an attack would send, and never lets a control byte reach a header.
#include <functional>

#include "review_doc.h"
#include "service_fixture.h"
#include "textfmt.h"

namespace velmora::svc_test {
namespace {

// Imports altered review files through the HTTP API and checks what the service stores, exports,
// shares or refuses. The usual path is to sign in for a token, edit a copy of the sample file,
// post it to the import route, then read the result back by the id in the reply. Small faults must
// come back mended, and content over a cap must be refused with a status and an exact message. One
// plain test skips HTTP and calls sanitize_review_parts directly on a NewReview. Expected values
// lean on the sample's shape: two passages, three questions, and a span of 5 to 11 on the first
// question.
class ImportRules : public ServiceTest {
 protected:
  // Returns the stored review as the service reads it back, not the import reply. GoogleTest's
  // ASSERT macros need a void function, so a failed import is recorded with EXPECT and null is
  // returned; the caller must check for an object before it looks inside.
  json import_and_read(const std::string& token, const json& file) {
    Reply r = call("POST", "/api/reviews/import", token, {{"file", file}});
    EXPECT_EQ(r.status, 200) << r.text;
    if (r.status != 200) return nullptr;
    return call("GET", "/api/reviews/" + std::to_string(r.body["id"].get<std::int64_t>()), token).body["review"];
  }
};

// True for tab and line breaks too, so it suits titles and header values but not passages, which
// may keep their newlines.
bool has_control_byte(const std::string& s) {
  // The bytes are read as unsigned: where plain char is signed, each byte of a Chinese character
  // would be negative and pass for a control below 0x20.
  for (unsigned char c : s) {
    if (c < 0x20 || c == 0x7F) return true;
  }
  // U+0085 is a control character that UTF-8 writes as two bytes, both above 0x7F, so the loop
  // can't see it.
  return s.find("\xC2\x85") != std::string::npos;
}

TEST_F(ImportRules, MendsWhatRenameAndApplyWouldRefuseAndKeepsTheRest) {
  std::string token = sign_in("t@school.test");
  using Edit = std::function<void(json&)>;
  using Check = std::function<void(const json&)>;
  // One fault per row: edit spoils a fresh copy of the sample, and check looks at the review read
  // back. Checks that the rows have in common stand in the loop below the table.
  struct Case {
    const char* what;
    Edit edit;
    Check check;
  };
  // Both ends are compared as json, so a null and a number can be told apart. The lookup is on a
  // const json, which must hold the key: a dropped span has to come back as two nulls, not as
  // missing fields.
  auto span = [](const json& q) { return std::pair{q["sourceStart"], q["sourceEnd"]}; };
  const std::pair<json, json> no_span{nullptr, nullptr};
  // Title rows: tab, CR and LF each become one space, while ESC, DEL, U+0085 and NUL vanish. The
  // limit is 100 UTF-16 units, so 99 letters and an emoji of two units make 101, and the whole
  // emoji goes rather than half of it. Span rows: if either end is bad, both are dropped, even
  // where the edit touched just one.
  std::vector<Case> cases = {
      {"a title of spaces", [](json& f) { f["title"] = "   "; },
       [](const json& r) { EXPECT_EQ(r["title"], "未命名讲评"); }},
      {"an empty title", [](json& f) { f["title"] = ""; }, [](const json& r) { EXPECT_EQ(r["title"], "未命名讲评"); }},
      {"a title over the rename limit",
       [](json& f) {
         // Each of these characters is one UTF-16 unit but three UTF-8 bytes, so 150 of them must
         // be cut to 100 characters, not to 100 bytes.
         std::string t;
         for (int i = 0; i < 150; ++i) t += "讲";
         f["title"] = t;
       },
       [](const json& r) { EXPECT_EQ(utf16_length(r["title"].get<std::string>()), 100u); }},
      {"a cut that would split a surrogate pair", [](json& f) { f["title"] = std::string(99, 'a') + "😀"; },
       [](const json& r) { EXPECT_EQ(r["title"], std::string(99, 'a')); }},
      {"control characters in the title",
       [](json& f) { f["title"] = std::string("高二\t期中\r\n讲评\x1b[0m\x7f\xC2\x85") + '\0' + "完"; },
       [](const json& r) { EXPECT_EQ(r["title"], "高二 期中  讲评[0m完"); }},
      {"an unknown question type", [](json& f) { f["questions"][0]["type"] = "essay"; },
       [](const json& r) {
         // Only the unknown type is blanked; the question itself stays, and its neighbour keeps
         // its own type.
         EXPECT_EQ(r["questions"][0]["type"], "");
         EXPECT_EQ(r["questions"][1]["type"], "reading");
       }},
      {"a reversed span",
       [](json& f) {
         f["questions"][0]["sourceStart"] = 11;
         f["questions"][0]["sourceEnd"] = 5;
       },
       [&](const json& r) { EXPECT_EQ(span(r["questions"][0]), no_span); }},
      {"a negative span", [](json& f) { f["questions"][0]["sourceStart"] = -1; },
       [&](const json& r) { EXPECT_EQ(span(r["questions"][0]), no_span); }},
      {"a span past the passage", [](json& f) { f["questions"][0]["sourceEnd"] = 25; },
       [&](const json& r) { EXPECT_EQ(span(r["questions"][0]), no_span); }},
      {"a span to the very end is kept", [](json& f) { f["questions"][0]["sourceEnd"] = 24; },
       [&](const json& r) {
         // The end is exclusive: 24 is the passage's length and is allowed, while 25 in the row
         // above is one too many.
         EXPECT_EQ(span(r["questions"][0]), (std::pair<json, json>{5, 24}));
       }},
      {"a span counted in UTF-16",
       [](json& f) {
         // The emoji counts as two units, so this text is 4 units long and the span 2 to 4 is
         // "ab". Counted in code points the length would be 3 and the span would be lost.
         f["passages"][0]["content"] = "😀ab";
         f["questions"][0]["sourceStart"] = 2;
         f["questions"][0]["sourceEnd"] = 4;
       },
       [&](const json& r) {
         EXPECT_EQ(span(r["questions"][0]), (std::pair<json, json>{2, 4}));
       }},
      {"a span past a UTF-16 passage",
       [](json& f) {
         // An end of 5 is past the 4 units but still within the 6 bytes of UTF-8, so a check
         // against the byte length would let it through.
         f["passages"][0]["content"] = "😀ab";
         f["questions"][0]["sourceStart"] = 2;
         f["questions"][0]["sourceEnd"] = 5;
       },
       [&](const json& r) { EXPECT_EQ(span(r["questions"][0]), no_span); }},
      {"a span that is text", [](json& f) { f["questions"][0]["sourceStart"] = "5"; },
       [&](const json& r) { EXPECT_EQ(span(r["questions"][0]), no_span); }},
      {"a span that is a fraction", [](json& f) { f["questions"][0]["sourceEnd"] = 9.5; },
       [&](const json& r) { EXPECT_EQ(span(r["questions"][0]), no_span); }},
      {"a span beyond 64 bits", [](json& f) { f["questions"][0]["sourceEnd"] = json::parse("18446744073709551615"); },
       [&](const json& r) { EXPECT_EQ(span(r["questions"][0]), no_span); }},
      {"a span on a question of no passage",
       [](json& f) {
         // The third question belongs to no passage, so even a small, well-ordered span has no
         // text to point into and is dropped.
         f["questions"][2]["sourceStart"] = 0;
         f["questions"][2]["sourceEnd"] = 2;
       },
       [&](const json& r) {
         EXPECT_EQ(span(r["questions"][2]), no_span);
         EXPECT_EQ(span(r["questions"][0]), (std::pair<json, json>{5, 11}));
       }},
      {"vocabulary that is not objects",
       [](json& f) { f["vocab"] = json::parse(R"([1, "home", null, [2], {"word": "home"}])"); },
       [](const json& r) { EXPECT_EQ(r["vocab"], json::parse(R"([{"word": "home"}])")); }},
      {"vocabulary that is not a list", [](json& f) { f["vocab"] = "home"; },
       [](const json& r) { EXPECT_TRUE(r["vocab"].is_null()); }},
      {"passage and question vocabulary that is not objects",
       [](json& f) {
         f["passages"][0]["meta"]["vocabulary"].push_back(7);
         f["questions"][0]["analysis"]["vocabulary"].push_back("x");
       },
       [](const json& r) {
         // The lists are filtered entry by entry: the stray 7 and "x" go, and the objects beside
         // them stay as they were.
         EXPECT_EQ(r["passages"][0]["meta"]["vocabulary"].size(), 1u);
         EXPECT_EQ(r["questions"][0]["analysis"]["vocabulary"], json::parse(R"([{"word": "walk", "pos": "v."}])"));
       }},
      {"long sentences that are not objects", [](json& f) { f["longSentences"].push_back(false); },
       [](const json& r) { EXPECT_EQ(r["longSentences"].size(), 1u); }},
      {"control characters in a passage keep its offsets",
       [](json& f) { f["passages"][0]["content"] = std::string("Tom\0 walked\nslowly\x1b home.", 25); },
       [&](const json& r) {
         // In a passage a control character becomes a space instead of vanishing, and the newline
         // stays. NUL and ESC are replaced one for one, so the text keeps its 25 units and the
         // span 5 to 11 still covers "walked". Dropping the NUL would shift every later offset by
         // one.
         EXPECT_EQ(r["passages"][0]["content"], "Tom  walked\nslowly  home.");
         EXPECT_EQ(span(r["questions"][0]), (std::pair<json, json>{5, 11}));
       }},
      {"an absurd ordinal", [](json& f) { f["questions"][1]["ordinal"] = 1e300; },
       [](const json& r) { EXPECT_EQ(r["questions"][1]["ordinal"], 2); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    json file = sample_review_file();
    c.edit(file);
    json review = import_and_read(token, file);
    // Stops the whole test when an import failed, since the lookups below need an object.
    ASSERT_TRUE(review.is_object());
    // The rest of the file goes in whole.
    EXPECT_EQ(review["passages"].size(), 2u);
    EXPECT_EQ(review["questions"].size(), 3u);
    // The first question's analysis must survive every row, including those that spoil its type,
    // its span or its vocabulary.
    EXPECT_EQ(review["questions"][0]["analysis"]["skill"], "副词");
    c.check(review);
  }
}

TEST_F(ImportRules, WhatTheServiceExportsAlwaysImportsAgainUnchanged) {
  std::string token = sign_in("t@school.test");
  json file = sample_review_file();
  // Several faults at once, so that one export shows them all mended. The start of 30 set below
  // lies beyond both the question's end and the passage.
  file["title"] = std::string("  坏\x01标题\r\n", 14) + std::string(120, 'x');
  file["questions"][0]["type"] = "essay";
  file["questions"][0]["sourceStart"] = 30;
  file["vocab"].push_back(nullptr);
  file["passages"][1]["meta"] = "not an object";
  Reply first = call("POST", "/api/reviews/import", token, {{"file", file}});
  ASSERT_EQ(first.status, 200) << first.text;
  std::string path = "/api/reviews/" + std::to_string(first.body["id"].get<std::int64_t>()) + "/export";
  Reply a = call("GET", path, token);
  ASSERT_EQ(a.status, 200);
  // The leading spaces are trimmed and \x01 is dropped, while CR and LF become two spaces. That
  // leaves 3 characters, 2 spaces and 95 of the 120 x's, 100 units in all. Trimming comes before
  // the cut; the other way round, two fewer x's would remain.
  EXPECT_EQ(a.body["title"], "坏标题  " + std::string(95, 'x'));

  // The mending holds still: a second pass changes nothing.
  Reply again = call("POST", "/api/reviews/import", token, {{"file", a.body}});
  ASSERT_EQ(again.status, 200) << again.text;
  Reply b = call("GET", "/api/reviews/" + std::to_string(again.body["id"].get<std::int64_t>()) + "/export", token);
  // Ids and the export's own stamps differ between two imports of the same content, so they are
  // removed from both sides before the comparison.
  for (json* f : {&a.body, &b.body}) {
    f->erase("exportedAt");
    f->erase("savedFrom");
    for (auto& p : (*f)["passages"]) p.erase("id");
    for (auto& q : (*f)["questions"]) q.erase("id"), q.erase("passageId");
  }
  EXPECT_EQ(a.body, b.body);

  // The shared copy takes the same road.
  Reply link = call("POST", "/api/reviews/" + std::to_string(first.body["id"].get<std::int64_t>()) + "/share", token);
  // The share token is whatever follows the last slash of the link. The shared copy is read
  // without signing in and then imported by another account.
  std::string share = link.body["url"].get<std::string>();
  Reply shared = call("GET", "/api/share/" + share.substr(share.rfind('/') + 1));
  ASSERT_EQ(shared.status, 200);
  EXPECT_EQ(call("POST", "/api/reviews/import", sign_in("other@school.test"), {{"file", shared.body["file"]}}).status,
            200);
}

TEST_F(ImportRules, NoControlByteReachesTheExportsFileName) {
  std::string token = sign_in("t@school.test");
  json file = sample_review_file();
  // The length is given because the text holds a NUL, at which a plain C string would end.
  file["title"] = std::string("期中\0\x1b\r\nSet-Cookie: x=1", 22);
  Reply imported = call("POST", "/api/reviews/import", token, {{"file", file}});
  ASSERT_EQ(imported.status, 200);
  std::string rid = std::to_string(imported.body["id"].get<std::int64_t>());
  // A rename that pastes a line break is mended the same way.
  Reply renamed = call("PATCH", "/api/reviews/" + rid, token, {{"title", "第一\n\t节\x07"}});
  ASSERT_EQ(renamed.status, 200) << renamed.text;
  // The line feed and the tab become a space each, and the BEL is dropped.
  EXPECT_EQ(call("GET", "/api/reviews/" + rid, token).body["review"]["title"], "第一  节");
  // A title with nothing left after mending is refused by a rename, whereas an import puts the
  // default title in its place.
  EXPECT_EQ(call("PATCH", "/api/reviews/" + rid, token, {{"title", "\r\n\t"}}).error(), "标题不能为空");

  std::string id2 =
      std::to_string(call("POST", "/api/reviews/import", token, {{"file", file}}).body["id"].get<std::int64_t>());
  // The first review now carries the renamed title and the second still has the imported one, so
  // both ways a title gets in are followed to the header.
  for (const std::string& id : {rid, id2}) {
    Reply exported = call("GET", "/api/reviews/" + id + "/export", token);
    ASSERT_EQ(exported.status, 200);
    // The client decodes the percent escapes, so this is the file name the teacher's disk sees.
    std::string disposition = exported.header("Content-Disposition");
    EXPECT_FALSE(has_control_byte(disposition)) << disposition;
    EXPECT_TRUE(exported.header("Set-Cookie").empty());
    EXPECT_FALSE(has_control_byte(exported.body["title"].get<std::string>()));
  }
}

TEST_F(ImportRules, OversizedFilesAreRefusedWithTheirCapAndStoreNothing) {
  std::string token = sign_in("t@school.test");
  auto with = [](std::function<void(json&)> edit) {
    json f = sample_review_file();
    edit(f);
    return f;
  };
  // The questions are empty objects, so the count is the only thing that can be refused; the same
  // helper later builds a paper exactly at the cap.
  auto many_questions = [](std::size_t n) {
    json f = {{"title", "大卷"}, {"passages", json::array()}, {"questions", json::array()}};
    for (std::size_t i = 0; i < n; ++i) f["questions"].push_back(json::object());
    return f;
  };
  std::string long_passage(500001, 'a');
  struct Case {
    const char* what;
    json file;
    int status;
    std::string error;
  };
  std::vector<Case> cases = {
      {"200,000 questions", many_questions(200000), 413, "讲评内容过多：最多 40 篇原文、200 道题"},
      {"201 questions", many_questions(201), 413, "讲评内容过多：最多 40 篇原文、200 道题"},
      {"41 passages", with([](json& f) {
         // 39 more on top of the sample's two make 41, one over the cap.
         for (int i = 0; i < 39; ++i) f["passages"].push_back({{"content", "x"}});
       }),
       413, "讲评内容过多：最多 40 篇原文、200 道题"},
      {"a passage over its cap", with([&](json& f) { f["passages"][1]["content"] = long_passage; }), 413,
       "第 2 篇原文过长（最多 500000 字）"},
      {"a stem over its cap", with([](json& f) { f["questions"][2]["stem"] = std::string(5001, 's'); }), 413,
       "第 3 道题的题干过长（最多 5000 字）"},
      {"an option over its cap",
       with([](json& f) { f["questions"][0]["options"][1]["text"] = std::string(5001, 'o'); }), 413,
       "第 1 道题的选项过长（最多 5000 字）"},
      {"a question number over its cap",
       with([](json& f) { f["questions"][0]["numberLabel"] = std::string(101, '1'); }), 413,
       "第 1 道题的题号过长（最多 100 字）"},
      {"an analysis over its cap",
       with([](json& f) { f["questions"][0]["analysis"]["reasoning"] = std::string(300 * 1024, 'r'); }), 413,
       "第 1 道题的讲评过大（最多 256 KB）"},
      {"too many vocabulary entries", with([](json& f) {
         // The 500 entries are added to those the sample already has, which takes the list past
         // its cap.
         for (int i = 0; i < 500; ++i) f["vocab"].push_back({{"word", "w"}});
       }),
       413, "讲评词汇条目过多（最多 500 条）"},
  };
  for (const auto& c : cases) {
    Reply r = call("POST", "/api/reviews/import", token, {{"file", c.file}});
    EXPECT_EQ(r.status, c.status) << c.what << ": " << r.text.substr(0, 200);
    EXPECT_EQ(r.error(), c.error) << c.what;
  }
  // Must come before the import at the caps below, which does store a review. An empty list shows
  // that no refused file left anything behind.
  EXPECT_TRUE(call("GET", "/api/reviews", token).body["reviews"].empty());

  // At the caps a paper still goes in.
  json full = many_questions(200);
  // The caps are inclusive: 200 questions, 40 passages and one passage of exactly 500000
  // characters are accepted together. The other 39 stay at 30000 each.
  for (int i = 0; i < 40; ++i) full["passages"].push_back({{"id", i}, {"content", std::string(30000, 'p')}});
  full["passages"][0]["content"] = std::string(500000, 'p');
  Reply ok = call("POST", "/api/reviews/import", token, {{"file", full}});
  EXPECT_EQ(ok.status, 200) << ok.text.substr(0, 200);
}

// Called directly because a json value can't carry these strings over HTTP: by default its dump
// throws on invalid UTF-8. The valid base has one passage, so index 0 exists and index 1 is the
// first that doesn't.
TEST(SanitizeReviewParts, RefusesWhatCannotBeMended) {
  struct Case {
    const char* what;
    std::function<void(NewReview&)> edit;
    int status;
    std::string error;
  };
  std::vector<Case> cases = {
      {"a title that is not UTF-8", [](NewReview& r) { r.title = "\xC0\xAF"; }, 400, "讲评标题不是有效的 UTF-8 文本"},
      {"a passage that is not UTF-8", [](NewReview& r) { r.passages[0].content = "ok\xFF"; }, 400,
       "第 1 篇原文不是有效的 UTF-8 文本"},
      {"a question of a passage that is not there", [](NewReview& r) { r.questions[0].passage_index = 1; }, 400,
       "第 1 道题引用了不存在的原文"},
  };
  for (const auto& c : cases) {
    NewReview r;
    r.title = "t";
    r.passages.push_back({"", "text", nullptr});
    r.questions.emplace_back();
    r.questions[0].passage_index = 0;
    c.edit(r);
    // Both outputs start out empty, so a match below proves that the function set them itself.
    std::string err;
    int status = 0;
    EXPECT_FALSE(sanitize_review_parts(&r, &err, &status)) << c.what;
    EXPECT_EQ(status, c.status) << c.what;
    EXPECT_EQ(err, c.error) << c.what;
  }
}

TEST_F(ImportRules, IdsTooLargeToExistAreNotFound) {
  std::string token = sign_in("t@school.test");
  // This id still fits in 64 bits, whereas the 30-digit one in the last row does not; both must
  // end in the same 404, not in a parse error or a server error.
  const std::string big = "9007199254740993";
  struct Case {
    std::string method, path, body;
  };
  for (const Case& c : std::vector<Case>{
           {"GET", "/api/reviews/" + big, ""},
           {"PATCH", "/api/reviews/" + big, R"({"title":"x"})"},
           {"DELETE", "/api/reviews/" + big, ""},
           {"GET", "/api/reviews/" + big + "/export", ""},
           {"POST", "/api/reviews/" + big + "/share", "{}"},
           {"DELETE", "/api/reviews/" + big + "/share", ""},
           {"POST", "/api/reviews/" + big + "/analyze", "{}"},
           {"GET", "/api/reviews/123456789012345678901234567890", ""},
       }) {
    Reply r = send(c.method, c.path, token, c.body);
    EXPECT_EQ(r.status, 404) << c.method << " " << c.path << ": " << r.text;
    EXPECT_EQ(r.error(), "讲评不存在或无权访问") << c.method << " " << c.path;
  }
}

}  // namespace
}  // namespace velmora::svc_test
