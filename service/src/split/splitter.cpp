// Puts the pieces together: lines, layout, the sections' readers, the key, and the notes.
#include <algorithm>
#include <map>
#include <set>

#include "split/answer_key.h"
#include "split/items.h"
#include "split/layout.h"
#include "split/lines.h"
#include "split/passage.h"
#include "split/sections.h"
#include "split/split.h"
#include "split/support.h"
#include "split/text.h"

namespace velmora::split {

// draft_json writes these names as "type" and parse_kind reads them back, so a new kind needs an
// entry in both.
const char* kind_name(Kind k) {
  switch (k) {
    case Kind::Cloze:
      return "cloze";
    case Kind::Reading:
      return "reading";
    case Kind::SevenFive:
      return "seven_five";
    case Kind::Grammar:
      return "grammar";
  }
  return "reading";
}

// The match is exact and case-sensitive: "Cloze" gives nullopt.
std::optional<Kind> parse_kind(std::string_view name) {
  if (name == "cloze") return Kind::Cloze;
  if (name == "reading") return Kind::Reading;
  if (name == "seven_five") return Kind::SevenFive;
  if (name == "grammar") return Kind::Grammar;
  return std::nullopt;
}

namespace {

// For notes and passage labels shown to the teacher; the wire uses kind_name instead.
const char* kind_label(Kind k) {
  switch (k) {
    case Kind::Cloze:
      return "完形填空";
    case Kind::Reading:
      return "阅读理解";
    case Kind::SevenFive:
      return "七选五";
    case Kind::Grammar:
      return "语法填空";
  }
  return "";
}

using Body = std::vector<const Line*>;

// The index starts again with each group of marks, so it says nothing of the question's printed
// number. add() turns it into a question by position.
struct SubMark {
  std::size_t pos;  // body lines before the mark
  int index;        // k of "【小题k】"
  std::string answer;
};

// The numbers are kept after the text is dropped, so that answers() does not report a listening
// answer in the key as one without its question.
struct Skipped {
  std::string name;
  Content content = Content::Unknown;
  std::vector<int> numbers;
  bool transcript = false;
};

// Works in one pass over the paper. Lines are sorted by role, each section's body is cut if need
// be and given to the reader of its kind, and add() puts the result into the draft. Answers
// printed beside questions wait in direct_ and those of the key in key_ until every question is
// known; answers() then joins them. An instance serves one run, since run() moves the draft out.
class Builder {
 public:
  // Keeps a reference, and section bodies hold pointers into the same vector, so `lines` must
  // outlive the Builder and stay unchanged.
  Builder(const std::vector<Line>& lines, std::optional<Kind> preferred) : lines_(lines), preferred_(preferred) {}

  // The order matters. The key block is read first because questions without numbers take theirs
  // from it, reading_spans() needs the answers already filled, and finish_notes() must come last
  // to gather the remarks of all the other steps.
  Draft run() {
    Layout layout = read_layout(lines_);
    std::vector<std::string> block;
    for (std::size_t i : layout.key_block) block.push_back(lines_[i].text);
    read_key_block(block, &key_);
    for (const Section& s : layout.sections) section(s, layout.roles);
    answers();
    reading_spans();
    finish_notes();
    return std::move(draft_);
  }

