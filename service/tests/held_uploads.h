// A real service whose conversions wait at a gate the test opens, and uploads sent from the
// test's thread or from threads of their own.
#pragma once

#include <condition_variable>
#include <future>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "convert/budget.h"
#include "paper_fixtures.h"
#include "service_fixture.h"

namespace velmora::svc_test {

/// Holds conversions on their worker until opened: the first `hold` to start wait, later ones pass.
class Gate {
 public:
  void enter() {
    std::unique_lock lock(mu_);
    ++entered_;
    cv_.notify_all();
    if (entered_ <= hold_) cv_.wait(lock, [&] { return open_; });
  }
  void hold(int n) {
    std::lock_guard lock(mu_);
    hold_ = n;
  }
  bool wait_entered(int n) {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, std::chrono::seconds(30), [&] { return entered_ >= n; });
  }
  int entered() {
    std::lock_guard lock(mu_);
    return entered_;
  }
  void open() {
    std::lock_guard lock(mu_);
    open_ = true;
    cv_.notify_all();
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  int entered_ = 0, hold_ = 0;
  bool open_ = false;
};

class HeldUploads : public ServiceTest {
 protected:
  void SetUp() override {
    ServiceTest::SetUp();
    context().conversions->on_start = [this] { gate.enter(); };
  }
  void TearDown() override {
    gate.open();
    for (auto& t : uploads_) t.join();
    ServiceTest::TearDown();
  }

  /// Sends `bytes` as the file `name` to POST /api/upload/file, with `query` after the path.
  Reply upload(const std::string& token, const std::string& name, const std::string& bytes,
               const std::string& query = "") {
    return send_to(port, "POST", "/api/upload/file" + query, token, paper_test::multipart_file(name, bytes), {},
                   paper_test::kMultipartType, "", 60);
  }
  /// The upload on a thread of its own, joined at the end of the test even when it fails early.
  std::future<Reply> upload_later(const std::string& token, const std::string& name, const std::string& bytes,
                                  const std::string& query = "") {
    auto answer = std::make_shared<std::promise<Reply>>();
    uploads_.emplace_back([=, this] { answer->set_value(upload(token, name, bytes, query)); });
    return answer->get_future();
  }

  Gate gate;

 private:
  std::vector<std::thread> uploads_;
};

}  // namespace velmora::svc_test
