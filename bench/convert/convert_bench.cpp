// Conversion time and peak memory per format (a 4-page docx, a 4-page two-column PDF, a
// 12-megapixel photo, a 10-page scanned PDF), each measured in a child process of its own, and
// the service's GET latency while four OCR conversions run.
// A docx of 92 KB whose document.xml unpacks to 31 MiB is measured alone ("bigdocx") and as 16
// uploads at once to the service ("parallel": the peak memory of the process and how many were
// refused; "parallel dense": the same with a letter a run, 78 KB for 31 MiB).
// "scan" reads the 10-page scanned PDF on 1, 2 (the service's default) and 4 engines, started
// before the peak is reset.
// Usage: velmora_convert_bench [formats|latency|bigdocx|scan|parallel [dense]]   (formats and latency when not
// named; raw figures on standard output)
// Run it as the service runs, with OMP_THREAD_LIMIT=1 (main.cpp sets it); without it tesseract's
// parallel loops take every core and concurrent OCRs slow each other down many times over.
#include <leptonica/allheaders.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <thread>

#include "app.h"
#include "convert/convert.h"
#include "convert/deadline.h"
#include "convert/ocr.h"
#include "convert/pdf_reader.h"
#include "crypto.h"
#include "http_client.h"
#include "paper_fixtures.h"
#include "paper_samples.h"
#include "running_app.h"

namespace {

using namespace velmora;
using namespace velmora::paper_test;
using Clock = std::chrono::steady_clock;

double ms_since(Clock::time_point t) { return std::chrono::duration<double, std::milli>(Clock::now() - t).count(); }

// Finds the line starting with `key` and reads the number after it; stol skips the padding and
// stops at the unit, so "VmHWM:  20480 kB" gives 20480. Returns -1 when no line matches.
long status_kib(const char* key) {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind(key, 0) == 0) return std::stol(line.substr(std::strlen(key)));
  }
  return -1;
}

std::string four_page_docx() {
  std::string body;
  for (int page = 0; page < 4; ++page) {
    PdfPage p = sample_page(page);
    body += para(run(page == 0 ? "第二部分 阅读理解" : "阅读理解 续"), listed(2, 0));
    for (int rep = 0; rep < 3; ++rep) {
      for (const auto& para_ : p.left) body += para(run(para_.text));
    }
    for (int q = 0; q < 3; ++q) {
      body += para(run(p.right[static_cast<std::size_t>(q * 5)].text.substr(4)), listed(1, 0));
      body += "<w:tbl><w:tr><w:tc>" +
              para(run(p.right[static_cast<std::size_t>(q * 5 + 1)].text.substr(3)), listed(1, 1)) + "</w:tc><w:tc>" +
              para(run(p.right[static_cast<std::size_t>(q * 5 + 2)].text.substr(3)), listed(1, 1)) +
              "</w:tc></w:tr><w:tr><w:tc>" +
              para(run(p.right[static_cast<std::size_t>(q * 5 + 3)].text.substr(3)), listed(1, 1)) + "</w:tc><w:tc>" +
              para(run(p.right[static_cast<std::size_t>(q * 5 + 4)].text.substr(3)), listed(1, 1)) +
              "</w:tc></w:tr></w:tbl>";
    }
    body += para(run("61. He") + run("      ", R"(<w:u w:val="single"/>)") + run("(go) to school yesterday."));
    body += R"(<w:p><w:r><w:br w:type="page"/></w:r></w:p>)";
  }
  return make_docx(body, question_numbering());
}

