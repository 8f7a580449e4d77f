// Time and peak memory of one handout of a 60-question review (four passages of the four kinds,
// every question analysed, with class results and a note), per format and copy. Each case runs
// in a child process of its own, so that its peak RSS is its own.
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "handout/docx_writer.h"
#include "handout/model.h"
#include "handout/pdf_writer.h"

using namespace velmora;
using Clock = std::chrono::steady_clock;

namespace {

// The key must include the colon, as the number is parsed right after it. Given "VmRSS:   20480
// kB", stol skips the blanks, stops at the unit and returns 20480. A key that isn't found gives 0.
long status_kib(const char* key) {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind(key, 0) == 0) return std::stol(line.substr(std::string(key).size()));
  }
  return 0;
}

// Plain ASCII with a trailing space, so sentences can be joined directly and bytes equal
// characters.
std::string sentence(int i) {
  return "The students in class " + std::to_string(i) +
         " talked about how the old library changed the town, and they "
         "wrote down what they had learned in their notebooks. ";
}

ReviewData sixty_questions() {
  ReviewData d;
  d.review.id = 1;
  d.review.title = "高三一模英语讲评";
  const char* kinds[] = {"cloze", "reading", "seven_five", "grammar"};
  // Matched by index with kinds, and adding up to 60. Numbering starts at 21, so cloze gets 21 to
  // 40, reading 41 to 60, seven_five 61 to 65 and grammar 66 to 80.
  int counts[] = {20, 20, 5, 15};
  int number = 21;
  for (int p = 0; p < 4; ++p) {
    Passage passage;
    passage.id = p + 1;
    passage.label = "P" + std::to_string(p + 1);
    // A line break follows every sixth sentence, which makes five paragraphs of the thirty.
    for (int i = 0; i < 30; ++i) passage.content += sentence(i) + (i % 6 == 5 ? "\n" : "");
    json sentences = json::array();
    for (int i = 0; i < 3; ++i) {
      sentences.push_back({{"sentence", sentence(i)},
                           {"analysis", "主句 + 宾语从句，how 引导"},
                           {"translation", "同学们讨论了老图书馆如何改变了小镇。"}});
    }
    passage.meta = {{"vocabulary",
                     json::array({{{"word", "library" + std::to_string(p)}, {"pos", "n."}, {"meanings", {"图书馆"}}}})},
                    {"longSentences", sentences}};
    d.passages.push_back(passage);
    // The number runs on across passages and doubles as the question's id, which keeps ids unique
    // in the review.
    for (int i = 0; i < counts[p]; ++i, ++number) {
      Question q;
      q.id = number;
      q.passage_id = passage.id;
      q.type = kinds[p];
      q.number_label = std::to_string(number);
      // Only the reading passage has question stems; the grammar one has no options either.
      q.stem = p == 1 ? "What can we learn from the passage about the library?" : "";
      if (p != 3) {
        for (const char* l : {"A", "B", "C", "D"}) {
          q.options.push_back(
              {{"label", l}, {"text", p == 1 ? "It helped the town grow into a place of learning." : "changed"}});
        }
      }
      q.answer = "B";
      q.analysis = {
          {"answer", "B"},
          {"skill", "词义辨析"},
          {"reasoning", "根据上下文，" + sentence(i)},
          {"distractors", json::array({{{"label", "A"}, {"why", "语义不符"}}, {{"label", "C"}, {"why", "搭配错误"}}})},
          {"teachingTips", {"先让学生圈出关键词", "对比四个选项"}},
          {"vocabulary",
           json::array(
               {{{"word", "word" + std::to_string(number)}, {"pos", "v."}, {"meanings", {"意思一", "意思二"}}}})}};
      // The choices add up to 100, and the error rate of 40 is the sum of the wrong ones, 20 + 15
      // + 5, as B is the answer.
      q.teacher = {{"note", "课堂上请学生说出依据"},
                   {"classStats",
                    {{"choices", {{"A", 20}, {"B", 60}, {"C", 15}, {"D", 5}}}, {"errorRate", 40}, {"students", 45}}}};
      d.questions.push_back(q);
    }
  }
  return d;
}

// The longest passage a review may hold (500,000 characters), as one line, and one question.
ReviewData longest_passage() {
  // Starts from the full review so that the passage and question left keep their notes, vocabulary
  // and analysis. The first question belongs to the first passage, so its passage_id still matches
  // after both lists are cut.
  ReviewData d = sixty_questions();
  d.passages.resize(1);
  d.passages[0].content.clear();
  while (d.passages[0].content.size() < 500000) d.passages[0].content += sentence(7);
  // The loop stops up to a sentence past the limit; this trims to exactly 500,000. The text is
  // ASCII, so the cut can't split a character.
  d.passages[0].content.resize(500000);
  d.questions.resize(1);
  return d;
}

// The review is built before the first memory reading, so its own size counts as memory before and
// not as growth.
void measure(const char* format, handout::Copy copy, bool longest = false) {
  ReviewData d = longest ? longest_passage() : sixty_questions();
  handout::Options opt;
  opt.copy = copy;
  long before = status_kib("VmRSS:");
  // Writing 5 resets the peak, VmHWM, to the current RSS. It has to come after the review is built
  // and before the first run, or the peak would include the setup.
  std::ofstream("/proc/self/clear_refs") << "5";
  std::vector<double> ms;
  std::size_t bytes = 0;
  for (int i = 0; i < 5; ++i) {
    auto t = Clock::now();
    // Building the model and writing the file are timed together. Both results are freed at the
    // end of each pass, so the runs don't pile up in memory.
    handout::Document doc = handout::build(d, opt);
    std::string out = std::string(format) == "pdf" ? handout::write_pdf(doc) : handout::write_docx(doc);
    ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t).count());
    bytes = out.size();
  }
  long peak = status_kib("VmHWM:");
  std::printf(
      "%-4s %-3s  %-24s  first %7.1f ms  best %7.1f ms  peak RSS %6.1f MiB (+%.1f MiB over %.1f MiB)  file %7.1f KiB\n",
      format, handout::copy_name(copy), longest ? "one 500,000-char passage" : "60 questions", ms.front(),
      *std::min_element(ms.begin(), ms.end()), peak / 1024.0, (peak - before) / 1024.0, before / 1024.0,
      bytes / 1024.0);
  // The child leaves through _exit, which doesn't flush stdio, so without this the line could be
  // lost when output goes to a pipe or file.
  std::fflush(stdout);
}

}  // namespace

int main() {
  for (const char* format : {"docx", "pdf"}) {
    for (handout::Copy copy : {handout::Copy::student, handout::Copy::teacher}) {
      pid_t pid = fork();
      if (pid == 0) {
        measure(format, copy);
        _exit(0);
      }
      // Waiting here before the next fork keeps the cases from running side by side and disturbing
      // each other's times.
      int status = 0;
      waitpid(pid, &status, 0);
    }
  }
  // The longest passage is measured in both formats, but for the teacher copy only.
  for (const char* format : {"docx", "pdf"}) {
    pid_t pid = fork();
    if (pid == 0) {
      measure(format, handout::Copy::teacher, true);
      _exit(0);
    }
    int status = 0;
    waitpid(pid, &status, 0);
  }
}
