// What the handout suites share: a review with every kind of question and every part a copy
// prints, the HTTP fixture that imports it, and readers of what comes back (docx, PDF, zip).
#pragma once

#include <zip.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>

#include <poppler-document.h>
#include <poppler-page-renderer.h>
#include <poppler-page.h>

#include "convert/docx.h"
#include "service_fixture.h"

namespace velmora::svc_test::handout_fixtures {

class Handouts : public ServiceTest {};

// Every piece of commentary carries a mark of its own, so that a copy can be searched for it.
inline const std::vector<std::string> kCommentary = {"考点甲", "讲评乙", "干扰丙", "建议丁",
                                                     "补充戊", "译文己", "结构庚"};

// All the marks of kCommentary sit in question 41 and in the long sentence of passage 1, so a
// change to either text must be made in both places. The order of the arrays matters too, since
// hard_review_file() edits passages and questions by index. In the class statistics the shares add
// up to 100, and the error rate of 45 is what is left after the 55 who chose the right answer A.
inline json review_file() {
  // The delimiter J is needed because the stem "(go)" contains a parenthesis followed by a quote,
  // which would end a plain raw string.
  return json::parse(R"J({
    "format": "velmora-review", "version": 2, "title": "高二期中讲评", "kind": "review",
    "passages": [
      {"id": 1, "label": "完形", "content": "Tom __41__ home and __42__ a book.\nHe was happy.",
       "meta": {"vocabulary": [{"word": "happy", "pos": "adj.", "meanings": ["快乐的", "幸福的"]}],
                "longSentences": [{"sentence": "Tom walked home and read a book because he was happy.",
                                   "analysis": "结构庚：because 引导原因状语从句", "translation": "译文己：汤姆走回家读书。"}]}},
      {"id": 2, "label": "阅读 A", "content": "Reading passage about a library in the city.", "meta": null},
      {"id": 3, "label": "", "content": "Seven five passage. __36__ Then more. __37__", "meta": null},
      {"id": 4, "label": "语法填空", "content": "She __61__ (go) to school yesterday.", "meta": null}
    ],
    "questions": [
      {"passageId": 1, "type": "cloze", "numberLabel": "41", "ordinal": 41, "stem": "",
       "options": [{"label": "A", "text": "walked"}, {"label": "B", "text": "ran"}, {"label": "C", "text": "flew"}, {"label": "D", "text": "swam"}],
       "answer": "A",
       "analysis": {"answer": "A", "skill": "考点甲：动词辨析", "reasoning": "讲评乙：根据 home 判断",
                    "distractors": [{"label": "B", "why": "干扰丙：与语境不符"}], "teachingTips": ["建议丁：先读全文"],
                    "vocabulary": [{"word": "walk", "pos": "v.", "meanings": ["走"]}]},
       "note": "补充戊：板书 walk home", "classStats": {"choices": {"A": 55, "B": 30, "C": 10, "D": 5}, "errorRate": 45, "students": 40}},
      {"passageId": 1, "type": "cloze", "numberLabel": "42", "ordinal": 42, "stem": "",
       "options": [{"label": "A", "text": "read"}, {"label": "B", "text": "wrote"}, {"label": "C", "text": "sold"}, {"label": "D", "text": "lost"}],
       "answer": "A"},
      {"passageId": 2, "type": "reading", "numberLabel": "56", "ordinal": 56, "stem": "Where is the library?",
       "options": [{"label": "A", "text": "In the city centre near the park"}, {"label": "B", "text": "Beside the old railway station"},
                   {"label": "C", "text": "On the hill behind the school"}, {"label": "D", "text": "Next to the new hospital"}],
       "answer": "A"},
      {"passageId": 2, "type": "reading", "numberLabel": "57", "ordinal": 57, "stem": "What does the writer think of the library?",
       "options": [{"label": "A", "text": "It is a quiet place where people of every age come together to read and to learn."},
                   {"label": "B", "text": "It is too far from the centre of the city for most of the students who need it."},
                   {"label": "C", "text": "It should be closed because almost nobody goes there any more on weekdays."},
                   {"label": "D", "text": "It has more books than any other library that the writer has ever visited."}],
       "answer": "A"},
      {"passageId": 3, "type": "seven_five", "numberLabel": "36", "ordinal": 36, "stem": "",
       "options": [{"label": "A", "text": "First sentence."}, {"label": "B", "text": "Second sentence."}, {"label": "C", "text": "Third sentence."},
                   {"label": "D", "text": "Fourth sentence."}, {"label": "E", "text": "Fifth sentence."}, {"label": "F", "text": "Sixth sentence."},
                   {"label": "G", "text": "Seventh sentence."}],
       "answer": "C"},
      {"passageId": 3, "type": "seven_five", "numberLabel": "37", "ordinal": 37, "stem": "",
       "options": [{"label": "A", "text": "First sentence."}, {"label": "B", "text": "Second sentence."}, {"label": "C", "text": "Third sentence."},
                   {"label": "D", "text": "Fourth sentence."}, {"label": "E", "text": "Fifth sentence."}, {"label": "F", "text": "Sixth sentence."},
                   {"label": "G", "text": "Seventh sentence."}],
       "answer": "F"},
      {"passageId": 4, "type": "grammar", "numberLabel": "61", "ordinal": 61, "stem": "(go)", "options": [], "answer": "went"}
    ],
    "vocab": [{"word": "library", "pos": "n.", "meanings": ["图书馆"]}],
    "longSentences": []
  })J");
}

