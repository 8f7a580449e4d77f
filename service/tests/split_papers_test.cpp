// The fixture papers under fixtures/papers: each NAME.txt is split and compared with
// NAME.expect.json (passages, and per question its number, kind, answer, option count, span
// text and first option), and every paper, with or without expectations, must keep the draft's
// promises: spans inside their passage, a blank's span holding its number, passage ids that
// exist, every number accounted for.
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "paper_fixtures.h"
#include "split/split.h"
#include "textfmt.h"

namespace velmora::split {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using paper_test::utf16_slice;

// Binary mode hands over the line ends as they are in the file. A file that cannot be opened gives
// an empty string, not an error.
std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// directory_iterator promises no order, so the paths are sorted to make runs repeatable. The
// expectation files end in .json and are left out by the filter.
std::vector<fs::path> papers() {
  std::vector<fs::path> out;
  for (const auto& e : fs::directory_iterator(VELMORA_SPLIT_FIXTURES)) {
    if (e.path().extension() == ".txt") out.push_back(e.path());
  }
  std::sort(out.begin(), out.end());
  return out;
}

// 21-23,27 becomes 21, 22, 23 and 27. A part without a hyphen is a range of one, and a part that
// does not start with a number makes stoi throw.
std::set<int> expand(const std::string& ranges) {
  std::set<int> out;
  std::stringstream ss(ranges);
  std::string part;
  while (std::getline(ss, part, ',')) {
    auto dash = part.find('-');
    int a = std::stoi(part.substr(0, dash));
    int b = dash == std::string::npos ? a : std::stoi(part.substr(dash + 1));
    for (int n = a; n <= b; ++n) out.insert(n);
  }
  return out;
}

// Numbers a note speaks of: "第 21–23、27 题".
std::set<int> noted_numbers(const std::vector<std::string>& notes) {
  std::set<int> out;
  // std::regex matches bytes here, so the class admits the single bytes of the dash and of 、. That
  // is enough to capture a whole list such as 21–23、27.
  std::regex group("第 ([0-9–、]+) 题");
  for (const auto& n : notes) {
    for (std::sregex_iterator it(n.begin(), n.end(), group), end; it != end; ++it) {
      std::string list = (*it)[1];
      std::size_t p = 0;
      while (p < list.size()) {
        std::size_t q = list.find("、", p);
        std::string item = list.substr(p, q == std::string::npos ? std::string::npos : q - p);
        std::size_t dash = item.find("–");
        int a = std::stoi(item.substr(0, dash));
        // Three is the length of the dash in UTF-8, and of 、 below. In 21–23 the dash is found at
        // offset 2, so the upper end is read from offset 5.
        int b = dash == std::string::npos ? a : std::stoi(item.substr(dash + 3));
        for (int k = a; k <= b; ++k) out.insert(k);
        if (q == std::string::npos) break;
        p = q + 3;
      }
    }
  }
  return out;
}

Draft split_fixture(const fs::path& txt, const json& expect) {
  std::optional<Kind> preferred;
  // Without a type no preference is passed, and the paper alone decides the kinds.
  if (expect.contains("type")) preferred = parse_kind(expect["type"].get<std::string>());
  return split_paper(read_file(txt), preferred);
}

json expectation(const fs::path& txt) {
  fs::path e = txt;
  e.replace_extension(".expect.json");
  // Null stands for a paper without expectations: the first test skips it, the second still checks
  // it.
  if (!fs::exists(e)) return nullptr;
  return json::parse(read_file(e));
}

TEST(SplitPapers, EachPaperGivesTheExpectedQuestions) {
  int checked = 0;
  for (const auto& txt : papers()) {
    json expect = expectation(txt);
    if (expect.is_null()) continue;
    ++checked;
    SCOPED_TRACE(txt.filename().string());
    Draft d = split_fixture(txt, expect);
    std::map<std::string, const Passage*> by_id;
    // The map points into d.passages, so d must stay unchanged while the map is in use.
    for (const auto& p : d.passages) by_id[p.id] = &p;

    std::vector<std::pair<std::string, std::string>> passages;
    for (const auto& p : d.passages) passages.emplace_back(p.label, kind_name(p.kind));
    std::vector<std::pair<std::string, std::string>> want_passages;
    for (const auto& p : expect["passages"]) want_passages.emplace_back(p[0], p[1]);
    EXPECT_EQ(passages, want_passages);

    const json& want = expect["questions"];
    ASSERT_EQ(d.questions.size(), want.size());
    for (std::size_t i = 0; i < want.size(); ++i) {
      const Question& q = d.questions[i];
      // A row is read by position: number, kind, answer, option count, span text, first option.
      // Null for the span demands that there is none; null for the first option leaves it
      // unchecked.
      const json& w = want[i];
      SCOPED_TRACE("question " + w[0].get<std::string>());
      EXPECT_EQ(q.number_label, w[0].get<std::string>());
      EXPECT_EQ(kind_name(q.kind), w[1].get<std::string>());
      EXPECT_EQ(q.answer, w[2].get<std::string>());
      EXPECT_EQ(q.options.size(), w[3].get<std::size_t>());
      if (w[4].is_null()) {
        EXPECT_FALSE(q.source_start.has_value());
      } else {
        ASSERT_TRUE(q.source_start && q.source_end && by_id.count(q.passage_id));
        // The offsets count UTF-16 units while content is UTF-8, so a plain substr would go wrong
        // after the first character outside ASCII.
        std::string span = utf16_slice(by_id[q.passage_id]->content, *q.source_start, *q.source_end);
        std::string w_span = w[4];
        static const std::string kCut = "…";
        // An expected span ending in … is compared as a prefix: Tom lives… accepts any span that
        // begins with Tom lives. The mark on its own is taken literally.
        if (w_span.size() > kCut.size() && w_span.compare(w_span.size() - kCut.size(), kCut.size(), kCut) == 0) {
          w_span.erase(w_span.size() - kCut.size());
          EXPECT_EQ(span.substr(0, w_span.size()), w_span);
        } else {
          EXPECT_EQ(span, w_span);
        }
      }
      if (!w[5].is_null()) {
        ASSERT_FALSE(q.options.empty());
        EXPECT_EQ(q.options[0].text, w[5].get<std::string>());
      }
    }
    // The notes must agree in full, both text and order, so an extra note fails as well.
    EXPECT_EQ(d.notes, expect["notes"].get<std::vector<std::string>>());
  }
  // Keeps the test from passing when no expectation file was found.
  EXPECT_GE(checked, 1);
}

// Most of these checks need no expected values, so a paper added as a .txt alone is covered too.
TEST(SplitPapers, EveryDraftKeepsItsPromises) {
  for (const auto& txt : papers()) {
    SCOPED_TRACE(txt.filename().string());
    json expect = expectation(txt);
    Draft d = split_fixture(txt, expect.is_null() ? json::object() : expect);
    std::map<std::string, const Passage*> by_id;
    for (const auto& p : d.passages) {
      // emplace refuses a key that is already there and reports false, which exposes a repeated
      // id.
      EXPECT_TRUE(by_id.emplace(p.id, &p).second) << "passage id used twice: " << p.id;
      EXPECT_TRUE(valid_utf8(p.content));
    }
    for (const auto& q : d.questions) {
      SCOPED_TRACE("question " + q.number_label);
      EXPECT_TRUE(valid_utf8(q.stem));
      if (!q.passage_id.empty()) {
        ASSERT_TRUE(by_id.count(q.passage_id)) << q.passage_id;
      }
      ASSERT_EQ(q.source_start.has_value(), q.source_end.has_value());
      // A reading question always marks where its answer stands.
      if (q.kind == Kind::Reading && !q.passage_id.empty()) {
        EXPECT_TRUE(q.source_start.has_value());
      }
      if (q.source_start) {
        // An id that is not empty was found in by_id above, so the lookups below cannot meet the
        // null pointer operator[] would insert for an unknown one.
        ASSERT_FALSE(q.passage_id.empty());
        EXPECT_LT(*q.source_start, *q.source_end);
        EXPECT_LE(*q.source_end, utf16_length(by_id[q.passage_id]->content));
        // A blank's span is the blank, which carries its number.
        if (q.kind != Kind::Reading) {
          std::string span = utf16_slice(by_id[q.passage_id]->content, *q.source_start, *q.source_end);
          EXPECT_NE(span.find(q.number_label), std::string::npos) << span;
        }
      }
      if (q.kind != Kind::Reading && !q.source_start) {
        // A blank may lack a place in its passage only if a note names its number, so that the gap
        // is reported.
        EXPECT_TRUE(noted_numbers(d.notes).count(std::stoi(q.number_label))) << "a blank without its place, unnoted";
      }
      if (!q.answer.empty() && !q.options.empty()) {
        bool names_option = false;
        for (const auto& o : q.options) names_option = names_option || o.label == q.answer;
        // Where there are options the answer must be one of their labels. A blank answered in
        // words has no options and is exempt.
        EXPECT_TRUE(names_option) << q.answer;
      }
    }
    if (expect.is_null() || !expect.contains("numbers")) continue;
    // Every number of the paper is one question, or is named in the notes.
    std::set<int> numbers = expand(expect["numbers"]);
    std::set<int> noted = noted_numbers(d.notes);
    std::map<int, int> count;
    for (const auto& q : d.questions) {
      int n = std::stoi(q.number_label);
      ++count[n];
      EXPECT_TRUE(numbers.count(n)) << "a question the paper does not have: " << n;
    }
    for (int n : numbers) {
      // A number used twice fails even if it is noted, and one that is missing passes only if it
      // is. count[n] gives 0 for a number no question has.
      EXPECT_TRUE(count[n] == 1 || (count[n] == 0 && noted.count(n)))
          << "number " << n << " appears " << count[n] << " times and is " << (noted.count(n) ? "" : "not ")
          << "in the notes";
    }
  }
}

}  // namespace
}  // namespace velmora::split
