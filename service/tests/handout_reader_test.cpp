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

// The words of a PDF's text without its footers, which each writer sets in its own way: what
// remains must be the same whichever reader drew the pages.
std::vector<std::string> body_words(const PdfText& pdf) {
  std::vector<std::string> words;
  for (const auto& page : pdf.pages) {
    std::istringstream in(page);
    for (std::string line; std::getline(in, line);) {
      if (squeeze(line).rfind("第", 0) == 0 && squeeze(line).find("页共") != std::string::npos) continue;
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
      if (i + kHeads[h].size() <= words.size() && std::equal(kHeads[h].begin(), kHeads[h].end(), words.begin() + static_cast<std::ptrdiff_t>(i))) head = h;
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
  std::vector<std::string> args = {soffice, "--headless", "--norestore", "--nologo", "--nolockcheck",
                                   "-env:UserInstallation=file://" + (dir / "profile").string(),
                                   "--convert-to", "pdf", "--outdir", (dir / "out").string()};
  std::map<std::string, std::string> ours;
  for (const char* copy : {"student", "teacher"}) {
    Reply docx = handout(std::string("format=docx&copy=") + copy);
    ASSERT_EQ(docx.status, 200) << docx.text;
    std::ofstream(dir / (std::string(copy) + ".docx"), std::ios::binary) << docx.text;
    args.push_back((dir / (std::string(copy) + ".docx")).string());
    Reply pdf = handout(std::string("format=pdf&copy=") + copy);
    ASSERT_EQ(pdf.status, 200) << pdf.text;
    ours[copy] = pdf.text;
  }
  std::filesystem::create_directories(dir / "home");
  // One start of LibreOffice for both copies: its first start in a fresh profile is most of the time.
  int code = run(args, dir / "home", dir / "soffice.log");
  ASSERT_EQ(code, 0) << read_all(dir / "soffice.log");

  for (const char* copy : {"student", "teacher"}) {
    SCOPED_TRACE(copy);
    std::string theirs = read_all(dir / "out" / (std::string(copy) + ".pdf"));
    ASSERT_FALSE(theirs.empty()) << read_all(dir / "soffice.log");
    keep_first_page(theirs, std::string("handout-") + copy + "-libreoffice-page1.png");
    PdfText a = pdf_text(ours[copy]), b = pdf_text(theirs);
    ASSERT_FALSE(b.pages.empty());
    EXPECT_LE(std::abs(static_cast<int>(a.pages.size()) - static_cast<int>(b.pages.size())), 1)
        << "ours " << a.pages.size() << ", LibreOffice " << b.pages.size();
    // Word sets the page fields itself; its footer reads as ours does.
    EXPECT_NE(squeeze(b.pages.front()).find("第1页共" + std::to_string(b.pages.size()) + "页"), std::string::npos)
        << b.pages.front();
    std::vector<std::string> wa = without_repeated_heads(body_words(a)), wb = without_repeated_heads(body_words(b));
    std::string ja, jb;
    for (const auto& w : wa) ja += w + "\n";
    for (const auto& w : wb) jb += w + "\n";
    EXPECT_EQ(ja, jb);
  }
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace velmora::svc_test
