// The printed forms the splitter must read, one table each: question numbers, option labels,
// blanks, answer keys, page furniture and the paragraphs a stem points to.
#include <tuple>

#include <gtest/gtest.h>

#include "split/answer_key.h"
#include "split/items.h"
#include "split/lines.h"
#include "split/passage.h"
#include "split/split.h"

namespace velmora::split {
namespace {

// leading_number returns the number, the offset where the rest of the line begins and, for forms
// like ( B )21., the answer printed in front. By default it wants a delimiter or an option label
// after the number; with true as second argument it also takes a bare number. Both modes have
// lines they must refuse.
TEST(SplitForms, QuestionNumbers) {
  struct Case {
    std::string line;
    int number;
    std::string rest;
  };
  // 41.A.went and 41 A. went both keep the A in the rest, because the label belongs to the first
  // option. The second has no delimiter, yet passes the default call since an option label
  // follows. An answer bracket in front, filled or empty, is skipped.
  const std::vector<Case> cases = {
      {"21. What is it?", 21, "What is it?"},        {"21.What is it?", 21, "What is it?"},
      {"21 . What is it?", 21, "What is it?"},       {"21、What is it?", 21, "What is it?"},
      {"(21) What is it?", 21, "What is it?"},       {"(21)What is it?", 21, "What is it?"},
      {"21) What is it?", 21, "What is it?"},        {"41.A.went B.came", 41, "A.went B.came"},
      {"41 A. went B. came", 41, "A. went B. came"}, {"( B )21. What is it?", 21, "What is it?"},
      {"(  )21. What is it?", 21, "What is it?"},    {"41.", 41, ""},
  };
  // A stem that lost the space before its options still has them.
  std::vector<Line> glued{Line{"21. What is it?A. x B. y C. z D. w", false, false}};
  std::vector<const Line*> one{&glued[0]};
  // The range is half open, from 0 up to but not including 1, and D is the last option label to
  // look for. The stem has to end at the question mark although A. touches it.
  ItemRun run = read_items(one, 0, 1, 'D');
  ASSERT_EQ(run.items.size(), 1u);
  EXPECT_EQ(run.items[0].stem, "What is it?");
  EXPECT_EQ(run.items[0].options.size(), 4u);
  for (const auto& c : cases) {
    // Full-width forms arrive normalised: "２１．" and "（２１）" read as "21." and "(21)".
    auto m = leading_number(c.line);
    ASSERT_TRUE(m) << c.line;
    EXPECT_EQ(m->number, c.number) << c.line;
    // For 41. the offset equals the line's length, which substr accepts and answers with an empty
    // string.
    EXPECT_EQ(c.line.substr(m->end), c.rest) << c.line;
  }
  EXPECT_EQ(leading_number("( B )21. What is it?")->inline_answer, "B");
  // Without a delimiter only where the caller's run of numbers confirms it.
  for (auto [line, number, rest] :
       std::vector<std::tuple<std::string, int, std::string>>{{"32 What is it?", 32, "What is it?"},
                                                              {"11What is it?", 11, "What is it?"},
                                                              {"9 I think so.", 9, "I think so."}}) {
    // The same line must fail by default and pass with the flag; bare then marks the match as one
    // made without a delimiter.
    EXPECT_FALSE(leading_number(line)) << line;
    auto m = leading_number(line, true);
    ASSERT_TRUE(m) << line;
    EXPECT_TRUE(m->bare);
    EXPECT_EQ(m->number, number) << line;
    EXPECT_EQ(line.substr(m->end), rest) << line;
  }
  // Refused even with the flag: a four-digit year, a lower-case word after the number, an open
  // bracket, a digit that is part of a word. 41  The next step differs from 32 What is it? by its
  // second space, the padding that marks a blank in running text.
  for (std::string no :
       {"1990 What a year.", "41  at work", "41  The next step", "20 students came.", "(21 What", "3D printers"}) {
    EXPECT_FALSE(leading_number(no, true)) << no;
  }
  // Some of these have a delimiter and are still no question: 41. ____ he went is a blank inside a
  // text, 1.5 is a decimal, 1234 has too many digits, and in Tom is 21. the number does not lead
  // the line.
  for (std::string no : {"1990 was a good year.", "20 students came.", "41. ____ he went", "1.5 hours", "1234. x",
                         "0. x", "Tom is 21.", "(discover) it"}) {
    EXPECT_FALSE(leading_number(no)) << no;
  }
}

// clean_lines turns full-width forms into ASCII, shrinks runs of spaces and drops control bytes
// and invalid UTF-8. In these cases two spaces survive just around a bare number that may be a
// blank, and find_blanks depends on that padding.
TEST(SplitForms, NormalisedLines) {
  struct Case {
    std::string raw, normal;
    bool indented;
  };
  // \xE3\x80\x80 is the ideographic space in UTF-8. The literals are broken before 41, 42 and the
  // letter a because a hex escape swallows every hex digit after it. Of the invalid pair \xC3\x28
  // the first byte goes and the second stays as a bracket.
  const std::vector<Case> cases = {
      {"２１．Ｗｈａｔ  is  it？", "21.What is it?", false},
      {"（２１）　Ａ．went", "(21) A.went", false},
      {"\xE3\x80\x80\xE3\x80\x80Tom was tired.", "Tom was tired.", true},
      {"    Tom\twas\t tired.  ", "Tom was tired.", true},
      {"In 1954，we won.", "In 1954, we won.", false},
      {"bad \xC3\x28 byte\x01", "bad ( byte", false},
      {"____４１____", "____41____", false},
      // A blank printed as a bare number keeps its padding, which is all that marks it.
      {"he was   41   at work", "he was  41  at work", false},
      {"he was\xE3\x80\x80"
       "41\xE3\x80\x80"
       "at work",
       "he was  41  at work", false},
      {"\xE3\x80\x80\xE3\x80\x80"
       "42\xE3\x80\x80"
       "a day",
       "42  a day", true},
      {"thanked them for their  44 .", "thanked them for their  44  .", false},
      {"It ends here.  40", "It ends here.  40", false},
      // Not a blank: four digits, one space, a drawn blank, option columns.
      {"In   1990  we won.", "In 1990 we won.", false},
      {"I have 3 friends.", "I have 3 friends.", false},
      {"word  6   ▲  word", "word 6 ▲ word", false},
      {"A. 10    B. 20    C. 30", "A. 10 B. 20 C. 30", false},
  };
  for (const auto& c : cases) {
    auto lines = clean_lines(c.raw);
    // A dropped line would leave lines[0] without an element, and a split one would make it only a
    // part.
    ASSERT_EQ(lines.size(), 1u) << c.raw;
    EXPECT_EQ(lines[0].text, c.normal) << c.raw;
    EXPECT_EQ(lines[0].indented, c.indented) << c.raw;
  }
}

// Labels have to be told from text that looks like them. Order rules out the A. of A.M. when B is
// due, but it does not settle Washington D.C. C. Plan A., where a C. stands inside the
// abbreviation just when C is due; the label is the one after the space.
TEST(SplitForms, OptionLines) {
  struct Case {
    std::string line;
    std::vector<std::string> texts;
  };
  // CBackwards and DRound are labels glued to their text, and both follow a full stop. The D of
  // DJs follows the word with, so it stays part of option C.
  const std::vector<Case> cases = {
      {"A. went B. came C. left D. stayed", {"went", "came", "left", "stayed"}},
      {"A.went B.came C.left D.stayed", {"went", "came", "left", "stayed"}},
      {"A、went B、came C、left D、stayed", {"went", "came", "left", "stayed"}},
      {"A) went B) came C) left D) stayed", {"went", "came", "left", "stayed"}},
      {"[A] went [B] came [C] left [D] stayed", {"went", "came", "left", "stayed"}},
      {"(A) went (B) came (C) left (D) stayed", {"went", "came", "left", "stayed"}},
      {"A: went B: came", {"went", "came"}},
      {"A. At 9 A.M. B. In Washington D.C. C. Plan A. D. Never.",
       {"At 9 A.M.", "In Washington D.C.", "Plan A.", "Never."}},
      // Stray spacing, a label glued to its text, a label glued to the full stop before it.
      {"A. In town. B .On a hill. C . By a river. D. At sea.", {"In town.", "On a hill.", "By a river.", "At sea."}},
      {"A. Quickly. B. Forwards. CBackwards only. DRound in circles.",
       {"Quickly.", "Forwards.", "Backwards only.", "Round in circles."}},
      {"A. It is new. B. It is old. C. It is kind.D. It is cheap.",
       {"It is new.", "It is old.", "It is kind.", "It is cheap."}},
      {"A. Sing. B. Paint. C. Dance with DJs. D. Read.", {"Sing.", "Paint.", "Dance with DJs.", "Read."}},
      {"A. Visit the U.S. B. Stay home.", {"Visit the U.S.", "Stay home."}},
  };
  for (const auto& c : cases) {
    std::vector<std::string> got;
    // A and D bound the labels and are not a count: A: went B: came gives two options.
    for (const auto& o : read_option_line(c.line, 'A', 'D')) got.push_back(o.text);
    EXPECT_EQ(got, c.texts) << c.line;
  }
}

// A line without a number or label of its own continues the stem or option before it, joined by
// one space. A number in the middle of a line closes the options before it and opens a new item.
TEST(SplitForms, QuestionItemsAcrossLines) {
  // Two per line, one per line, a stem and an option broken across lines, items glued on one line.
  std::vector<Line> lines;
  for (std::string t :
       {"21. What does the author", "mainly talk about?", "A. A trip.  B. A friend.", "C. A school that was",
        "built long ago.", "D. A dog.", "22. A. in  B. on  C. at  D. by  23. A. a  B. an  C. the  D. /"}) {
    lines.push_back(Line{t, false, false});
  }
  // Addresses are taken only after lines is complete, because push_back may move its elements.
  std::vector<const Line*> body;
  for (const auto& l : lines) body.push_back(&l);
  ItemRun run = read_items(body, 0, body.size(), 'D');
  ASSERT_EQ(run.items.size(), 3u);
  EXPECT_EQ(run.items[0].stem, "What does the author mainly talk about?");
  ASSERT_EQ(run.items[0].options.size(), 4u);
  EXPECT_EQ(run.items[0].options[2].text, "A school that was built long ago.");
  EXPECT_EQ(run.items[1].number, 22);
  // The last option of 22 must stop before 23., which stands on the same line.
  EXPECT_EQ(run.items[1].options[3].text, "by");
  EXPECT_EQ(run.items[2].number, 23);
  EXPECT_EQ(run.items[2].options[3].text, "/");
}

// Spans are half-open byte offsets. They cover the number with its underscores, brackets or
// delimiter, as in 41. ____, but neither the padding around a bare number nor a hint word: the
// span of __56__ (discover) ends before the space.
TEST(SplitForms, Blanks) {
  struct Case {
    std::string text;
    std::vector<std::string> spans;
  };
  // Neighbours decide much of this. (1) is a blank beside (2), (4) and (5), but not between __5__
  // and __6__, where it fits no run. 20 and 21 are consecutive and still refused: inside a line
  // they have wide space on the left but a single space on the right.
  const std::vector<Case> cases = {
      {"He __41__ home and __42__ to bed.", {"__41__", "__42__"}},
      {"He ____41____ home and ____42____ to bed.", {"____41____", "____42____"}},
      {"He 41. ____ home and 42. ____ to bed.", {"41. ____", "42. ____"}},
      {"He 41.____ home and 42.____ to bed.", {"41.____", "42.____"}},
      {"He 41 ___ home and 42 ___ to bed.", {"41 ___", "42 ___"}},
      {"He (41) home and (42) to bed.", {"(41)", "(42)"}},
      {"He ____(41) home and ____(42) to bed.", {"____(41)", "____(42)"}},
      {"It __56__ (discover) in 1974 and __57__ (open) to visitors in 1979.", {"__56__", "__57__"}},
      // Numbers in the text are no blanks: "in 1990", "3 friends", "(1)" alone.
      {"In 1990, 3 friends __5__ a club (1) and __6__ it.", {"__5__", "__6__"}},
      // Bare numbers set apart by padding, at a paragraph's start or end, or a paragraph alone.
      {"He was  41  at work and  42  home.", {"41", "42"}},
      {"It was cold.\n41  the door opened and we  42 .", {"41", "42"}},
      {"He went 41  home.  42\nThen he slept.", {"41", "42"}},
      {"Plan your time.\n36\nLook after your body.  37  Sleep well.", {"36", "37"}},
      {"We were  20 minutes late and  21 people waited.", {}},
      // A garbled blank leaves a gap in the run, not half the section.
      {"One (1) two (2) three (3?) four (4) five (5).", {"(1)", "(2)", "(4)", "(5)"}},
      {"A __21__ b __22__ c d __24__ e __25__ f __26__.", {"__21__", "__22__", "__24__", "__25__", "__26__"}},
  };
  for (const auto& c : cases) {
    std::vector<std::string> got;
    for (const auto& b : find_blanks(c.text)) got.push_back(c.text.substr(b.begin, b.end - b.begin));
    EXPECT_EQ(got, c.spans) << c.text;
  }
}

// read_key_line and read_key_block fill a KeyFindings with numbered entries and with notes on what
// they could not read. word_answer and letter_answer cut an entry down to the answer itself, and
// key_heading picks out lines that do no more than announce a key.
TEST(SplitForms, AnswerKeys) {
  struct Case {
    std::string line;
    // Passed on to read_key_line: true lets an answer run over several words, and single letters
    // are still read.
    bool words;
    std::vector<std::pair<int, std::string>> entries;
  };
  // A range hands out its letters one by one: 21-25 BADCD gives 21 B, 22 A, 23 D, 24 C and 25 D.
  // Two ranges may share a line. An explanation after 【解析】 must not become part of the answer
  // before it.
  const std::vector<Case> cases = {
      {"21-25 BADCD", false, {{21, "B"}, {22, "A"}, {23, "D"}, {24, "C"}, {25, "D"}}},
      {"21~25 B A D C D", false, {{21, "B"}, {22, "A"}, {23, "D"}, {24, "C"}, {25, "D"}}},
      {"21—23：BAD 24–25 CD", false, {{21, "B"}, {22, "A"}, {23, "D"}, {24, "C"}, {25, "D"}}},
      {"21～22 B,A", false, {{21, "B"}, {22, "A"}}},
      {"21.B 22.A 23.D", false, {{21, "B"}, {22, "A"}, {23, "D"}}},
      {"21、B  22、A", false, {{21, "B"}, {22, "A"}}},
      {"(21) B (22) A", false, {{21, "B"}, {22, "A"}}},
      {"答案：21. B 22. A", true, {{21, "B"}, {22, "A"}}},
      {"【答案】21. B 【解析】根据第2段可知。", true, {{21, "B"}}},
      {"61. was discovered 62. the 63. to protect", true, {{61, "was discovered"}, {62, "the"}, {63, "to protect"}}},
      {"61.were cut/had been cut  62.them", true, {{61, "were cut/had been cut"}, {62, "them"}}},
  };
  for (const auto& c : cases) {
    KeyFindings k;
    read_key_line(c.line, c.words, &k);
    std::vector<std::pair<int, std::string>> got;
    for (const auto& e : k.entries) got.emplace_back(e.number, e.text);
    EXPECT_EQ(got, c.entries) << c.line;
    EXPECT_TRUE(k.notes.empty()) << c.line;
  }
  // A table: numbers over answers.
  KeyFindings t;
  // Cells are matched by position, not counting the title cell of each row: the third number, 23,
  // gets the third answer, D.
  read_key_block({"题号 21 22 23", "答案 B A D"}, &t);
  ASSERT_EQ(t.entries.size(), 3u);
  EXPECT_EQ(t.entries[2].number, 23);
  EXPECT_EQ(t.entries[2].text, "D");
  // A table copied from Word: tab cells, answers of several words.
  {
    // The rows go through clean_lines first, so the spacing it leaves must still tell cells from
    // words: was made is one cell although it holds a space.
    std::vector<std::string> rows;
    for (const auto& l :
         clean_lines("题号\t61\t62\t63\n答案\twas made\twhich/that\tthe\n题号  64  65\n答案  to protect  carefully")) {
      rows.push_back(l.text);
    }
    KeyFindings w;
    read_key_block(rows, &w);
    std::vector<std::pair<int, std::string>> got;
    for (const auto& e : w.entries) got.emplace_back(e.number, e.text);
    // Two tables follow each other, so an answer row belongs to the number row directly above it:
    // 64 and 65 take theirs from the second.
    EXPECT_EQ(got, (std::vector<std::pair<int, std::string>>{
                       {61, "was made"}, {62, "which/that"}, {63, "the"}, {64, "to protect"}, {65, "carefully"}}));
    EXPECT_TRUE(w.notes.empty());
    // Cells apart by single spaces are never split inside an answer: the row does not fit.
    KeyFindings r;
    // Two numbers face three words, and was made which could be cut in two places. The row gives
    // no entry and one note instead of a guess.
    read_key_block({"题号 61 62", "答案 was made which"}, &r);
    EXPECT_TRUE(r.entries.empty());
    ASSERT_EQ(r.notes.size(), 1u);
  }
  {
    KeyFindings a;
    // 21 is followed by a line to write on, so it gives no entry and 22 comes first. The return
    // value still says that this is a key line.
    EXPECT_TRUE(read_key_line("Answer: 21.____ 22. B", true, &a));
    ASSERT_EQ(a.entries.size(), 1u);
    EXPECT_EQ(a.entries[0].number, 22);
    EXPECT_EQ(a.entries[0].text, "B");
  }
  EXPECT_EQ(word_answer(KeyEntry{61, "was discovered（被动语态）", false}), "was discovered");
  EXPECT_EQ(letter_answer(KeyEntry{21, "B 细节理解题", false}, 'D'), "B");
  // F lies past D, the last label allowed, so the result is empty rather than a letter that names
  // no option.
  EXPECT_EQ(letter_answer(KeyEntry{21, "F", true}, 'D'), "");
  for (std::string h : {"参考答案", "英语参考答案及评分标准", "【参考答案】", "答案与解析",
                        "2026届高三英语模拟考试答案", "Keys:", "Answer Key"}) {
    EXPECT_TRUE(key_heading(h)) << h;
  }
  // These speak of answers or keys without being headings: two already carry answers, the others
  // are the name of the answer sheet, an instruction and an English phrase.
  for (std::string h :
       {"【答案】B", "答案：21-25 BADCD", "答题卡", "阅读下列短文，选出最佳答案", "The key to success"}) {
    EXPECT_FALSE(key_heading(h)) << h;
  }
}

TEST(SplitForms, PageFurniture) {
  for (std::string noise :
       {"第 3 页 共 12 页", "英语试题 第3页（共12页）", "第3页/共8页", "- 3 -", "— 12 —", "3/12", "Page 3 of 12",
        "绝密★启用前", "微信公众号：高中英语资料站", "www.zxxk.com", "更多资料请访问 www.zxxk.com",
        "学科网（北京）股份有限公司", "微信公众号：English Study Hub"}) {
    EXPECT_TRUE(noise_line(noise)) << noise;
  }
  // Only a line that is nothing but a watermark goes: a key's option word starting "com" and a
  // passage's own address stay.
  for (std::string kept :
       {"阅读下列短文，从每题所给的A、B、C、D四个选项中选出最佳选项。", "Visit www.museum.org for more.",
        "第二节（共5小题；每小题2.5分，满分12.5分）", "A. 3 pages.", "21. How many pages does it have?",
        "43. C 考查名词。A.comfort 意为“安慰”，不符合语境。", "B.complain 抱怨", "www.greenhillfarm.org",
        "Website: www.greenhillfarm.org", "【解析】根据第二段，他每天用微信和家人联系。"}) {
    // Words common in page furniture are not enough to drop a line: A. 3 pages. is an option, 21.
    // How many pages does it have? is a question, and 共5小题 counts questions, not pages.
    EXPECT_FALSE(noise_line(kept)) << kept;
  }
  {
    // An address printed on every page is a footer.
    std::string paper;
    for (int i = 0; i < 3; ++i) paper += "Text of page " + std::to_string(i) + ".\nwww.papersite.net\n";
    for (const auto& l : clean_lines(paper)) EXPECT_NE(l.text, "www.papersite.net");
  }
  // A bare number is a page number, unless options follow it.
  auto lines = clean_lines("He went home.\n7\nShe stayed.\n41\nA. went B. came C. left D. stayed");
  std::vector<std::string> got;
  for (const auto& l : lines) got.push_back(l.text);
  // 7 goes because plain text follows it; 41 stays because the next line holds its options.
  EXPECT_EQ(got, (std::vector<std::string>{"He went home.", "She stayed.", "41", "A. went B. came C. left D. stayed"}));
  // Nor is a blank standing alone as a paragraph among blanks numbered next to it.
  got.clear();
  for (const auto& l :
       clean_lines("Plan your time well and you will feel calm.\n37\nLook after your body.  38  Sleep.\n"
                   "Page text goes on here for a while.\n2\nMore text of the passage here.")) {
    got.push_back(l.text);
  }
  // 37 stays since the next line has 38 as a blank; 2 has no such neighbour and goes as a page
  // number.
  EXPECT_EQ(got, (std::vector<std::string>{"Plan your time well and you will feel calm.", "37",
                                           "Look after your body.  38  Sleep.", "Page text goes on here for a while.",
                                           "More text of the passage here."}));
}

TEST(SplitForms, ParagraphsAStemPointsTo) {
  // The title is not counted: paragraph 1 is First one., the last is paragraph 4, and paragraph 9
  // does not exist.
  const std::string content = "A Day Out\nFirst one.\nSecond one.\nThird one.\nLast one.";
  struct Case {
    std::string stem;
    std::string span;
  };
  // Several paragraphs give one stretch with the line break between them. A stem that names the
  // same paragraph in two languages still gets it once.
  const std::vector<Case> cases = {
      {"What does paragraph 2 tell us?", "Second one."},
      {"What does Paragraph 3 mainly talk about?", "Third one."},
      {"Why is Para. 1 written?", "First one."},
      {"What is the second paragraph about?", "Second one."},
      {"What can we learn from the last paragraph?", "Last one."},
      {"What do the last two paragraphs show?", "Third one.\nLast one."},
      {"What do paragraphs 2 and 3 tell us?", "Second one.\nThird one."},
      {"What do the first two paragraphs describe?", "First one.\nSecond one."},
      {"根据第二段，作者为什么感到惊讶？", "Second one."},
      {"What does the author say in the last paragraph (最后一段)?", "Last one."},
      {"What is the text mainly about?", ""},
      {"What does paragraph 9 say?", ""},
  };
  for (const auto& c : cases) {
    auto span = referenced_paragraphs(c.stem, content);
    // The pair holds a start and an end, while substr wants a length. No result turns into an
    // empty string, so stems that point nowhere share the same comparison.
    EXPECT_EQ(span ? content.substr(span->first, span->second - span->first) : std::string(), c.span) << c.stem;
  }
}

// join_paragraphs undoes the breaks of the printed page but keeps those between paragraphs. The
// cases differ in how a line ends, how the next one begins and how long they are.
TEST(SplitForms, LinesBackIntoParagraphs) {
  struct Case {
    std::vector<std::string> lines;
    std::string joined;
  };
  // A line ending in a hyphen is joined without a space and keeps the hyphen, which gives
  // well-known.
  const std::vector<Case> cases = {
      // A sentence broken in the middle, a lower-case continuation, a hyphen.
      {{"When she was a girl, her family was", "too poor to send her to school."},
       "When she was a girl, her family was too poor to send her to school."},
      {{"The well-", "known writer came."}, "The well-known writer came."},
      // A title and a short list stay on their own lines.
      {{"Summer Programs", "Film Club", "Watch a film every Friday."},
       "Summer Programs\nFilm Club\nWatch a film every Friday."},
      // Paragraphs copied from Word: one long line each.
      {{"Tom left early that day because the rain had started and he did not have his coat.", "Nobody saw him go."},
       "Tom left early that day because the rain had started and he did not have his coat.\nNobody saw him go."},
  };
  for (const auto& c : cases) {
    std::vector<Line> lines;
    // Neither flag is set, so no indent marks a new paragraph and the decision has to come from
    // the text.
    for (const auto& t : c.lines) lines.push_back(Line{t, false, false});
    std::vector<const Line*> ptrs;
    for (const auto& l : lines) ptrs.push_back(&l);
    EXPECT_EQ(join_paragraphs(ptrs), c.joined);
  }
}

}  // namespace
}  // namespace velmora::split

