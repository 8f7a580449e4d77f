#include "fake_provider.h"

#include <array>
#include <chrono>
#include <set>
#include <sstream>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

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
    nlohmann::json usage = {{"prompt_tokens", reply.prompt_tokens}, {"completion_tokens", reply.completion_tokens}};
    if (reply.send_total) usage["total_tokens"] = reply.prompt_tokens + reply.completion_tokens;
    // Merged last, so a member named in usage_extra replaces a computed one: with 100 and 50
    // tokens total_tokens is 150, unless usage_extra carries its own.
    usage.update(reply.usage_extra);
    body["usage"] = usage;
  }
  return body.dump();
}

}  // namespace

// The value travels as text inside the content string, so a client has to parse twice: the
// response body, then the content.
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
      {"longSentences",
       {{{"sentence", "Although the road was covered with snow, he arrived on time because he had left home early."},
         {"analysis", "Although 引导让步状语从句，because 引导原因状语从句。"},
         {"translation", "尽管路上全是雪，他还是准时到了，因为他很早就出门了。"}}}},
  };
}

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace bhttp = boost::beast::http;
using tcp = asio::ip::tcp;

}  // namespace

// All socket calls block, so ioc is never run. It is declared before acceptor, which is built from
// it. mu guards open, threads and the provider's stopping_flag_.
struct FakeProvider::Net {
  asio::io_context ioc;
  tcp::acceptor acceptor{ioc};
  std::mutex mu;
  std::set<std::shared_ptr<tcp::socket>> open;
  std::vector<std::thread> threads;

  static void serve(FakeProvider& self, tcp::socket& socket);
};

FakeProvider::FakeProvider() : net_(std::make_unique<Net>()) {
  tcp::endpoint ep(asio::ip::make_address("127.0.0.1"), 0);
  net_->acceptor.open(ep.protocol());
  net_->acceptor.set_option(asio::socket_base::reuse_address(true));
  net_->acceptor.bind(ep);
  // Concurrency tests send twenty calls at once; none may wait for a SYN retry.
  net_->acceptor.listen(256);
  // Binding to port 0 lets the system pick a free port, known only now. Listening has begun before
  // the thread starts, so url() accepts connections once the constructor returns.
  port_ = net_->acceptor.local_endpoint().port();
  thread_ = std::thread([this] {
    for (;;) {
      auto socket = std::make_shared<tcp::socket>(net_->ioc);
      beast::error_code ec;
      net_->acceptor.accept(*socket, ec);
      std::lock_guard lock(net_->mu);
      // Checked under the lock the destructor takes: a new connection is either in open before the
      // shutdown sweep or sees the flag and is dropped. None is left in a blocking read.
      if (ec || stopping_flag_) return;
      net_->open.insert(socket);
      // Every call is answered on its own thread, so that twenty at once run in parallel.
      net_->threads.emplace_back([this, socket] {
        Net::serve(*this, *socket);
        std::lock_guard lock(net_->mu);
        net_->open.erase(socket);
      });
    }
  });
}

FakeProvider::~FakeProvider() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  stopping_cv_.notify_all();
  {
    std::lock_guard lock(net_->mu);
    stopping_flag_ = true;
    beast::error_code ec;
    net_->acceptor.cancel(ec);
    net_->acceptor.close(ec);
    for (const auto& s : net_->open) s->shutdown(tcp::socket::shutdown_both, ec);
  }
  // The acceptor may still sit in accept(); a connection of our own wakes it.
  {
    beast::error_code ec;
    tcp::socket poke(net_->ioc);
    poke.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), static_cast<unsigned short>(port_)), ec);
  }
  thread_.join();
  std::vector<std::thread> threads;
  {
    // The accept thread has ended, so the list can no longer grow. The joins run without mu,
    // because each connection thread takes it to erase its socket and would otherwise deadlock.
    std::lock_guard lock(net_->mu);
    threads.swap(net_->threads);
  }
  for (auto& t : threads) t.join();
}