/// A paper set as Word writes it, a run per word with its own properties and revision ids, repeated
/// until document.xml is about 31 MiB: zipped, near the 92 KB of the file that showed what one such
/// upload costs.
std::string big_docx() {
  std::string body;
  const std::string rpr =
      R"(<w:rFonts w:ascii="Times New Roman" w:hAnsi="Times New Roman"/><w:sz w:val="21"/><w:szCs w:val="21"/>)";
  for (int n = 0; body.size() < (31u << 20) - 8192; ++n) {
    PdfPage p = sample_page(0);
    std::vector<Para> block = {p.left[0], {std::to_string(n) + ". ____", false}};
    for (const auto* side : {&block}) {
      for (const auto& l : *side) {
        std::string runs;
        std::size_t pos = 0;
        while (pos < l.text.size()) {
          auto sp = l.text.find(' ', pos);
          std::string word = l.text.substr(pos, sp == std::string::npos ? std::string::npos : sp - pos + 1);
          runs += R"(<w:r w:rsidR="00100000"><w:rPr>)" + rpr + R"(</w:rPr><w:t xml:space="preserve">)" + word +
                  "</w:t></w:r>";
          pos = sp == std::string::npos ? l.text.size() : sp + 1;
        }
        body += para(runs, R"(<w:spacing w:after="0"/><w:jc w:val="both"/>)");
      }
    }
  }
  std::string docx = make_docx(body, question_numbering());
  std::printf("big docx: %.1f KiB, document.xml %.1f MiB\n", docx.size() / 1024.0, body.size() / 1048576.0);
  return docx;
}

std::vector<std::string> dense_lines() {
  std::vector<std::string> lines;
  for (int i = 0; i < 3; ++i) {
    for (const auto& l : photo_lines()) lines.push_back(l);
  }
  return lines;
}

struct Format {
  const char* name;
  std::string (*make)();
  int runs;
  int engines = 1;    // more: pages read side by side, each with its memory added to the reservation
  bool warm = false;  // every engine started before the peak is reset, as in a service that has run a while
};

/// Starts every engine of the pool: their language data stays for the service's life, outside
/// any conversion's reservation.
void warm_engines(convert::OcrPool& pool) {
  std::vector<convert::OcrPool::Lease> leases;
  while (auto l = pool.try_acquire()) leases.push_back(std::move(*l));
  Pix* blank = pixCreate(200, 60, 8);
  pixSetAll(blank);
  convert::Deadline deadline(std::chrono::seconds(60));
  for (auto& l : leases) l.recognise(blank, deadline);
  pixDestroy(&blank);
}

/// Dense markup, 31 MiB of it: a letter a run, as some editors write a paper; and empty
/// elements of one letter, the most nodes XML can put in a byte.
std::string dense_docx(const char* unit) {
  std::string body = "<w:p>";
  while (body.size() < (31u << 20) - 64) body += unit;
  return make_docx(body + "</w:p>");
}

const Format kBigDocx{"docx, 31 MiB document.xml", [] { return big_docx(); }, 2};
const Format kDenseDocx{"docx, 31 MiB of one-letter runs", [] { return dense_docx("<w:r><w:t>a</w:t></w:r>"); }, 1};
const Format kDensestDocx{"docx, 31 MiB of empty elements <a/>", [] { return dense_docx("<a/>"); }, 1};

std::string ten_scanned_pages() {
  std::vector<std::vector<std::string>> pages(10, dense_lines());
  return scanned_pdf(pages);
}

/// The 10-page scan on one engine (one page at a time) and on more, side by side.
const Format kScans[] = {
    {"PDF, 10 scanned pages, 1 engine", ten_scanned_pages, 1, 1, true},
    {"PDF, 10 scanned pages, 2 engines", ten_scanned_pages, 1, 2, true},
    {"PDF, 10 scanned pages, 4 engines", ten_scanned_pages, 1, 4, true},
};

const Format kFormats[] = {
    {"docx, 4 pages", [] { return four_page_docx(); }, 5},
    {"PDF, 4 pages, two columns",
     [] {
       return two_column_pdf({sample_page(0), sample_page(1), sample_page(2), sample_page(3)});
     },
     5},
    {"photo, 12 megapixels (4000x3000 PNG)", [] { return photo_png(dense_lines(), 4000, 3000, 52, 1.2); }, 2},
    {"PDF, 10 scanned pages", ten_scanned_pages, 1},
    // The forms the converters must keep: underlined numbered blanks, a CJK two-column paper.
    {"docx, underlined numbered blanks", [] { return make_docx(underlined_blanks_body()); }, 5},
    {"PDF, 2 pages, two columns, CJK font", [] { return cjk_paper_pdf(cjk_reading_pages()); }, 5},
};