// The same paper made hard to print: a title no file system takes, a passage of 30,000
// characters, a question of twelve options, an emoji and rare CJK characters (one outside every
// installed face).
inline json hard_review_file() {
  json file = review_file();
  file["title"] = "期中/讲评:卷*?\"<>|.";
  std::string long_passage;
  // Numbered words keep every piece distinct. The loop stops after word3456 at 30,003 characters;
  // the closing THE-END then shows whether a copy carries the passage to its end.
  for (int i = 0; long_passage.size() < 30000; ++i) long_passage += "word" + std::to_string(i) + " ";
  long_passage += "THE-END";
  file["passages"][1]["content"] = long_passage;
  json twelve = json::array();
  // Labels run from A to L with texts optA to optL, so question 56 keeps a valid answer, A.
  for (char c = 'A'; c < 'A' + 12; ++c)
    twelve.push_back({{"label", std::string(1, c)}, {"text", std::string("opt") + c}});
  file["questions"][2]["options"] = twelve;
  // Question 57 keeps its four long options. The emoji and 𠀀 take four bytes each in UTF-8, 龘
  // takes three.
  file["questions"][3]["stem"] = "表情 😀 与生僻字 龘 𠀀 在此";
  return file;
}

// Reads one entry of an archive held in memory, by its exact path. The result is empty for an
// unreadable archive and a missing entry as well as for an empty one, so a caller cannot tell
// these apart. The archive reads from `bytes` without copying and is closed before returning.
inline std::string zip_entry(const std::string& bytes, const char* name) {
  zip_error_t err;
  zip_error_init(&err);
  zip_source_t* src = zip_source_buffer_create(bytes.data(), bytes.size(), 0, &err);
  zip_t* z = zip_open_from_source(src, ZIP_RDONLY, &err);
  if (!z) {
    // libzip takes over the source only when opening succeeds; after a failure it is still ours to
    // free. On success zip_close() releases it.
    zip_source_free(src);
    return {};
  }
  std::string out;
  if (zip_file_t* f = zip_fopen(z, name, 0)) {
    char buf[65536];
    for (zip_int64_t n; (n = zip_fread(f, buf, sizeof buf)) > 0;) out.append(buf, static_cast<std::size_t>(n));
    zip_fclose(f);
  }
  zip_close(z);
  return out;
}

inline std::string docx_text(const std::string& bytes) {
  return convert::docx_to_text(bytes, convert::Limits{}, convert::Deadline(std::chrono::seconds(30))).text;
}

// `all` joins the pages with a newline after each, so a phrase that runs over a page break is not
// found in it as one piece.
struct PdfText {
  std::vector<std::string> pages;
  std::string all;
  std::vector<poppler::font_info> fonts;
};

