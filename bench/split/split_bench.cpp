// Splits papers and prints figures: time and peak memory for a whole paper (~12,000 characters)
// and for a text at the 500,000-character limit, and questions found, kinds and answers right
// over the fixture papers. `velmora_split_bench --dump FILE` prints one paper's draft instead.
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <sstream>

#include <nlohmann/json.hpp>

#include "split/split.h"
#include "textfmt.h"

namespace fs = std::filesystem;
using velmora::split::Draft;
using velmora::split::split_paper;

namespace {

// Reads the file as raw bytes, so its line endings reach the splitter unchanged. A file that can't
// be opened gives an empty string, not an error.
std::string read(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// `field` must start the line and include the colon. std::stol skips the padding after it and
// stops at the unit, so "VmHWM:   5120 kB" gives 5120. Returns -1 when no line has the field.
long status_kib(const char* field) {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind(field, 0) == 0) return std::stol(line.substr(std::string(field).size()));
  }
  return -1;
}

// Times `runs` splits of `text` in a child process, so that its peak memory is its own.
void measure(std::ostream& out, const std::string& name, const std::string& text, int runs) {
  int pipefd[2];
  if (pipe(pipefd) != 0) return;
  pid_t pid = fork();
  if (pid == 0) {
    close(pipefd[0]);
    // The peak before the first split; subtracting it from the later reading leaves what the
    // splits added.
    long before = status_kib("VmHWM:");
    std::vector<double> ms;
    std::size_t questions = 0;
    for (int i = 0; i < runs; ++i) {
      auto a = std::chrono::steady_clock::now();
      Draft d = split_paper(text);
      std::string body = velmora::split::draft_json(d).dump();
      auto b = std::chrono::steady_clock::now();
      ms.push_back(std::chrono::duration<double, std::milli>(b - a).count());
      questions = d.questions.size();
    }
    long after = status_kib("VmHWM:");
    // Sorting puts the minimum first and the maximum last. The median is the element at size / 2,
    // for an even count the upper of the two middle ones: index 5 of 10 runs. `runs` must be at
    // least 1, since an empty vector has none of these.
    std::sort(ms.begin(), ms.end());
    char buf[400];
    std::snprintf(buf, sizeof buf,
                  "%-34s %8zu chars %6zu questions  median %9.2f ms  min %9.2f ms  max %9.2f ms  (%d runs)  "
                  "peak RSS %6ld KiB (+%ld KiB over the loaded text)\n",
                  name.c_str(), velmora::utf16_length(text), questions, ms[ms.size() / 2], ms.front(), ms.back(), runs,
                  after, after - before);
    ssize_t w = write(pipefd[1], buf, std::strlen(buf));
    (void)w;
    // Leaves without running exit handlers or flushing stdio buffers copied by the fork, which
    // would otherwise act a second time in the child.
    _exit(0);
  }
  // The parent must drop its own write end, or the read below would never see end of file if the
  // child died without writing.
  close(pipefd[1]);
  char buf[512];
  // The child sends under 400 bytes in a single write, so one read takes the whole line.
  ssize_t n = ::read(pipefd[0], buf, sizeof buf - 1);
  close(pipefd[0]);
  waitpid(pid, nullptr, 0);
  if (n > 0) out << std::string(buf, static_cast<std::size_t>(n));
}

void accuracy(std::ostream& out) {
  std::vector<fs::path> papers;
  for (const auto& e : fs::directory_iterator(VELMORA_SPLIT_FIXTURES)) {
    if (e.path().extension() == ".txt") papers.push_back(e.path());
  }
  std::sort(papers.begin(), papers.end());
  int expected = 0, found = 0, kinds = 0, keyed = 0, answers = 0, extra = 0;
  for (const auto& p : papers) {
    fs::path e = p;
    // Turns "a.txt" into "a.expect.json"; a paper without that file is left out of the figures.
    e.replace_extension(".expect.json");
    if (!fs::exists(e)) continue;
    nlohmann::json want = nlohmann::json::parse(read(e));
    std::optional<velmora::split::Kind> pref;
    if (want.contains("type")) pref = velmora::split::parse_kind(want["type"].get<std::string>());
    Draft d = split_paper(read(p), pref);
    // A multimap, because a number label may occur more than once in a draft. Each expected
    // question uses up one entry with its label, and what remains at the end counts as extra.
    std::multimap<std::string, const velmora::split::Question*> got;
    for (const auto& q : d.questions) got.emplace(q.number_label, &q);
    int f = 0, k = 0, kd = 0, a = 0;
    for (const auto& w : want["questions"]) {
      auto it = got.find(w[0].get<std::string>());
      // Counted before the lookup, so a question with a known answer that the splitter missed
      // still lowers the share of answers right.
      if (!w[2].get<std::string>().empty()) ++kd;
      if (it == got.end()) continue;
      ++f;
      k += velmora::split::kind_name(it->second->kind) == w[1].get<std::string>();
      a += !w[2].get<std::string>().empty() && it->second->answer == w[2].get<std::string>();
      got.erase(it);
    }
    int n = static_cast<int>(want["questions"].size());
    char line[200];
    std::snprintf(line, sizeof line, "  %-28s found %3d/%3d  kinds right %3d  answers right %3d/%3d  extra %zu\n",
                  p.stem().c_str(), f, n, k, a, kd, got.size());
    out << line;
    expected += n;
    found += f;
    kinds += k;
    keyed += kd;
    answers += a;
    extra += static_cast<int>(got.size());
  }
  char line[200];
  std::snprintf(line, sizeof line, "  %-28s found %3d/%3d  kinds right %3d  answers right %3d/%3d  extra %d\n",
                "all fixtures", found, expected, kinds, answers, keyed, extra);
  out << line;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::string(argv[1]) == "--dump") {
    std::cout << velmora::split::draft_json(split_paper(read(argv[2]))).dump(2) << "\n";
    return 0;
  }
  std::ostringstream out;
  out << "Splitter benchmark (one process per case; times include writing the draft as JSON)\n";
  std::string whole = read(fs::path(VELMORA_SPLIT_FIXTURES) / "provincial_pdf_copy.txt");
  std::string paper = read(fs::path(VELMORA_SPLIT_FIXTURES) / "national_full.txt");
  // Whole copies first, then single letters up to exactly 500,000 UTF-16 units. A paper of 12,000
  // units would go in 41 times with its newline (492,041), leaving 7,959 letters to add.
  std::string limit;
  while (velmora::utf16_length(limit) + velmora::utf16_length(paper) + 1 <= 500000) limit += paper + "\n";
  while (velmora::utf16_length(limit) < 500000) limit += "x";
  measure(out, "whole paper (PDF copy)", whole, 200);
  measure(out, "whole paper (national, clean)", paper, 200);
  measure(out, "500,000 characters (papers)", limit, 10);
  measure(out, "500,000 characters (one line)", std::string(500000, 'a'), 10);
  out << "\nFixture papers (expected questions from the .expect.json beside each):\n";
  accuracy(out);
  std::cout << out.str();
  std::ofstream(VELMORA_SPLIT_BENCH_OUT) << out.str();
  return 0;
}