 private:
  // The kind a section holds, from its heading and, where that leaves a choice, its text.
  std::optional<Kind> choose(const Section& s, const Signals& sig, bool* by_preference) {
    *by_preference = false;
    // Two stemless items count as a cloze only beside a numbered blank; five are enough alone.
    // Grammar asks for three blanks and no options of any sort. The tests can overlap, and the
    // order inside pick settles that.
    bool seven = sig.shared_options && sig.blanks >= 2;
    bool cloze = sig.items_without_stem >= 2 && (sig.blanks >= 1 || sig.items_without_stem >= 5);
    bool grammar = sig.blanks >= 3 && sig.items_without_stem + sig.items_with_stem == 0 && !sig.shared_options;
    bool reading = sig.items_with_stem >= 1 && sig.prose_lines >= 1;
    bool single = sig.items_with_stem >= 1 && sig.prose_lines == 0;
    // Tries the teacher's choice for the two open cases, then the signals, then a list of one,
    // then the teacher's choice again. A kind outside `allowed` is never returned, so the heading
    // limits what text and preference can decide.
    auto pick = [&](std::initializer_list<Kind> allowed) -> std::optional<Kind> {
      auto ok = [&](Kind k) { return std::find(allowed.begin(), allowed.end(), k) != allowed.end(); };
      // Blanks with neither options nor hints could be any blank kind: the teacher's choice says.
      if (grammar && sig.hints == 0 && preferred_ && *preferred_ != Kind::Reading && ok(*preferred_)) {
        *by_preference = true;
        return preferred_;
      }
      // Questions with stems but no prose lack the passage that the reading test wants, so here
      // the choice of Reading decides, if the heading allows it.
      if (single && !reading && preferred_ == Kind::Reading && ok(Kind::Reading)) {
        *by_preference = true;
        return Kind::Reading;
      }
      // Seven-choose-five goes before cloze: a body with a shared option list, two blanks and two
      // stemless items passes both tests.
      if (seven && ok(Kind::SevenFive)) return Kind::SevenFive;
      if (cloze && ok(Kind::Cloze)) return Kind::Cloze;
      if (grammar && ok(Kind::Grammar)) return Kind::Grammar;
      if (reading && ok(Kind::Reading)) return Kind::Reading;
      // When the heading leaves one kind, it stands even if no signal supports it.
      if (allowed.size() == 1) return *allowed.begin();
      // The sum asks for at least one blank or item, so plain text is not forced into the
      // preferred kind.
      if (preferred_ && ok(*preferred_) && sig.blanks + sig.items_with_stem + sig.items_without_stem > 0) {
        *by_preference = true;
        return preferred_;
      }
      return std::nullopt;
    };
    switch (s.content) {
      // An instruction that reads like reading may still sit over blanks with options.
      case Content::Reading:
        if (s.named) return pick({Kind::Reading});
        if (seven) return Kind::SevenFive;
        // One item with a stem is enough to keep the section as reading.
        if (cloze && sig.items_with_stem == 0) return Kind::Cloze;
        return pick({Kind::Reading});
      case Content::SevenFive:
        return Kind::SevenFive;
      case Content::Cloze:
        // A heading that names the cloze outweighs the signs of a shared option list; an unnamed
        // one gives way to them.
        return s.named || !seven ? pick({Kind::Cloze}) : pick({Kind::SevenFive});
      case Content::Grammar:
        return Kind::Grammar;
      case Content::ReadingPart:
        return pick({Kind::Reading, Kind::SevenFive});
      case Content::LanguageUse:
        return pick({Kind::Cloze, Kind::Grammar});
      default:
        return pick({Kind::Reading, Kind::Cloze, Kind::SevenFive, Kind::Grammar});
    }
  }

  // Sorts the section's lines by role before anything is parsed. By the time handle() runs, key_
  // holds the key lines of this whole section, even those printed below its questions.
  void section(const Section& s, const std::vector<Role>& roles) {
    Body body;
    std::vector<std::pair<std::size_t, std::string>> marks;  // body position, unnumbered answer
    std::vector<SubMark> sub_marks;
    for (std::size_t i : s.lines) {
      const std::string& t = lines_[i].text;
      switch (roles[i]) {
        case Role::Body:
          body.push_back(&lines_[i]);
          break;
        case Role::KeyLine:
          read_key_line(t, answer_prefix(t) > 0, &key_);
          break;
        case Role::AnswerMark: {
          // The dereference relies on read_layout giving this role only to lines that answer_mark
          // accepts.
          std::string rest = *answer_mark(t);
          // Read into a local first: the numbers of a "【小题k】" mark count from one and must not
          // enter key_, where they would be taken for the paper's own question 1, 2 and so on. Its
          // notes are kept either way.
          KeyFindings k;
          read_key_line(rest, true, &k);
          for (auto& n : k.notes) key_.notes.push_back(std::move(n));
          if (contains(rest, "【小题")) {
            // "【答案】【小题1】B【小题2】C": the questions above the mark, counted from one.
            std::size_t p = 0;
            // For "【小题1】B【小题2】C" the first round reads the digits "1", steps over "】" and takes
            // "B" up to the next "【"; the second takes "C" up to the end of the line.
            while ((p = rest.find("【小题", p)) != std::string::npos) {
              p += std::string_view("【小题").size();
              std::size_t d = p;
              while (d < rest.size() && rest[d] >= '0' && rest[d] <= '9') ++d;
              // "】" is three bytes in UTF-8. A mark without digits or closing bracket is passed
              // over; p already stands behind its "【小题", so the search still moves on.
              if (d == p || rest.substr(d, 3) != "】") continue;
              int k_no = std::stoi(rest.substr(p, d - p));
              std::size_t a = d + 3;
              while (a < rest.size() && rest[a] == ' ') ++a;
              std::size_t z = rest.find("【", a);
              std::string ans(
                  trim_ascii(std::string_view(rest).substr(a, z == std::string::npos ? std::string::npos : z - a)));
              if (!ans.empty()) sub_marks.push_back({body.size(), k_no, ans});
              p = a;
            }
          } else if (!k.entries.empty()) {
            for (auto& e : k.entries) key_.entries.push_back(std::move(e));
          } else if (!rest.empty() && k.notes.empty()) {
            // An answer without a number can be tied to a question only by place, so the count of
            // body lines so far is stored with it. If the key reader left a note, the text is not
            // used as an answer.
            marks.emplace_back(body.size(), rest);
          }
          break;
        }
        default:
          break;
      }
    }
    // These sections are not parsed; skip() takes just their numbers and name. Their key lines
    // have already gone into key_ above.
    bool skipped = s.content == Content::Listening || s.content == Content::SingleChoice ||
                   s.content == Content::Correction || s.content == Content::Writing;
    if (skipped) {
      skip(s.skip_name, s.content, body);
      return;
    }
    // The paper's title over questions without headings of their own: the text decides.
    if (s.content == Content::Notice) {
      // Works on a copy because s is const. Unknown content opens all four kinds to choose(), and
      // the empty heading lets read_body() drop a mere title without a note.
      Section open = s;
      open.content = Content::Unknown;
      open.heading.clear();
      handle(open, body, marks, sub_marks);
      return;
    }
    handle(s, body, marks, sub_marks);
  }

