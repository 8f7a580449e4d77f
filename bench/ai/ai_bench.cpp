// Wall time of one "AI 讲评全部" press (20 questions on 4 passages) against a provider that
// takes 500 ms per call: calls in parallel, as the service makes them, versus one at a time.
// Usage: velmora_ai_bench [output file]   (figures are also printed)
#include <stdlib.h>
#include <unistd.h>
#include "http_client.h"

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <thread>

#include "fake_provider.h"
#include "running_app.h"

namespace {

using namespace velmora;
using nlohmann::json;

// Twenty questions dealt over four passages come to five for each passage.
constexpr int kQuestions = 20;
constexpr int kPassages = 4;
constexpr int kLatencyMs = 500;
constexpr int kRuns = 3;

// One of these holds everything measured under a single setting. Only seconds keeps an entry per
// press; calls_per_press and analyzed are overwritten each time, so the last press's values stand.
struct Figures {
  std::vector<double> seconds;
  std::size_t calls_per_press = 0;
  int peak_in_flight = 0;
  int analyzed = 0;
};

// A null argument removes the variable, so the service falls back to its own default; a string
// such as "1" is passed on as it is. The environment is changed before the service is constructed
// below. Each call builds its own provider and service, so the two settings share no data.
Figures measure(const char* parallel) {
  if (parallel) {
    setenv("VELMORA_AI_PARALLEL", parallel, 1);
  } else {
    unsetenv("VELMORA_AI_PARALLEL");
  }
  // Declared outside the inner block so that it outlives the service, which is configured with its
  // URL.
  testing::FakeProvider fake;
  fake.set_responder([](const json&) {
    testing::FakeReply reply = testing::FakeReply::json(testing::sample_analysis());
    reply.latency_ms = kLatencyMs;
    return reply;
  });
  Config config;
  config.deepseek_url = fake.url();
  Figures figures;
  {
    testing::RunningApp service(config, "velmora-ai-bench");
    Store& store = service.store();
    auto [teacher, token] = service.teacher("bench@school.cn");
    store.put_secret("deepseekKey", "sk-bench");

    NewReview review;
    review.title = "基准讲评";
    for (int p = 0; p < kPassages; ++p)
      review.passages.push_back({"P" + std::to_string(p + 1),
                                 "Tom walked to school. Although the road was covered with snow, he arrived on time "
                                 "because he had left home early.",
                                 nullptr});
    for (int i = 0; i < kQuestions; ++i) {
      NewQuestion q;
      // Questions go round the passages in turn: 0, 1, 2, 3, then 0 again for the fifth.
      q.passage_index = static_cast<std::size_t>(i % kPassages);
      q.type = "reading";
      q.number_label = std::to_string(i + 1);
      q.stem = "Why?";
      q.options = json::array({{{"label", "A"}, {"text", "x"}}, {{"label", "B"}, {"text", "y"}}});
      review.questions.push_back(q);
    }
    std::int64_t id = store.create_review(teacher.id, review, 0);

    testing::Client client("127.0.0.1", service.port());
    // Leaves room for the slow case: if every question took its own call, one at a time, a press
    // would last at least 20 x 0.5 = 10 s.
    client.set_read_timeout(120, 0);
    testing::Headers headers = {{"Authorization", "Bearer " + token}};
    for (int run = 0; run < kRuns; ++run) {
      // The provider's counter runs on through all the presses, so each press is counted as a
      // difference.
      std::size_t calls_before = fake.call_count();
      // The first press meets a new review with no analyses. Later ones set refresh, since the
      // questions have been through a press already.
      json body = {{"limit", kQuestions}, {"refresh", run > 0}};
      auto started = std::chrono::steady_clock::now();
      auto res = client.Post(("/api/reviews/" + std::to_string(id) + "/analyze").c_str(), headers, body.dump(),
                             "application/json");
      auto took = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
      // One failed press ends the program, so no report is made from partial figures.
      if (!res || res->status != 200) {
        std::cerr << "analysis failed: " << (res ? res->body : "no answer") << "\n";
        std::exit(1);
      }
      figures.seconds.push_back(took);
      figures.calls_per_press = fake.call_count() - calls_before;
      figures.analyzed = json::parse(res->body)["analyzed"];
    }
    // Read after the last press, so it is the peak over all of them.
    figures.peak_in_flight = fake.peak_in_flight();
  }
  return figures;
}

// Sorts a copy and leaves the figures in press order. With three presses the median is at index 3
// / 2 = 1, the middle one. There must be at least one entry.
std::string line(const char* name, const Figures& f) {
  auto sorted = f.seconds;
  std::sort(sorted.begin(), sorted.end());
  std::ostringstream out;
  out.setf(std::ios::fixed);
  out.precision(3);
  out << name << ": median " << sorted[sorted.size() / 2] << " s, best " << sorted.front() << " s, worst "
      << sorted.back() << " s over " << f.seconds.size() << " presses; " << f.analyzed << " questions and "
      << f.calls_per_press << " provider calls per press, at most " << f.peak_in_flight << " at once\n";
  return out.str();
}

}  // namespace

int main(int argc, char** argv) {
  setenv("VELMORA_AI_TIMEOUT_MS", "5000", 1);
  Figures parallel = measure(nullptr);
  Figures serial = measure("1");
  std::ostringstream report;
  report << "AI analysis, one press of \"AI 讲评全部\": " << kQuestions << " questions on " << kPassages
         << " passages, fake provider on loopback answering each call after " << kLatencyMs << " ms\n";
  report << line("parallel (service default)", parallel);
  report << line("one call at a time        ", serial);
  // Compares the best press of each setting, the one least disturbed by other load. For example,
  // 10.0 s against 2.5 s prints as 4.0x.
  double ratio = *std::min_element(serial.seconds.begin(), serial.seconds.end()) /
                 *std::min_element(parallel.seconds.begin(), parallel.seconds.end());
  report.setf(std::ios::fixed);
  report.precision(1);
  report << "speed-up: " << ratio << "x\n";
  std::cout << report.str();
  // Without an argument the report goes to the path fixed at build time by the macro.
  std::string out = argc > 1 ? argv[1] : VELMORA_AI_BENCH_OUT;
  std::ofstream(out) << report.str();
  return 0;
}