// A PDF that cannot be loaded gives a result without pages, so callers should check `pages` before
// they use it. Poppler reads from `bytes` in place, which must stay alive as long as the document
// does.
inline PdfText pdf_text(const std::string& bytes) {
  PdfText out;
  std::unique_ptr<poppler::document> doc(
      poppler::document::load_from_raw_data(bytes.data(), static_cast<int>(bytes.size())));
  if (!doc) return out;
  for (int i = 0; i < doc->pages(); ++i) {
    std::unique_ptr<poppler::page> p(doc->create_page(i));
    auto utf8 = p->text().to_utf8();
    out.pages.emplace_back(utf8.begin(), utf8.end());
    out.all += out.pages.back() + "\n";
  }
  out.fonts = doc->fonts();
  return out;
}

// Page 1 as a picture, kept where VELMORA_HANDOUT_SHOTS names (the screenshots in docs/ are made so).
inline void keep_first_page(const std::string& bytes, const std::string& name) {
  const char* dir = std::getenv("VELMORA_HANDOUT_SHOTS");
  if (!dir) return;
  // The whole PDF is kept beside the picture. `name` brings its own extension for the picture, so
  // "a.png" also yields "a.png.pdf".
  std::ofstream(std::string(dir) + "/" + name + ".pdf", std::ios::binary) << bytes;
  std::unique_ptr<poppler::document> doc(
      poppler::document::load_from_raw_data(bytes.data(), static_cast<int>(bytes.size())));
  std::unique_ptr<poppler::page> p(doc->create_page(0));
  poppler::page_renderer r;
  r.set_render_hints(poppler::page_renderer::antialiasing | poppler::page_renderer::text_antialiasing);
  // At 110 dots per inch an A4 page becomes about 910 by 1286 pixels.
  r.render_page(p.get(), 110, 110).save(std::string(dir) + "/" + name, "png");
}

// Offsets of `parts` in `text`, each searched after the one before: npos where the order breaks.
inline bool in_order(const std::string& text, const std::vector<std::string>& parts, std::string* missing) {
  // The result is true when every part is found, also for an empty list; otherwise `missing`
  // receives the first part that is not. Searching resumes behind each match, so a repeated part
  // needs a second occurrence: "ab", "ab" is in order in "abcab" but not in "abc".
  std::size_t at = 0;
  for (const auto& p : parts) {
    std::size_t found = text.find(p, at);
    if (found == std::string::npos) {
      *missing = p;
      return false;
    }
    at = found + p.size();
  }
  return true;
}

// Poppler keeps no space between two Chinese characters however far apart they are set.
inline std::string squeeze(std::string s) {
  // Only the plain space goes; line breaks stay. Latin words run together as well, "Tom walked"
  // becoming "Tomwalked", so a text searched for in the result must have no spaces either.
  s.erase(std::remove(s.begin(), s.end(), ' '), s.end());
  return s;
}

// Decodes byte by byte, so a Chinese character comes back from three escapes: %E8%AE%B2 gives 讲. A
// plus sign stays as it is, and so does a percent sign with fewer than two characters after it.
// Other escapes must be hexadecimal, or std::stoi may throw.
inline std::string unescape_percent(const std::string& s) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%' && i + 2 < s.size()) {
      out += static_cast<char>(std::stoi(s.substr(i + 1, 2), nullptr, 16));
      i += 2;
    } else {
      out += s[i];
    }
  }
  return out;
}

// Each test starts signed in, with review_file() already imported under `id`. If the import fails,
// the assertion in SetUp() keeps GoogleTest from running the test body.
class HandoutsWithReview : public Handouts {
 protected:
  void SetUp() override {
    Handouts::SetUp();
    token = sign_in("t@school.test");
    Reply r = call("POST", "/api/reviews/import", token, {{"file", review_file()}});
    ASSERT_EQ(r.status, 200) << r.text;
    id = r.body["id"];
  }
  // `query` goes into the URL unchanged, for example "copy=student&format=pdf", so the caller
  // escapes it where needed.
  Reply handout(const std::string& query) {
    return call("GET", "/api/reviews/" + std::to_string(id) + "/handout?" + query, token);
  }
  std::string token;
  std::int64_t id = 0;
};

}  // namespace velmora::svc_test::handout_fixtures