  void handle(const Section& s, const Body& body, const std::vector<std::pair<std::size_t, std::string>>& marks,
              const std::vector<SubMark>& sub_marks) {
    if (body.empty()) return;
    // Reading questions and then a seven-choose-five passage under one heading: two sections.
    if (s.content == Content::ReadingPart || s.content == Content::Reading || s.content == Content::Unknown) {
      if (auto cut = seven_five_after_reading(body)) {
        Body first(body.begin(), body.begin() + static_cast<std::ptrdiff_t>(*cut));
        Body second(body.begin() + static_cast<std::ptrdiff_t>(*cut), body.end());
        read_body(s, first, marks, sub_marks, Kind::Reading);
        read_body(s, second, {}, {}, Kind::SevenFive);
        return;
      }
    }
    // A cloze's option groups and then a passage with blanks: the grammar section after it.
    if (s.content == Content::LanguageUse || s.content == Content::Cloze || s.content == Content::Unknown) {
      if (auto cut = blanks_after_options(body)) {
        Body first(body.begin(), body.begin() + static_cast<std::ptrdiff_t>(*cut));
        Body second(body.begin() + static_cast<std::ptrdiff_t>(*cut), body.end());
        read_body(s, first, marks, sub_marks, Kind::Cloze);
        Section rest = s;
        // Leaving the content as Cloze would make choose() answer Cloze again. As unnamed
        // LanguageUse, the second part is judged by its own signals, between cloze and grammar.
        rest.content = Content::LanguageUse;
        rest.named = false;
        read_body(rest, second, {}, {}, std::nullopt);
        return;
      }
    }
    read_body(s, body, marks, sub_marks, std::nullopt);
  }

