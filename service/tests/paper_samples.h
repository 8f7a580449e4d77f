// The sample paper of the conversion tests and benchmarks: our own texts, laid out as a
// two-column PDF, and the lines of a printed passage for the OCR runs.
#pragma once

#include <string>
#include <vector>

#include "paper_fixtures.h"
#include "paper_images.h"

namespace velmora::paper_test {

/// Page `n` (0-based) of a two-column reading paper; pages differ by their question numbers.
inline PdfPage sample_page(int n) {
  int q = 21 + 3 * n;
  PdfPage p;
  p.title = n == 0 ? "第二部分 阅读理解（共两节，满分 50 分）" : "";
  p.left = {
      {"Last spring our school opened a small garden behind the library. At first only a few students came to "
       "water the plants, but soon the garden became one of the most popular places on campus.",
       true},
      {"Mr. Chen, our biology teacher, believes that the garden teaches lessons no textbook can. Students learn to "
       "be patient, because seeds take weeks to grow, and they learn responsibility, because a forgotten plant "
       "quickly dies. The experience is extraordinarily important for children who grow up in big cities.",
       true},
      {"Now the garden club has more than forty members. Every Friday they sell vegetables to teachers and give "
       "the money to a local charity that feeds old people living alone.",
       true},
  };
  p.right = {
      {std::to_string(q) + ". Where is the school garden?"},
      {"A. Beside the playground."},
      {"B. Behind the library."},
      {"C. Next to the dining hall."},
      {"D. On the roof of the lab."},
      {std::to_string(q + 1) + ". What does Mr. Chen think of it?"},
      {"A. It is a waste of time."},
      {"B. It is too small to use."},
      {"C. It teaches useful lessons."},
      {"D. It needs more teachers."},
      {std::to_string(q + 2) + ". Who gets the money?"},
      {"A. The biology teacher."},
      {"B. A local charity."},
      {"C. The school library."},
      {"D. The garden club."},
  };
  return p;
}

/// The text a page should come out as: the title, each paragraph on one line, left column first.
inline std::string sample_page_text(int n) {
  PdfPage p = sample_page(n);
  std::string out = p.title;
  for (const auto* col : {&p.left, &p.right}) {
    for (const auto& para : *col) {
      if (!out.empty()) out += '\n';
      out += para.text;
    }
  }
  return out;
}

/// A printed passage with question numbers, options and a Chinese instruction line.
inline std::vector<std::string> photo_lines() {
  return {
      "第二节 阅读下面短文，从每题所给的四个选项中选出最佳选项。",
      "Every morning Lily walks to the station with her old dog, Max.",
      "One rainy day Max refused to leave the house, so Lily stayed",
      "at home and missed her train. Later she learned that the train",
      "had been delayed for three hours because of a fallen tree.",
      "31. Why did Lily stay at home that day?",
      "A. She was ill.          B. Her dog refused to go.",
      "C. It was a holiday.     D. The station was closed.",
      "32. What happened to the train?",
      "A. It left early.        B. It was delayed.",
      "C. It broke down.        D. It was cancelled.",
  };
}

/// A grammar passage typed in Word: its blanks drawn by underlining the number with spaces
/// around it, in one run or over several; the key at the end.
inline std::string underlined_blanks_body() {
  auto u_run = [](const std::string& text) { return run(text, R"(<w:u w:val="single"/>)"); };
  std::string b;
  b += para(run("语法填空"));
  b += para(run("阅读下面材料，在空白处填入适当的内容（1个单词）或括号内单词的正确形式。"));
  b += para(run("Paper cutting is a traditional Chinese folk art with a history of more than 1,500 years. It") +
            u_run("   61   ") + run("(list) as a world intangible cultural heritage in 2009."));
  b += para(run("In the past, paper cuttings were often used") + u_run("   ") + run("62") + u_run("   ") +
            run("(decorate) windows and doors during the Spring Festival. Red is considered") + u_run("   ") +
            run("63") + run(" lucky colour in China."));
  b += para(run("Many of the designs carry good ") + run("64") + u_run("     ") +
            run("(wish), such as a happy life. Young girls practised for years before they could produce") +
            u_run("  ") + u_run("65") + u_run("  ") + run("(they) own designs."));
  b += para(run("The skill was passed down, and today it") + u_run("      ") + run("(give) a new life."));
  b += para(run("参考答案"));
  b += para(run("61. was listed  62. to decorate  63. a  64. wishes  65. their"));
  return b;
}

/// Two pages of a reading section, passages on the left and their questions on the right, the
/// options two to a line; the key at the end of the second page.
inline std::vector<CjkPage> cjk_reading_pages() {
  CjkPage one, two;
  one.title = "第二部分 阅读理解（共两节，满分 50 分）";
  one.left = {
      {"A", false},
      {"Last spring our school opened a small garden behind the library. At first only a few students came to "
       "water the plants, but soon the garden became one of the most popular places on campus.",
       true},
      {"Mr. Chen, our biology teacher, believes that the garden teaches lessons no textbook can. Students learn to "
       "be patient, because seeds take weeks to grow, and they learn responsibility, because a forgotten plant "
       "quickly dies.",
       true},
      {"Now the garden club has more than forty members. Every Friday they sell vegetables to teachers and give "
       "the money to a local charity.",
       true},
  };
  one.right = {
      {"21. Where is the school garden?"},
      {"A. Beside the playground. B. Behind the library."},
      {"C. Next to the dining hall. D. On the roof of the lab."},
      {"22. Why does Mr. Chen like the garden?"},
      {"A. It is cheap. B. It is quiet."},
      {"C. It teaches a useful kind. D. It needs no care."},
      {"23. Who gets the money?"},
      {"A. The biology teacher. B. A local charity."},
      {"C. The school library. D. The garden club."},
  };
  two.left = {
      {"B", false},
      {"Every morning Lily walks to the station with her old dog, Max. One rainy day Max refused to leave the "
       "house, so Lily stayed at home and missed her train.",
       true},
      {"Later she learned that the train had been delayed for three hours because of a fallen tree. Since then "
       "she has listened to Max more carefully.",
       true},
  };
  two.right = {
      {"24. Why did Lily stay at home?"},
      {"A. She was ill. B. Her dog refused to go."},
      {"C. It was a holiday. D. The station was closed."},
      {"25. What happened to the train?"},
      {"A. It left early. B. It was delayed."},
      {"C. It broke down. D. It was cancelled."},
      {"参考答案"},
      {"21. B 22. C 23. B 24. B 25. B"},
  };
  return {one, two};
}

}  // namespace velmora::paper_test
