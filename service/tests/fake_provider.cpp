#include "fake_provider.h"

#include <httplib.h>

#include <sys/socket.h>

#include <chrono>

namespace velmora::testing {
namespace {

std::string completion_body(const FakeReply& reply, const nlohmann::json& request) {
  nlohmann::json body = {
      {"id", "fake-1"},
      {"object", "chat.completion"},
      {"created", 1700000000},
      {"model", reply.model.empty() ? request.value("model", "") : reply.model},
      {"choices", nlohmann::json::array({{{"index", 0},
                                          {"message", {{"role", "assistant"}, {"content", reply.content}}},
                                          {"finish_reason", "stop"}}})},
  };
  if (reply.send_usage) {
    nlohmann::json usage = {{"prompt_tokens", reply.prompt_tokens},
                            {"completion_tokens", reply.completion_tokens}};
    if (reply.send_total) usage["total_tokens"] = reply.prompt_tokens + reply.completion_tokens;
    body["usage"] = usage;
  }
  return body.dump();
}

}  // namespace

FakeReply FakeReply::json(const nlohmann::json& value) {
  FakeReply reply;
  reply.content = value.dump();
  return reply;
}

FakeReply FakeReply::error(int status, const nlohmann::json& body) {
  FakeReply reply;
  reply.status = status;
  reply.raw_body = body.dump();
  return reply;
}

FakeReply FakeReply::html(int status) {
  FakeReply reply;
  reply.status = status;
  reply.content_type = "text/html";
  reply.raw_body = "<!DOCTYPE html><html><body><h1>502 Bad Gateway</h1></body></html>";
  return reply;
}

nlohmann::json sample_analysis() {
  return {
      {"answer", "A"},
      {"skill", "细节理解"},
      {"reasoning", "原文第一段给出了依据。"},
      {"distractors", {{{"label", "B"}, {"why", "与原文不符。"}}}},
      {"teachingTips", {"先找原文依据，再比对选项。"}},
      {"vocabulary", nlohmann::json::array()},
      {"longSentences", {{{"sentence", "The sample sentence is long enough."},
                          {"analysis", "主谓表结构。"},
                          {"translation", "示例句子足够长。"}}}},
  };
}

FakeProvider::FakeProvider() : server_(std::make_unique<httplib::Server>()) {
  // Concurrency tests send twenty calls at once; every one must be answered in parallel.
  server_->new_task_queue = [] { return new httplib::ThreadPool(64); };
  server_->Post(R"(.*/chat/completions)", [this](const httplib::Request& req, httplib::Response& res) {
    int now = ++in_flight_;
    for (int peak = peak_in_flight_.load(); now > peak && !peak_in_flight_.compare_exchange_weak(peak, now);) {
    }
    nlohmann::json request = nlohmann::json::parse(req.body, nullptr, false);
    {
      std::lock_guard lock(mutex_);
      calls_.push_back({req.path, req.get_header_value("Authorization"), request});
    }
    FakeReply reply = next_reply(request);
    std::string body = reply.raw_body ? *reply.raw_body : completion_body(reply, request);
    for (const auto& [name, value] : reply.headers) res.set_header(name, value);
    res.status = reply.status;
    if (reply.keepalive_lines == 0) {
      wait(reply.latency_ms);
      res.set_content(body, reply.content_type.c_str());
      --in_flight_;
      return;
    }
    auto lines = std::make_shared<int>(reply.keepalive_lines);
    auto pause = reply.latency_ms / (reply.keepalive_lines + 1);
    res.set_chunked_content_provider(reply.content_type, [this, lines, pause, body](std::size_t, httplib::DataSink& sink) {
      if (!wait(pause)) return false;
      if (*lines > 0) {
        --*lines;
        sink.write("\n", 1);
        return true;
      }
      sink.write(body.data(), body.size());
      sink.done();
      return true;
    });
    --in_flight_;
  });
  // The library listens with a backlog of 5; twenty calls at once would wait a second for
  // a SYN retry, so the socket is re-listened with room for all of them.
  int listen_fd = -1;
  server_->set_socket_options([&listen_fd](socket_t sock) {
    int yes = 1;
    ::setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    listen_fd = sock;
  });
  port_ = server_->bind_to_any_port("127.0.0.1");
  if (listen_fd >= 0) ::listen(listen_fd, 256);
  thread_ = std::thread([this] { server_->listen_after_bind(); });
  while (!server_->is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

FakeProvider::~FakeProvider() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  stopping_cv_.notify_all();
  server_->stop();
  thread_.join();
}

std::string FakeProvider::url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/v1"; }

void FakeProvider::push(FakeReply reply) {
  std::lock_guard lock(mutex_);
  queue_.push_back(std::move(reply));
}

void FakeProvider::set_responder(std::function<FakeReply(const nlohmann::json&)> responder) {
  std::lock_guard lock(mutex_);
  responder_ = std::move(responder);
}

std::vector<FakeCall> FakeProvider::calls() const {
  std::lock_guard lock(mutex_);
  return calls_;
}

std::size_t FakeProvider::call_count() const {
  std::lock_guard lock(mutex_);
  return calls_.size();
}

FakeReply FakeProvider::next_reply(const nlohmann::json& request) {
  std::function<FakeReply(const nlohmann::json&)> responder;
  {
    std::lock_guard lock(mutex_);
    if (!queue_.empty()) {
      FakeReply reply = std::move(queue_.front());
      queue_.pop_front();
      return reply;
    }
    responder = responder_;
  }
  if (responder) return responder(request);
  return FakeReply::json(sample_analysis());
}

bool FakeProvider::wait(int ms) {
  std::unique_lock lock(mutex_);
  return !stopping_cv_.wait_for(lock, std::chrono::milliseconds(ms), [this] { return stopping_; });
}

}  // namespace velmora::testing
