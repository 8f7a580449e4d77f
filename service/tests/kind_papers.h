// Four small papers of our own, one per kind of question, as the store loads them.
#pragma once

#include <string>

#include "store/store.h"

namespace velmora::svc_test {

// Builds one question in memory, with no store or database behind it. Options are lettered from A
// in the order of the texts, so the answer letter depends on that order: reordering texts means
// changing the answer too. Nothing here checks that the answer names an existing option.
inline Question choice(std::int64_t id, std::int64_t passage, const std::string& type, const std::string& number,
                       std::vector<std::string> texts, const std::string& answer, const std::string& stem = "") {
  Question q;
  q.id = id;
  q.passage_id = passage;
  q.type = type;
  q.number_label = number;
  // The number must start with digits: "41" gives 41.0, while a label such as "Q1" makes std::stod
  // throw std::invalid_argument.
  q.ordinal = std::stod(number);
  q.stem = stem;
  // Set before the loop so that a question without texts still holds an empty JSON array.
  q.options = json::array();
  // Index 0 becomes "A" and index 3 "D"; past 26 texts the labels would run out of capital
  // letters.
  for (std::size_t i = 0; i < texts.size(); ++i)
    q.options.push_back({{"label", std::string(1, static_cast<char>('A' + i))}, {"text", texts[i]}});
  q.answer = answer;
  return q;
}

// Wraps one passage and its questions into a review. Both are taken by value and moved in, so the
// caller's own copies stay usable.
inline ReviewData paper_of(Passage passage, std::vector<Question> questions) {
  ReviewData data;
  // Every paper here has review id 1, but passage and question ids differ from paper to paper.
  data.review.id = 1;
  data.review.title = "高二下学期期中英语";
  passage.position = 0;
  data.passages.push_back(std::move(passage));
  data.questions = std::move(questions);
  // Position follows list order from 0, whatever the printed number: in the cloze paper, question
  // 41 has position 0 and ordinal 41. The loop reads data.questions because the parameter has
  // already been moved from.
  for (std::size_t i = 0; i < data.questions.size(); ++i) data.questions[i].position = static_cast<int>(i);
  return data;
}

// Each __41__ style mark in the text has a question with the same number, so the two must change
// together. The blanks need no stem, and the paragraphs are parted by an empty line.
inline ReviewData cloze_paper() {
  Passage p{10,
            1,
            0,
            "完形填空",
            "Last summer my grandfather decided to learn to swim at the age of seventy. Everyone in the family "
            "thought it was a __41__ idea. \"You might get hurt,\" my mother warned, but he only __42__.\n\n"
            "On the first morning he stood at the edge of the pool for almost an hour. The other swimmers were all "
            "much __43__ than him. A young coach noticed him and came over to __44__. She did not push him; she "
            "simply sat down beside him and talked about the weather.\n\n"
            "Day after day he came back. When he swam his first full length, the other swimmers stopped and __45__. "
            "\"It is never too late,\" he tells anyone who will listen, \"to be a beginner.\"",
            nullptr};
  // The 10 repeated in these calls is the passage's id, which ties each question to its text.
  // Answer "B" for 41 picks the second text, "crazy".
  return paper_of(p, {choice(41, 10, "cloze", "41", {"wonderful", "crazy", "simple", "common"}, "B"),
                      choice(42, 10, "cloze", "42", {"smiled", "cried", "shouted", "left"}, "A"),
                      choice(43, 10, "cloze", "43", {"older", "younger", "taller", "slower"}, "B"),
                      choice(44, 10, "cloze", "44", {"complain", "help", "leave", "watch"}, "B"),
                      choice(45, 10, "cloze", "45", {"laughed", "clapped", "argued", "waited"}, "B")});
}

// The text has no blanks; each question carries its own stem instead.
inline ReviewData reading_paper() {
  Passage p{20,
            1,
            0,
            "Text B",
            "The first time I walked into Mrs. Carter's classroom, I almost walked out again. The walls were covered "
            "with maps, the desks were pushed into circles, and nobody was sitting still.\n"
            "\"Welcome to the noisiest room in the school,\" she said, and handed me a pencil. For a shy boy who had "
            "just moved from a small village, it felt like being thrown into deep water.\n"
            "Over the next few weeks, however, I learned that the noise had a purpose. Mrs. Carter believed that "
            "students learn best when they argue, explain and walk each other through their ideas.",
            nullptr};
  // The stem of 22 names Paragraph 3, which holds "purpose" only while each single newline in the
  // passage starts a new paragraph.
  return paper_of(p, {choice(21, 20, "reading", "21", {"Excited.", "Uncomfortable.", "Curious.", "Proud."}, "B",
                             "How did the writer feel when he first entered Mrs. Carter's classroom?"),
                      choice(22, 20, "reading", "22",
                             {"A reason for the noise.", "A school rule.", "A kind of game.", "A map on the wall."},
                             "A", "What does the underlined word \"purpose\" in Paragraph 3 refer to?")});
}

// All five blanks share one list of seven sentences. The answers A, D, F, B and G use each letter
// once at most, leaving C and E as the two spare sentences.
inline ReviewData seven_five_paper() {
  const std::vector<std::string> options = {"You do not need any special equipment.",
                                            "Many people give up after only a week.",
                                            "Running, however, is hard on the knees.",
                                            "Walking is good for your body in many ways.",
                                            "Some people prefer to swim in the morning.",
                                            "Start with ten minutes a day.",
                                            "Walking with a friend makes the time pass quickly."};
  Passage p{30,
            1,
            0,
            "七选五",
            "Walking is one of the easiest ways to stay healthy. __36__ A pair of comfortable shoes is enough.\n"
            "__37__ It lowers your blood pressure and makes your heart stronger. It also helps you sleep better.\n"
            "How should a beginner start? __38__ Then add five minutes every week until you walk for half an hour.\n"
            "It is easy to stop when the weather turns cold. __39__ So plan your walks as you plan your meals.\n"
            "Finally, do not walk alone if you can help it. __40__ You will also keep each other going.",
            nullptr};
  // Each call copies the whole list, so every question holds all seven options under the same
  // letters.
  return paper_of(p,
                  {choice(36, 30, "seven_five", "36", options, "A"), choice(37, 30, "seven_five", "37", options, "D"),
                   choice(38, 30, "seven_five", "38", options, "F"), choice(39, 30, "seven_five", "39", options, "B"),
                   choice(40, 30, "seven_five", "40", options, "G")});
}

// Blanks 56 and 57 are followed by a word in brackets to be put in the right form; 58 has none.
inline ReviewData grammar_paper() {
  Passage p{40,
            1,
            0,
            "语法填空",
            "Tea has been part of Chinese life for thousands of years. According to an old story, it __56__ (discover) "
            "by accident when some leaves fell into a pot of boiling water. Today tea is __57__ (wide) enjoyed around "
            "the world. Making tea well is an art. The water must not be too hot, __58__ the leaves should be given "
            "enough time to open.",
            nullptr};
  // These answers are the words themselves, not option letters, so the list of texts is empty. The
  // passage id 40 is fixed inside and must match the passage above.
  auto blank = [](std::int64_t id, const std::string& number, const std::string& answer) {
    Question q = choice(id, 40, "grammar", number, {}, answer);
    q.options = json::array();
    return q;
  };
  return paper_of(p, {blank(56, "56", "was discovered"), blank(57, "57", "widely"), blank(58, "58", "and")});
}

}  // namespace velmora::svc_test
