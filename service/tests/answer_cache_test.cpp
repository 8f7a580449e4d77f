// Kept answers rebuilt after a write: one build for every reader that missed at that version.
#include <atomic>
#include <latch>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "answer_cache.h"
#include "eventually.h"

namespace velmora {
namespace {

using Cache = AnswerCache<std::int64_t, std::greater<>>;
using testing::eventually;

TEST(AnswerCache, ReadersThatMissAtOneVersionShareOneBuild) {
  Cache cache(16, 1 << 20);
  std::atomic<int> builds{0};
  std::latch release(1);
  // Makes a build function for one version. It counts its call and then blocks on the latch, so
  // the test decides how long a build stays in progress.
  auto build_at = [&](std::int64_t version) {
    return [&, version] {
      ++builds;
      release.wait();
      return std::pair(version, build_answer("{\"v\":" + std::to_string(version) + "}"));
    };
  };
  std::vector<std::shared_ptr<const BuiltAnswer>> got(8);
  std::vector<std::thread> ts;
  // The first reader starts alone and is seen building before the others arrive, so the other
  // seven can only join it.
  ts.emplace_back([&] { got[0] = cache.get_or_build(1, 5, build_at(5)); });
  ASSERT_TRUE(eventually([&] { return builds == 1; }));
  for (int i = 1; i < 8; ++i) ts.emplace_back([&, i] { got[i] = cache.get_or_build(1, 5, build_at(5)); });
  // All seven must be waiting before the latch opens. A late thread would find the finished answer
  // and prove nothing about sharing.
  ASSERT_TRUE(eventually([&] { return cache.waiting() == 7; }));
  // A reader that saw a later version does not take the earlier build: it makes its own.
  std::shared_ptr<const BuiltAnswer> later;
  std::thread newer([&] { later = cache.get_or_build(1, 6, build_at(6)); });
  ASSERT_TRUE(eventually([&] { return builds == 2; }));
  // A latch stays open once it reaches zero, so this one count lets both builds finish.
  release.count_down();
  for (auto& t : ts) t.join();
  newer.join();
  EXPECT_EQ(builds, 2);
  // These compare pointers: the readers must share one object, not hold equal copies.
  for (const auto& a : got) EXPECT_EQ(a, got[0]);
  EXPECT_EQ(got[0]->plain, "{\"v\":5}");
  EXPECT_EQ(later->plain, "{\"v\":6}");
  EXPECT_EQ(cache.get(1, 6), later) << "the later build is the one kept";
  EXPECT_EQ(cache.get(1, 5), nullptr);
}

TEST(AnswerCache, AFailedBuildFailsItsWaitersAndTheNextReaderBuildsAgain) {
  Cache cache(16, 1 << 20);
  std::latch release(1);
  std::atomic<bool> started{false};
  std::vector<std::thread> ts;
  std::atomic<int> failed{0};
  // The return after the throw is never reached. It gives the lambda its return type, the pair of
  // version and answer that a build function yields.
  auto failing = [&] {
    started = true;
    release.wait();
    throw std::runtime_error("讲评不存在或无权访问");
    return std::pair(std::int64_t{0}, std::shared_ptr<const BuiltAnswer>());
  };
  for (int i = 0; i < 4; ++i) {
    ts.emplace_back([&] {
      try {
        cache.get_or_build(1, 5, failing);
      } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "讲评不存在或无权访问");
        ++failed;
      }
    });
    if (i == 0) {
      ASSERT_TRUE(eventually([&] { return started.load(); }));
    }
  }
  // One builder and three waiters make the four failures counted below, each carrying the
  // builder's own message.
  ASSERT_TRUE(eventually([&] { return cache.waiting() == 3; }));
  release.count_down();
  for (auto& t : ts) t.join();
  EXPECT_EQ(failed, 4);
  // A failure is not kept: the same key and version runs a new build and gets its answer.
  auto a = cache.get_or_build(1, 5, [] { return std::pair(std::int64_t{5}, build_answer("{}")); });
  EXPECT_EQ(a->plain, "{}");
}

TEST(AnswerCache, TheGzipFormIsMadeOnceOnFirstNeed) {
  auto a = build_answer(std::string(8192, 'x'));
  EXPECT_FALSE(a->gzip_ready());
  std::vector<std::thread> ts;
  std::vector<const std::string*> forms(4);
  for (int i = 0; i < 4; ++i) ts.emplace_back([&, i] { forms[i] = &a->gzip(); });
  for (auto& t : ts) t.join();
  EXPECT_TRUE(a->gzip_ready());
  // Equal addresses show that four racing callers got one stored string. The 8,192 repeated bytes
  // must also shrink to under 200.
  for (const auto* f : forms) EXPECT_EQ(f, forms[0]);
  EXPECT_LT(forms[0]->size(), 200u);
}

}  // namespace
}  // namespace velmora