/// In a child process: makes the file, then converts it `runs` times with one engine warm from the
/// first run; prints the times and the peak memory the conversions added.
void measure_in_child(const Format& f) {
  std::string bytes = f.make();
  convert::OcrPool pool(f.engines);
  convert::Limits limits;
  limits.time_limit = std::chrono::minutes(10);
  std::uint64_t grown = 0;
  convert::Job job;
  if (f.engines > 1) job.grow = [&](std::uint64_t bytes) { return grown += bytes, true; };
  if (f.warm) warm_engines(pool);
  long before = status_kib("VmRSS:");
  // Resets VmHWM to the current RSS, so the peak below is the conversions' own.
  std::ofstream("/proc/self/clear_refs") << "5";
  std::vector<double> times;
  std::size_t chars = 0;
  std::string note;
  for (int i = 0; i < f.runs; ++i) {
    auto t = Clock::now();
    convert::Result r = convert::convert_file(bytes, "bench", limits, pool, job);
    times.push_back(ms_since(t));
    chars = r.text.size();
    note = r.note;
  }
  long peak = status_kib("VmHWM:");
  double expected = static_cast<double>(convert::expected_memory(bytes, limits)) / 1048576.0;
  std::string more = grown ? " + grown " + std::to_string(grown / f.runs >> 20) + " MiB" : "";
  std::printf(
      "%-40s file %8.1f KiB  runs %d  first %8.1f ms  best %8.1f ms  peak RSS %7.1f MiB (+%.1f MiB over %.1f MiB "
      "before; expected %.1f MiB%s)  text %zu bytes\n",
      f.name, bytes.size() / 1024.0, f.runs, times.front(), *std::min_element(times.begin(), times.end()),
      peak / 1024.0, (peak - before) / 1024.0, before / 1024.0, expected, more.c_str(), chars);
  rusage children{};
  getrusage(RUSAGE_CHILDREN, &children);
  if (children.ru_maxrss > 0)
    std::printf("%-40s PDF reader process: peak RSS %.1f MiB\n", "", children.ru_maxrss / 1024.0);
  std::printf("%-40s note: %s\n", "", note.c_str());
  std::fflush(stdout);
}

struct Latency {
  std::vector<double> ms;
  void print(const char* what) {
    std::sort(ms.begin(), ms.end());
    auto at = [&](double q) {
      return ms[std::min(ms.size() - 1, static_cast<std::size_t>(q * static_cast<double>(ms.size())))];
    };
    std::printf("%-40s n %5zu  p50 %7.2f ms  p95 %7.2f ms  p99 %7.2f ms  max %7.2f ms\n", what, ms.size(), at(0.5),
                at(0.95), at(0.99), ms.back());
  }
};

