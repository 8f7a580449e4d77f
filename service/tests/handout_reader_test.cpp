// The Word copies as a real reader opens them: LibreOffice, headless, turns both into PDFs, which
// must have the pages and the text of the PDFs we draw ourselves.
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <map>
#include <set>
#include <sstream>

#include "handout_fixtures.h"

namespace velmora::svc_test {
namespace {

using namespace handout_fixtures;

std::string find_on_path(const std::string& name) {
  const char* path = std::getenv("PATH");
  std::string dirs = path ? path : "/usr/bin:/bin";
  for (std::size_t start = 0; start <= dirs.size();) {
    std::size_t end = dirs.find(':', start);
    if (end == std::string::npos) end = dirs.size();
    std::filesystem::path p = std::filesystem::path(dirs.substr(start, end - start)) / name;
    if (!p.parent_path().empty() && ::access(p.c_str(), X_OK) == 0) return p.string();
    start = end + 1;
  }
  return {};
}

// Runs `args` to its end with HOME at `home`, its output in `log`; the exit code, or -1.
int run(const std::vector<std::string>& args, const std::filesystem::path& home, const std::filesystem::path& log) {
  pid_t pid = ::fork();
  if (pid == 0) {
    int fd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (fd >= 0) {
      ::dup2(fd, 1);
      ::dup2(fd, 2);
    }
    ::setenv("HOME", home.c_str(), 1);
    std::vector<char*> argv;
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    ::execv(args.front().c_str(), argv.data());
    ::_exit(127);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string read_all(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The words of a PDF's text without its footers, which each writer sets in its own way, and
// without our note on characters no face holds, which the Word copy keeps as they are: what
// remains must be the same whichever reader drew the pages.
std::vector<std::string> body_words(const PdfText& pdf) {
  std::vector<std::string> words;
  for (const auto& page : pdf.pages) {
    std::istringstream in(page);
    for (std::string line; std::getline(in, line);) {
      if (squeeze(line).rfind("第", 0) == 0 && squeeze(line).find("页共") != std::string::npos) continue;
      if (squeeze(line).find("【注】本讲义有") != std::string::npos) return words;
      std::istringstream ws(line);
      for (std::string w; ws >> w;) words.push_back(w);
    }
  }
  return words;
}

// A table's head row is printed again on each page the table reaches; where pages break is each
// reader's own, so only the first of each head counts.
std::vector<std::string> without_repeated_heads(const std::vector<std::string>& words) {
  static const std::vector<std::vector<std::string>> kHeads = {
      {"单词", "词性", "释义"}, {"题号", "答案", "考点", "错误率"}, {"题号", "答案", "考点"}, {"题号", "错因", "订正"}};
  std::vector<std::string> out;
  std::set<std::size_t> seen;
  for (std::size_t i = 0; i < words.size();) {
    std::size_t head = kHeads.size();
    for (std::size_t h = 0; h < kHeads.size() && head == kHeads.size(); ++h) {
      if (i + kHeads[h].size() <= words.size() &&
          std::equal(kHeads[h].begin(), kHeads[h].end(), words.begin() + static_cast<std::ptrdiff_t>(i)))
        head = h;
    }
    if (head == kHeads.size()) {
      out.push_back(words[i++]);
      continue;
    }
    if (seen.insert(head).second) out.insert(out.end(), kHeads[head].begin(), kHeads[head].end());
    i += kHeads[head].size();
  }
  return out;
}

TEST_F(HandoutsWithReview, LibreOfficeOpensBothWordCopiesAsWeDrawThem) {
  std::string soffice = find_on_path("soffice");
  if (soffice.empty()) GTEST_SKIP() << "soffice (libreoffice-writer-nogui) is not installed";

  auto dir = fresh_dir("reader");
  std::vector<std::string> args = {soffice,         "--headless",
                                   "--norestore",   "--nologo",
                                   "--nolockcheck", "-env:UserInstallation=file://" + (dir / "profile").string(),
                                   "--convert-to",  "pdf",
                                   "--outdir",      (dir / "out").string()};
  // The paper's two copies, and the teacher's copy of the same paper made hard to print.
  Reply hard = call("POST", "/api/reviews/import", token, {{"file", hard_review_file()}});
  ASSERT_EQ(hard.status, 200) << hard.text;
  struct Copy {
    std::string name, path;
  };
  std::string base = "/api/reviews/" + std::to_string(id) + "/handout?copy=";
  std::vector<Copy> copies = {{"student", base + "student"},
                              {"teacher", base + "teacher"},
                              {"hard", "/api/reviews/" + hard.body["id"].dump() + "/handout?copy=teacher"}};
  std::map<std::string, std::string> ours;
  for (const Copy& c : copies) {
    Reply docx = call("GET", c.path + "&format=docx", token);
    ASSERT_EQ(docx.status, 200) << docx.text;
    std::ofstream(dir / (c.name + ".docx"), std::ios::binary) << docx.text;
    args.push_back((dir / (c.name + ".docx")).string());
    Reply pdf = call("GET", c.path + "&format=pdf", token);
    ASSERT_EQ(pdf.status, 200) << pdf.text;
    ours[c.name] = pdf.text;
  }
  std::filesystem::create_directories(dir / "home");
  // One start of LibreOffice for every file: its first start in a fresh profile is most of the time.
  int code = run(args, dir / "home", dir / "soffice.log");
  ASSERT_EQ(code, 0) << read_all(dir / "soffice.log");

  for (const Copy& c : copies) {
    SCOPED_TRACE(c.name);
    std::string theirs = read_all(dir / "out" / (c.name + ".pdf"));
    ASSERT_FALSE(theirs.empty()) << read_all(dir / "soffice.log");
    keep_first_page(theirs, "handout-" + c.name + "-word-page1.png");
    PdfText a = pdf_text(ours[c.name]), b = pdf_text(theirs);
    ASSERT_FALSE(b.pages.empty());
    EXPECT_LE(std::abs(static_cast<int>(a.pages.size()) - static_cast<int>(b.pages.size())), 1)
        << "ours " << a.pages.size() << ", LibreOffice " << b.pages.size();
    // Word sets the page fields itself; its footer reads as ours does.
    EXPECT_NE(squeeze(b.pages.front()).find("第1页共" + std::to_string(b.pages.size()) + "页"), std::string::npos)
        << b.pages.front();
    std::vector<std::string> wa = without_repeated_heads(body_words(a)), wb = without_repeated_heads(body_words(b));
    // Where the Word copy keeps a character no face holds, our PDF prints the missing mark.
    for (std::string& w : wb) {
      for (std::size_t at; (at = w.find("𠀀")) != std::string::npos;) w.replace(at, std::string("𠀀").size(), "〓");
    }
    std::string ja, jb;
    for (const auto& w : wa) ja += w + "\n";
    for (const auto& w : wb) jb += w + "\n";
    EXPECT_EQ(ja, jb);
  }
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace velmora::svc_test