  void read_body(const Section& s, const Body& body, const std::vector<std::pair<std::size_t, std::string>>& marks,
                 const std::vector<SubMark>& sub_marks, std::optional<Kind> forced) {
    Signals sig = read_signals(body);
    bool by_pref = false;
    std::optional<Kind> kind = forced ? forced : choose(s, sig, &by_pref);
    // A title or a name line above the first heading carries nothing to place.
    bool title = s.content == Content::Unknown && s.heading.empty() && sig.prose_lines < 3 && numbered(body).empty();
    if (!kind) {
      if (!title) unplaced(body);
      return;
    }
    Parsed p;
    switch (*kind) {
      case Kind::Reading:
        p = parse_reading(body);
        break;
      case Kind::Cloze:
        p = parse_cloze(body);
        break;
      case Kind::SevenFive:
        p = parse_seven_five(body);
        break;
      case Kind::Grammar:
        p = parse_grammar(body);
        break;
    }
    // Without questions, nothing of p reaches the draft, neither its passages nor its notes; one
    // note for the whole body stands in their place.
    if (p.questions.empty()) {
      if (title) return;
      unplaced(body, kind_label(*kind));
      return;
    }
    // Must come before the std::stoi calls below and in later steps, which throw on an empty
    // label. From here on each question in p has a number.
    number_unnumbered(p);
    // Numbered items of the body that no question took are named, never lost.
    std::set<int> taken;
    for (const auto& q : p.questions) taken.insert(std::stoi(q.q.number_label));
    std::vector<int> lost;
    for (int n : item_numbers(body)) {
      if (!taken.count(n)) lost.push_back(n);
    }
    if (!lost.empty()) {
      // With items 21 to 25 in the body and questions 21, 22, 24 and 25 from the reader, 23 is
      // reported here. It also joins unplaced_numbers_, so that answers() does not report it again
      // from the key.
      hold("第 " + number_ranges(lost) + " 题不像" + kind_label(*kind) + "的题目，未能识别，请核对原文。", lost);
      for (int n : lost) unplaced_numbers_.insert(n);
    }
    if (by_pref)
      notes_.push_back(std::string("有一部分无法从原文判断题型，已按所选的“") + kind_label(*kind) + "”处理（第 " +
                       number_ranges(numbers_of(p)) + " 题）。");
    add(p, marks, sub_marks);
  }

  // Questions the copy printed without numbers take, in order, the numbers of the key that no
  // question has, after the question before them; without such numbers, the next number on.
  void number_unnumbered(Parsed& p) {
    if (std::none_of(p.questions.begin(), p.questions.end(), [](const auto& q) { return q.q.number_label.empty(); })) {
      return;
    }
    // Takes in earlier sections as well as the numbers printed in this one, so a number handed out
    // below repeats none of them.
    std::set<int> used;
    for (const auto& q : draft_.questions) used.insert(std::stoi(q.number_label));
    for (const auto& q : p.questions) {
      if (!q.q.number_label.empty()) used.insert(std::stoi(q.q.number_label));
    }
    std::set<int> keyed;
    for (const auto& e : key_.entries) {
      if (!used.count(e.number)) keyed.insert(e.number);
    }
    // Numbering goes on from the last question already in the draft, or from 0 at the start of the
    // paper.
    int prev = draft_.questions.empty() ? 0 : std::stoi(draft_.questions.back().number_label);
    std::vector<int> from_key, by_place;
    for (std::size_t k = 0; k < p.questions.size(); ++k) {
      Question& q = p.questions[k].q;
      if (!q.number_label.empty()) {
        prev = std::stoi(q.number_label);
        continue;
      }
      // The next question printed with a number bounds the numbers this one may take.
      int bound = 1000;
      for (std::size_t j = k + 1; j < p.questions.size(); ++j) {
        if (!p.questions[j].q.number_label.empty()) {
          bound = std::stoi(p.questions[j].q.number_label);
          break;
        }
      }
      // Finds the smallest free key number above prev and below bound. After question 40, with 41,
      // 42 and 45 free in the key and 43 printed next, two unnumbered questions take 41 and 42,
      // and 45 stays free for a later one.
      auto it = keyed.upper_bound(prev);
      int n = 0;
      if (it != keyed.end() && *it < bound) {
        n = *it;
        keyed.erase(it);
        from_key.push_back(n);
      } else {
        // No key number fits: count on from the question before and step over used numbers. After
        // 40, with 41 in use, this gives 42.
        n = prev + 1;
        while (used.count(n)) ++n;
        by_place.push_back(n);
      }
      used.insert(n);
      q.number_label = std::to_string(n);
      prev = n;
    }
    // Numbers from the key and numbers by place are told apart for the teacher. Both remarks go to
    // notes_ alone, so they do not by themselves add "check" to the JSON.
    if (!from_key.empty()) {
      notes_.push_back("第 " + number_ranges(from_key) + " 题在原文中没有题号，已按答案中的题号依次编号，请核对。");
    }
    if (!by_place.empty()) {
      notes_.push_back("第 " + number_ranges(by_place) + " 题在原文中没有题号，已按位置依次编号，请核对。");
    }
  }

  // Call it only after number_unnumbered(): std::stoi throws on an empty label.
  static std::vector<int> numbers_of(const Parsed& p) {
    std::vector<int> n;
    for (const auto& q : p.questions) n.push_back(std::stoi(q.q.number_label));
    return n;
  }