void latency_under_ocr() {
  Config config;
  config.ocr_workers = 4;
  config.convert_timeout_ms = 600'000;
  testing::RunningApp service(config, "velmora-convert-bench");
  int port = service.port();
  testing::Headers auth{{"Authorization", "Bearer " + service.teacher("bench@school.cn").token}};

  auto get_once = [&](testing::Client& c, Latency& into) {
    auto t = Clock::now();
    auto r = c.Get("/api/auth/me", auth);
    into.ms.push_back(ms_since(t));
    if (!r || r->status != 200) std::printf("GET failed\n");
  };
  testing::Client probe("127.0.0.1", port);
  probe.set_read_timeout(60);
  Latency idle;
  for (int i = 0; i < 500; ++i) get_once(probe, idle);
  idle.print("GET /api/auth/me, idle");

  std::string photo = photo_png(dense_lines(), 4000, 3000, 52, 1.2);
  std::string body = multipart_file("photo.png", photo);
  std::atomic<int> running{4};
  std::vector<double> upload_ms(4);
  std::vector<std::thread> uploads;
  auto started = Clock::now();
  for (int i = 0; i < 4; ++i) {
    uploads.emplace_back([&, i] {
      testing::Client c("127.0.0.1", port);
      c.set_read_timeout(600);
      auto t = Clock::now();
      auto r = c.Post("/api/upload/file", auth, body, kMultipartType);
      upload_ms[static_cast<std::size_t>(i)] = ms_since(t);
      if (!r || r->status != 200) std::printf("upload %d failed: %d\n", i, r ? r->status : 0);
      --running;
    });
  }
  Latency busy;
  while (running > 0) {
    get_once(probe, busy);
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  double wall = ms_since(started);
  for (auto& t : uploads) t.join();
  busy.print("GET /api/auth/me, 4 photo OCRs running");
  std::printf("%-40s 4 uploads of a 12-megapixel photo in %.0f ms wall; each %.0f / %.0f / %.0f / %.0f ms\n", "", wall,
              upload_ms[0], upload_ms[1], upload_ms[2], upload_ms[3]);
}

/// 16 uploads of the big docx at once, by 16 teachers, to a service with its default limits; the
/// process's peak memory over its memory before, and the answers.
void parallel_big_docx(const std::string& which) {
  Config config;
  config.convert_timeout_ms = 600'000;
  std::string body = multipart_file("big.docx", which == "dense" ? dense_docx("<w:r><w:t>a</w:t></w:r>") : big_docx());
  testing::RunningApp service(config, "velmora-convert-bench");
  int port = service.port();
  constexpr int kUploads = 16;
  std::vector<testing::Headers> auth;
  for (int i = 0; i < kUploads; ++i)
    auth.push_back({{"Authorization", "Bearer " + service.teacher("bench" + std::to_string(i) + "@school.cn").token}});
  long before = status_kib("VmRSS:");
  std::ofstream("/proc/self/clear_refs") << "5";
  std::vector<int> status(kUploads);
  std::vector<double> took(kUploads);
  std::vector<std::thread> uploads;
  auto started = Clock::now();
  for (int i = 0; i < kUploads; ++i) {
    uploads.emplace_back([&, i] {
      testing::Client c("127.0.0.1", port);
      c.set_read_timeout(600);
      auto t = Clock::now();
      auto r = c.Post("/api/upload/file", auth[static_cast<std::size_t>(i)], body, kMultipartType);
      took[static_cast<std::size_t>(i)] = ms_since(t);
      status[static_cast<std::size_t>(i)] = r ? r->status : 0;
    });
  }
  for (auto& t : uploads) t.join();
  double wall = ms_since(started);
  long peak = status_kib("VmHWM:");
  std::map<int, int> answers;
  for (int s : status) ++answers[s];
  std::string counts;
  for (auto [s, n] : answers) counts += " " + std::to_string(n) + "x" + std::to_string(s);
  std::printf(
      "%d uploads of the %s docx at once: peak RSS %.1f MiB (+%.1f MiB over %.1f MiB before), "
      "%.0f ms wall, answers%s, slowest %.0f ms\n",
      kUploads, which == "dense" ? "one-letter-run" : "Word-markup", peak / 1024.0, (peak - before) / 1024.0,
      before / 1024.0, wall, counts.c_str(), *std::max_element(took.begin(), took.end()));
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  // PDFs are read by /proc/self/exe in this mode, as the service reads them.
  if (argc > 1 && std::string(argv[1]) == "pdf-reader") return convert::pdf_reader_main(argc, argv);
  std::string only = argc > 1 ? argv[1] : "";
  std::printf("velmora_convert_bench  cores %u  OMP_THREAD_LIMIT=%s\n", std::thread::hardware_concurrency(),
              std::getenv("OMP_THREAD_LIMIT") ? std::getenv("OMP_THREAD_LIMIT") : "(unset)");
  std::fflush(stdout);
  if (only == "bigdocx" || only == "parallel" || only == "scan") {
    if (only == "bigdocx" || only == "scan") {
      std::vector<const Format*> which = {&kBigDocx, &kDenseDocx, &kDensestDocx};
      if (only == "scan") which = {&kScans[0], &kScans[1], &kScans[2]};
      for (const Format* f : which) {
        pid_t pid = fork();
        if (pid == 0) {
          measure_in_child(*f);
          std::_Exit(0);
        }
        int status = 0;
        waitpid(pid, &status, 0);
      }
    } else
      parallel_big_docx(argc > 2 ? argv[2] : "");
    return 0;
  }
  for (const auto& f : kFormats) {
    if (only == "latency") break;
    pid_t pid = fork();
    if (pid == 0) {
      measure_in_child(f);
      std::_Exit(0);
    }
    int status = 0;
    waitpid(pid, &status, 0);
  }
  if (only != "formats") latency_under_ocr();
  return 0;
}