void FakeProvider::Net::serve(FakeProvider& self, tcp::socket& socket) {
  // Outlives the single request: a read may take in bytes of the next one on the same connection.
  beast::flat_buffer buffer;
  for (;;) {
    bhttp::request<bhttp::string_body> req;
    beast::error_code ec;
    bhttp::read(socket, buffer, req, ec);
    if (ec) return;
    std::string target(req.target().data(), req.target().size());
    // Matches by ending, 17 characters, so any base path works. A miss is neither recorded nor
    // counted and uses up no queued reply.
    if (target.size() < 17 || target.compare(target.size() - 17, 17, "/chat/completions") != 0) {
      std::string miss = "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n";
      asio::write(socket, asio::buffer(miss), ec);
      if (ec) return;
      continue;
    }
    int now = ++self.in_flight_;
    // Raises the peak unless another thread got further. With now 5 and peak 3, a rival storing 4
    // makes the exchange fail and reload, then 5 is stored; a rival storing 6 ends the loop.
    for (int peak = self.peak_in_flight_.load();
         now > peak && !self.peak_in_flight_.compare_exchange_weak(peak, now);) {
    }
    nlohmann::json request = nlohmann::json::parse(req.body(), nullptr, false);
    auto auth = req[bhttp::field::authorization];
    {
      // Recorded before the reply is chosen or delayed, so a test can see a call that is still
      // waiting for its answer.
      std::lock_guard lock(self.mutex_);
      self.calls_.push_back(
          {target, std::string(auth.data(), auth.size()), req.find(bhttp::field::authorization) != req.end(), request});
    }
    FakeReply reply = self.next_reply(request);
    std::string body = reply.raw_body ? *reply.raw_body : completion_body(reply, request);
    std::string head =
        "HTTP/1.1 " + std::to_string(reply.status) + " Fake\r\nContent-Type: " + reply.content_type + "\r\n";
    for (const auto& [name, value] : reply.headers) head += name + ": " + value + "\r\n";
    bool ok = true;
    if (reply.keepalive_lines == 0) {
      ok = self.wait(reply.latency_ms);
      head += "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n";
      if (ok) asio::write(socket, std::array{asio::buffer(head), asio::buffer(body)}, ec);
    } else {
      // Keep-alive lines, as providers send while they think, then the answer: chunked.
      head += "Transfer-Encoding: chunked\r\n\r\n";
      asio::write(socket, asio::buffer(head), ec);
      // One pause before each line and one before the body: 1000 ms with 4 lines gives five pauses
      // of 200 ms.
      int pause = reply.latency_ms / (reply.keepalive_lines + 1);
      for (int i = 0; i < reply.keepalive_lines && ok && !ec; ++i) {
        ok = self.wait(pause);
        if (ok) asio::write(socket, asio::buffer(std::string("1\r\n\n\r\n")), ec);
      }
      if (ok && !ec) ok = self.wait(pause);
      std::ostringstream chunk;
      // Chunk sizes are hexadecimal, so a body of 300 bytes is announced as 12c; the zero chunk
      // ends the response.
      chunk << std::hex << body.size() << "\r\n" << body << "\r\n0\r\n\r\n";
      if (ok && !ec) asio::write(socket, asio::buffer(chunk.str()), ec);
    }
    // Runs after the write, so a client holding its answer may briefly still see the call in
    // in_flight().
    --self.in_flight_;
    if (!ok || ec || !req.keep_alive()) return;
  }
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
  // Called on a copy and without mutex_, so a responder may block or call push() and calls().
  // Parallel calls can run it at the same time.
  if (responder) return responder(request);
  return FakeReply::json(sample_analysis());
}

bool FakeProvider::wait(int ms) {
  std::unique_lock lock(mutex_);
  // hurry() also ends the wait early, but only stopping makes the result false, so a hurried reply
  // is still sent.
  stopping_cv_.wait_for(lock, std::chrono::milliseconds(ms), [this] { return stopping_ || hurry_; });
  return !stopping_;
}

void FakeProvider::hurry() {
  {
    std::lock_guard lock(mutex_);
    hurry_ = true;
  }
  stopping_cv_.notify_all();
}

}  // namespace velmora::testing