  // English lines that start with a number: the questions of a skipped section.
  static std::vector<int> numbered(const Body& body) {
    std::vector<int> out;
    for (const Line* l : body) {
      // Looser than a question start: "4. ______ in the dark, …" counts here too.
      const std::string& t = l->text;
      // Up to four digits are read so that a year can be refused: "2023. ..." gives four and fails
      // the limit of three, where stopping at three would misread it. On an empty line t[0] is the
      // terminator, and the line is passed over.
      std::size_t p = t[0] == '(' ? 1 : 0, d = p;
      while (d < t.size() && d - p < 4 && t[d] >= '0' && t[d] <= '9') ++d;
      if (d == p || d - p > 3 || d >= t.size()) continue;
      std::size_t q = d;
      while (q < t.size() && t[q] == ' ') ++q;
      if (q >= t.size() || !(t[q] == '.' || t[q] == ')' || starts_with(std::string_view(t).substr(q), "、"))) continue;
      // A digit after the dot makes it a decimal: "3.5 million" is not item 3.
      if (t[q] == '.' && q + 1 < t.size() && t[q + 1] >= '0' && t[q + 1] <= '9') continue;
      std::string_view rest = std::string_view(t).substr(q + 1);
      int n = std::stoi(t.substr(p, d - p));
      if (n > 0 && ascii_letter_count(rest) >= 1 && !chinese_line(rest)) out.push_back(n);
    }
    return out;
  }

  // Records the section for finish_notes() and answers(). Neighbouring sections of the same name
  // share one entry, so the teacher gets one remark for them.
  void skip(const std::string& name, Content content, const Body& body) {
    bool listening = content == Content::Listening;
    std::vector<int> nums = numbered(body);
    bool transcript = false;
    if (listening) {
      for (const Line* l : body) {
        const std::string& t = l->text;
        // A transcript shows by speaker marks, "W:" or "M :", or by a short line such as "Text 1".
        // The limit of 12 bytes keeps out sentences that merely begin with "text".
        if (t.size() > 2 && (t[0] == 'W' || t[0] == 'M') && (t[1] == ':' || (t[1] == ' ' && t[2] == ':')))
          transcript = true;
        if (starts_with(ascii_lower(t), "text ") && t.size() <= 12) transcript = true;
      }
    }
    // The paper's own instructions are dropped without a remark, and numbers in them are not kept.
    if (name == "试卷说明") return;
    // "注意：…" under a writing task belongs to that task.
    bool more =
        !skipped_.empty() && (skipped_.back().name == name ||
                              (content == Content::Writing && skipped_.back().content == content && name == "写作"));
    if (more) {
      auto& s = skipped_.back();
      s.numbers.insert(s.numbers.end(), nums.begin(), nums.end());
      s.transcript = s.transcript || transcript;
      return;
    }
    skipped_.push_back(Skipped{name, content, nums, transcript});
  }

  // Reports a part that gave no questions and quotes its first line with at least two letters or
  // Chinese characters. If there is no such line, as with stray punctuation, nothing is said.
  // `tried` names the kind whose reader failed; null means that no kind could be chosen.
  void unplaced(const Body& body, const char* tried = nullptr) {
    std::string first;
    for (const Line* l : body) {
      if (ascii_letter_count(l->text) + han_count(l->text) >= 2) {
        first = l->text;
        break;
      }
    }
    if (first.empty()) return;
    std::vector<int> nums = numbered(body);
    std::string note = tried ? std::string("按“") + tried + "”没有识别出题目，这部分已跳过"
                             : std::string("有一部分无法判断题型，已跳过");
    if (!nums.empty()) note += "（第 " + number_ranges(nums) + " 题）";
    note += "，开头是“" + clip(first, 30) + "”。";
    hold(note, nums);
    for (int n : nums) unplaced_numbers_.insert(n);
  }