namespace velmora::split {
namespace {

// Whole papers in the forms of real copies, each checked for its questions and answers.
TEST(SplitForms, PapersAsRealCopiesPrintThem) {
  // Every case starts with this heading and paragraph, so the cases differ in how questions,
  // titles and keys are printed after it.
  const std::string passage =
      "阅读理解\n"
      "Tom lives in a small town by the sea. Every morning he walks his dog along the beach before school.\n";
  const std::string q21 = "21. Where does Tom live?\nA. In a big city. B. By the sea. C. On a farm. D. In the hills.\n";
  const std::string q22 =
      "22. What does Tom do every morning?\nA. He swims. B. He walks his dog. C. He fishes. D. He reads.\n";
  struct Case {
    const char* what;
    std::string text;
    std::vector<std::string> numbers, answers;
    std::size_t passages;
    std::string note;  // a note that must be there ("" for none in particular)
  };
  const std::vector<Case> cases = {
      {"an answer under each question", passage + q21 + "21. B\n" + q22 + "22. B\n", {"21", "22"}, {"B", "B"}, 1, ""},
      {"the answers after the section", passage + q21 + q22 + "21.B 22.B\n", {"21", "22"}, {"B", "B"}, 1, ""},
      {"a key line left half blank",
       passage + q21 + q22 + "Answer: 21.____ 22. B\n",
       {"21", "22"},
       {"", "B"},
       1,
       "第 21 题：答案中没有给出，未填写。"},
      {"numbers without a delimiter",
       passage + "21 Where does Tom live?\nA. In a big city. B. By the sea. C. On a farm. D. In the hills.\n" +
           "22What does Tom do every morning?\nA. He swims. B. He walks his dog. C. He fishes. D. He "
           "reads.\n参考答案\n21-22 BB\n",
       {"21", "22"},
       {"B", "B"},
       1,
       ""},
      // A title starting with the next number of the run is the next passage, not a question.
      {"a passage title that starts with a number",
       passage + q21 + "B\n22 Hours in Paris\n" +
           "Anna spent a whole day and night in Paris and wrote about every hour of it for her school magazine.\n" +
           q22 + "参考答案\n21-22 BB\n",
       {"21", "22"},
       {"B", "B"},
       2,
       ""},
      {"stems without numbers and no key",
       passage + "Where does Tom live?\nA. In a big city.\nB. By the sea.\nC. On a farm.\nD. In the hills.\n" +
           "What does Tom do every morning?\nA. He swims.\nB. He walks his dog.\nC. He fishes.\nD. He reads.\n",
       {"1", "2"},
       {"", ""},
       1,
       "第 1–2 题在原文中没有题号，已按位置依次编号，请核对。"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Draft d = split_paper(c.text);
    std::vector<std::string> numbers, answers;
    for (const auto& q : d.questions) {
      numbers.push_back(q.number_label);
      answers.push_back(q.answer);
      // Checked for each question, so a lost option or an answer line taken for an option shows up
      // here.
      EXPECT_EQ(q.options.size(), 4u) << q.number_label;
    }
    EXPECT_EQ(numbers, c.numbers);
    EXPECT_EQ(answers, c.answers);
    EXPECT_EQ(d.passages.size(), c.passages);
    std::string notes;
    for (const auto& n : d.notes) notes += n + "\n";
    // A case with a note only asks that it is among the notes. The others must leave held empty,
    // since nothing in them should hold the draft back.
    if (!c.note.empty()) {
      EXPECT_NE(notes.find(c.note), std::string::npos) << notes;
    } else {
      EXPECT_TRUE(d.held.empty()) << notes;
    }
  }
}

}  // namespace
}  // namespace velmora::split
