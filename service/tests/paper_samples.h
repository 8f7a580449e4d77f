// The sample paper of the conversion tests and benchmarks: our own texts, laid out as a
// two-column PDF, and the lines of a printed passage for the OCR runs.
#pragma once

#include <string>
#include <vector>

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

}  // namespace velmora::paper_test