  // Moves the section's passages and questions into the draft, then places the answers printed
  // among them. p.questions keeps its size and body_line values after the moves, and the steps
  // below rely on them.
  void add(Parsed& p, const std::vector<std::pair<std::size_t, std::string>>& marks, const std::vector<SubMark>& subs) {
    std::vector<std::string> ids;
    for (auto& pp : p.passages) {
      Passage out;
      // GCC 12 warns falsely (-Wrestrict) on a literal plus a temporary string, so it is appended instead.
      out.id = std::string("p").append(std::to_string(draft_.passages.size() + 1));
      out.kind = p.kind;
      out.content = std::move(pp.content);
      out.label = label_for(p.kind, pp.marker);
      ids.push_back(out.id);
      draft_.passages.push_back(std::move(out));
    }
    // direct_ and draft_.questions grow together, so direct_[i] belongs to question i. first_q
    // turns an index within p into one of the draft.
    std::size_t first_q = draft_.questions.size();
    for (auto& pq : p.questions) {
      if (pq.passage >= 0) pq.q.passage_id = ids[static_cast<std::size_t>(pq.passage)];
      direct_.emplace_back();
      if (!pq.inline_answer.empty()) direct_.back().push_back(pq.inline_answer);
      draft_.questions.push_back(std::move(pq.q));
    }
    // "【答案】B" under a question belongs to the last question above it.
    for (const auto& [pos, text] : marks) {
      std::optional<std::size_t> best;
      for (std::size_t k = 0; k < p.questions.size(); ++k) {
        if (p.questions[k].body_line < pos && (!best || p.questions[*best].body_line <= p.questions[k].body_line)) {
          best = k;
        }
      }
      if (best) direct_[first_q + *best].push_back(text);
    }
    // "【小题k】" counts the questions between the mark and the mark before it.
    std::size_t since = 0;
    for (std::size_t m = 0; m < subs.size();) {
      std::size_t pos = subs[m].pos;
      std::vector<std::size_t> above;
      for (std::size_t k = 0; k < p.questions.size(); ++k) {
        if (p.questions[k].body_line < pos && p.questions[k].body_line >= since) above.push_back(k);
      }
      for (; m < subs.size() && subs[m].pos == pos; ++m) {
        std::size_t k = static_cast<std::size_t>(subs[m].index);
        // The marks count from one, the vector from zero. A number beyond the questions above is
        // dropped.
        if (k >= 1 && k <= above.size()) direct_[first_q + above[k - 1]].push_back(subs[m].answer);
      }
      since = pos;
    }
    for (auto& n : p.notes) notes_.push_back(std::move(n));
    held_.insert(held_.end(), p.held.begin(), p.held.end());
    left_out_.insert(p.left_out.begin(), p.left_out.end());
    // A number the section reported as unreadable is not also a key entry without its question.
    unplaced_numbers_.insert(p.left_out.begin(), p.left_out.end());
  }

  // Keeps the rule that a held note also stands in notes_. left_out_ is a set, so a number named
  // by two notes counts once.
  void hold(std::string note, const std::vector<int>& lost = {}) {
    notes_.push_back(note);
    held_.push_back(std::move(note));
    left_out_.insert(lost.begin(), lost.end());
  }

  // A printed marker resets the run of reading letters: no marker, then "C", then no marker gives
  // A, C, D. Other kinds carry a number from the second on: "完形填空", then "完形填空 2".
  std::string label_for(Kind k, char marker) {
    int& count = label_count_[k];
    ++count;
    switch (k) {
      case Kind::Reading: {
        char letter = marker ? marker : static_cast<char>('A' + (reading_letters_ % 26));
        reading_letters_ = (letter - 'A') + 1;
        return std::string("阅读 ") + letter;
      }
      default: {
        std::string base = kind_label(k);
        return count > 1 ? base + " " + std::to_string(count) : base;
      }
    }
  }

  // Gathers each question's candidate answers from its place and from the key, and fills one in
  // only when they agree. Duplicate numbers are settled first, because a key entry knows its
  // question by number alone.
  void answers() {
    std::map<int, std::vector<std::size_t>> by_number;
    for (std::size_t i = 0; i < draft_.questions.size(); ++i) {
      by_number[std::stoi(draft_.questions[i].number_label)].push_back(i);
    }
    std::map<int, std::vector<const KeyEntry*>> entries;
    for (const auto& e : key_.entries) entries[e.number].push_back(&e);
    std::vector<std::vector<std::string>> found(draft_.questions.size());
    for (std::size_t i = 0; i < direct_.size(); ++i) {
      for (const std::string& raw : direct_[i]) {
        // The question is already known by place, so the entry's number is just 0. A single letter
        // from A to G counts as a choice, anything else as words.
        KeyEntry e{0, raw, raw.size() == 1 && raw[0] >= 'A' && raw[0] <= 'G'};
        found[i].push_back(answer_for(draft_.questions[i], e));
      }
    }
    std::vector<int> duplicate, ambiguous, extra;
    for (const auto& [n, qs] : by_number) {
      if (qs.size() > 1) duplicate.push_back(n);
      auto it = entries.find(n);
      if (it == entries.end()) continue;
      if (qs.size() == 1) {
        for (const KeyEntry* e : it->second) found[qs[0]].push_back(answer_for(draft_.questions[qs[0]], *e));
      } else if (it->second.size() == qs.size()) {
        for (std::size_t k = 0; k < qs.size(); ++k)
          found[qs[k]].push_back(answer_for(draft_.questions[qs[k]], *it->second[k]));
      } else {
        ambiguous.push_back(n);
      }
    }
    std::set<int> skipped;
    for (const auto& s : skipped_) skipped.insert(s.numbers.begin(), s.numbers.end());
    for (const auto& [n, es] : entries) {
      if (by_number.count(n) || skipped.count(n) || unplaced_numbers_.count(n)) continue;
      // Just entries with a letter answer are reported; words under an unknown number pass without
      // a remark.
      if (std::any_of(es.begin(), es.end(), [](const KeyEntry* e) { return e->letter; })) extra.push_back(n);
    }
    std::vector<int> missing;
    std::vector<std::string> disagree;
    // A key that was there but could not be used (a ragged table) is no "no key".
    bool any_key = !key_.entries.empty() || !key_.notes.empty() ||
                   std::any_of(direct_.begin(), direct_.end(), [](const auto& v) { return !v.empty(); });
    for (std::size_t i = 0; i < draft_.questions.size(); ++i) {
      Question& q = draft_.questions[i];
      // Repeats and empty values fall away first. "B" beside the question and "B" in the key leave
      // one value, which is filled in; "B" and "C" leave two, and the answer stays empty with a
      // note.
      std::vector<std::string> values;
      for (const std::string& raw : found[i]) {
        const std::string& v = raw;
        if (v.empty()) continue;
        if (std::find(values.begin(), values.end(), v) == values.end()) values.push_back(v);
      }
      if (values.size() == 1) {
        q.answer = values[0];
      } else if (values.size() > 1) {
        std::string all;
        for (const auto& v : values) all += (all.empty() ? "" : " / ") + v;
        disagree.push_back("第 " + q.number_label + " 题的答案不一致（" + all + "），未填写。");
      } else if (std::find(ambiguous.begin(), ambiguous.end(), std::stoi(q.number_label)) == ambiguous.end()) {
        missing.push_back(std::stoi(q.number_label));
      }
    }
    for (auto& n : key_.notes) hold(std::move(n));
    for (auto& d : disagree) hold(std::move(d));
    if (!duplicate.empty()) {
      // A repeated number alone is not held, since its answers may still have been paired.
      notes_.push_back("第 " + number_ranges(duplicate) + " 题的题号在试卷中出现了不止一次，请核对。");
    }
    if (!ambiguous.empty()) {
      hold("第 " + number_ranges(ambiguous) + " 题的题号重复，答案无法对应到题目，未填写。");
    }
    if (!draft_.questions.empty()) {
      // One remark replaces a list of every number when the paper has no key at all.
      if (!any_key) {
        hold("没有找到答案，题目都未填写答案。");
      } else if (!missing.empty()) {
        hold("第 " + number_ranges(missing) + " 题：答案中没有给出，未填写。");
      }
    }
    // A key entry without its question is most often a question the split lost.
    if (!extra.empty()) hold("答案中的第 " + number_ranges(extra) + " 题在试卷中没有找到对应的题目，已忽略。", extra);
  }

  // Every reading question marks the sentence that supports its key (or, without a key, its
  // stem), within the paragraphs its stem names.
  void reading_spans() {
    // The pointers lead into draft_.passages, which must not grow or move while this map is in
    // use.
    std::map<std::string, const std::string*> content;
    for (const auto& p : draft_.passages) content[p.id] = &p.content;
    for (Question& q : draft_.questions) {
      if (q.kind != Kind::Reading || q.passage_id.empty()) continue;
      auto it = content.find(q.passage_id);
      if (it == content.end()) continue;
      const std::string& c = *it->second;
      std::string option;
      for (const auto& o : q.options)
        if (!q.answer.empty() && o.label == q.answer) option = o.text;
      auto span = supporting_sentences(c, q.stem, option, referenced_paragraphs(q.stem, c));
      if (!span) continue;
      // The draft counts UTF-16 units, while std::string counts bytes. In "“Hi" the H is at byte 3
      // but at unit 1.
      q.source_start = utf16_offset(c, span->first);
      q.source_end = utf16_offset(c, span->second);
    }
  }

  // The options decide how an entry is read: none means a word answer, otherwise a letter, with
  // the last label passed along ("G" for A to G, "D" if that label is empty). An empty result is
  // ignored by answers().
  std::string answer_for(const Question& q, const KeyEntry& e) {
    if (q.options.empty()) return word_answer(e);
    char last = q.options.back().label.empty() ? 'D' : q.options.back().label[0];
    return letter_answer(e, last);
  }

  // Puts skipped sections first, then the other remarks in the order they arose, each text once.
  // It moves the strings out of notes_ and held_, so it can run only once.
  void finish_notes() {
    std::vector<std::string> head;
    for (const auto& s : skipped_) {
      std::string n = "已跳过" + s.name;
      if (!s.numbers.empty() || s.transcript) {
        n += "（";
        if (!s.numbers.empty()) n += "第 " + number_ranges(s.numbers) + " 题";
        if (s.transcript) n += std::string(s.numbers.empty() ? "" : "，") + "含听力原文";
        n += "）";
      }
      head.push_back(n + "。");
    }
    if (draft_.questions.empty()) {
      head.insert(head.begin(), "没有识别出题目：请确认粘贴的是英语试卷（含题号与选项）。");
    }
    draft_.notes = std::move(head);
    for (auto& n : notes_) {
      if (std::find(draft_.notes.begin(), draft_.notes.end(), n) == draft_.notes.end())
        draft_.notes.push_back(std::move(n));
    }
    for (auto& n : held_) {
      if (std::find(draft_.held.begin(), draft_.held.end(), n) == draft_.held.end())
        draft_.held.push_back(std::move(n));
    }
    draft_.left_out = static_cast<int>(left_out_.size());
  }

  const std::vector<Line>& lines_;
  std::optional<Kind> preferred_;
  Draft draft_;
  // Grows while sections are read, so number_unnumbered() sees the key block and the key lines up
  // to the current section.
  KeyFindings key_;
  std::vector<std::vector<std::string>> direct_;  // answers printed with each question
  std::vector<Skipped> skipped_;
  std::vector<std::string> notes_;
  std::vector<std::string> held_;
  // Counted into the draft's left_out, whereas unplaced_numbers_ just keeps answers() from
  // reporting a number twice.
  std::set<int> left_out_;
  std::set<int> unplaced_numbers_;
  std::map<Kind, int> label_count_;
  // Distance from 'A' of the next letter for a reading passage without a marker.
  int reading_letters_ = 0;
};

}  // namespace

Draft split_paper(std::string_view text, std::optional<Kind> preferred) {
  std::vector<Line> lines = clean_lines(text);
  // `lines` is a local that outlives the temporary Builder, as its reference and line pointers
  // require. The draft holds its own strings.
  return Builder(lines, preferred).run();
}

nlohmann::json draft_json(const Draft& d) {
  using nlohmann::json;
  json passages = json::array();
  for (const auto& p : d.passages) {
    passages.push_back({{"id", p.id}, {"label", p.label}, {"type", kind_name(p.kind)}, {"content", p.content}});
  }
  json questions = json::array();
  for (const auto& q : d.questions) {
    json opts = json::array();
    for (const auto& o : q.options) opts.push_back({{"label", o.label}, {"text", o.text}});
    json j = {{"numberLabel", q.number_label}, {"type", kind_name(q.kind)}, {"stem", q.stem}, {"options", opts}};
    // An absent answer, passage or span leaves its key out altogether, so clients must test for
    // the key and not for an empty value.
    if (!q.answer.empty()) j["answer"] = q.answer;
    if (!q.passage_id.empty()) j["passageId"] = q.passage_id;
    if (q.source_start && q.source_end) {
      j["sourceStart"] = *q.source_start;
      j["sourceEnd"] = *q.source_end;
    }
    questions.push_back(std::move(j));
  }
  json out = {{"passages", passages}, {"questions", questions}};
  if (!d.notes.empty()) {
    std::string notes;
    // The remarks become one string with a line for each, while "check" carries the held ones as
    // an array.
    for (const auto& n : d.notes) notes += (notes.empty() ? "" : "\n") + n;
    out["notes"] = notes;
  }
  // Present only when the draft must be seen before it is saved.
  if (!d.held.empty()) out["check"] = {{"leftOut", d.left_out}, {"notes", d.held}};
  return out;
}

}  // namespace velmora::split
