// With --smtp-url the sign-in code goes to the mail server, not to the outbox. The server is a
// loopback fake that speaks just enough SMTP and keeps what it was sent.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <condition_variable>

#include "service_fixture.h"

namespace velmora::svc_test {
namespace {

// Serves exactly one connection on its own thread: bytes are kept in transcript_ and cut into
// lines in a local buffer, and the test reads the transcript once the mail queue is idle. A second
// connection would sit unanswered in the listen backlog.
class FakeSmtp {
 public:
  FakeSmtp() {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    // The zeroed sin_port asks the kernel for any free port, and getsockname below reads back the
    // one it chose, so parallel runs don't collide.
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t len = sizeof a;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
    port = ntohs(a.sin_port);
    ::listen(fd_, 4);
    // Started last: by now every member is built and the socket listens, so serve() finds mu_ and
    // transcript_ ready although they are declared after thread_.
    thread_ = std::thread([this] { serve(); });
  }
  // The shutdown wakes a serve() still blocked in accept, which then returns a negative value and
  // ends the thread. The join must come before the members go, since the thread uses mu_ and
  // transcript_.
  ~FakeSmtp() {
    ::shutdown(fd_, SHUT_RDWR);
    ::close(fd_);
    thread_.join();
  }

  int port = 0;
  std::string transcript() {
    std::lock_guard<std::mutex> lock(mu_);
    return transcript_;
  }

 private:
  void serve() {
    int c = ::accept(fd_, nullptr, nullptr);
    if (c < 0) return;
    auto say = [c](const std::string& s) { (void)!::write(c, s.data(), s.size()); };
    say("220 fake ESMTP\r\n");
    std::string buf;
    bool in_data = false;
    char chunk[4096];
    for (;;) {
      ssize_t n = ::read(c, chunk, sizeof chunk);
      if (n <= 0) break;
      buf.append(chunk, static_cast<std::size_t>(n));
      {
        // Kept before any reply to these bytes is sent, so whatever the client has had answered is
        // already in the transcript.
        std::lock_guard<std::mutex> lock(mu_);
        transcript_.append(chunk, static_cast<std::size_t>(n));
      }
      // One read may hold several lines or only part of one, so complete lines are consumed here
      // and a remainder stays in buf for the next read.
      for (;;) {
        if (in_data) {
          auto end = buf.find("\r\n.\r\n");
          if (end == std::string::npos) break;
          // Five bytes, "\r\n.\r\n", end the message; what follows is parsed as commands again.
          buf.erase(0, end + 5);
          in_data = false;
          say("250 queued\r\n");
          continue;
        }
        auto eol = buf.find("\r\n");
        if (eol == std::string::npos) break;
        std::string line = buf.substr(0, eol);
        buf.erase(0, eol + 2);
        // The reply to EHLO has two lines: the hyphen after the first 250 says that more follows,
        // the space after the second that it is the last.
        if (line.rfind("EHLO", 0) == 0)
          say("250-fake\r\n250 8BITMIME\r\n");
        else if (line == "DATA") {
          say("354 go on\r\n");
          in_data = true;
        } else if (line == "QUIT") {
          say("221 bye\r\n");
          ::close(c);
          return;
        } else
          say("250 ok\r\n");
      }
    }
    ::close(c);
  }

  int fd_ = -1;
  std::thread thread_;
  std::mutex mu_;
  std::string transcript_;
};

class Smtp : public ServiceTest {
 protected:
  void configure(Config& c) override {
    // Needs the port that the FakeSmtp constructor found, so the fake has to be listening before
    // the service is configured.
    c.smtp_url = "smtp://127.0.0.1:" + std::to_string(smtp.port);
    c.smtp_from = "noreply@school.test";
  }
  FakeSmtp smtp;
};

TEST_F(Smtp, SignInCodesGoToTheMailServer) {
  Reply r = call("POST", "/api/auth/send-code", "", {{"email", "t@school.test"}, {"purpose", "login"}});
  ASSERT_EQ(r.status, 200) << r.text;
  // The mail goes out from a queue after the reply, so the transcript is complete only once the
  // queue is idle.
  ASSERT_TRUE(app().mail_queue().wait_idle(std::chrono::seconds(20)));
  std::string t = smtp.transcript();
  EXPECT_NE(t.find("MAIL FROM:<noreply@school.test>"), std::string::npos) << t;
  EXPECT_NE(t.find("RCPT TO:<t@school.test>"), std::string::npos) << t;
  // The subject travels as a base64 encoded word, while the code below is matched as plain UTF-8,
  // so the body has to arrive unencoded.
  EXPECT_NE(t.find("Subject: =?UTF-8?B?"), std::string::npos) << t;
  std::smatch m;
  ASSERT_TRUE(std::regex_search(t, m, std::regex(R"(验证码是 (\d{6}))"))) << t;
  EXPECT_FALSE(std::filesystem::exists(data_dir() / "outbox.jsonl"));
  EXPECT_EQ(call("POST", "/api/auth/login", "", {{"email", "t@school.test"}, {"code", m[1].str()}}).status, 200);
}

// A mail server that is down: the answer comes at once, the code is kept, and the queue retries
// until the server is back.
class MailDown : public ServiceTest {
 protected:
  // Stands in for the mail server: counts every attempt, but stores a mail only while up is set.
  // The flag is atomic because the test flips it without taking mu.
  struct Switchable : Mailer {
    std::atomic<bool> up{false};
    std::mutex mu;
    std::condition_variable tried;
    int attempts = 0;
    std::vector<Mail> sent;
    bool send(const Mail& m) override {
      std::lock_guard<std::mutex> lock(mu);
      ++attempts;
      tried.notify_all();
      if (up) sent.push_back(m);
      return up;
    }
    // True once at least n sends were tried, false after 20 seconds. Attempts made before the call
    // count too, so none can be missed.
    bool wait_attempts(int n) {
      std::unique_lock<std::mutex> lock(mu);
      return tried.wait_for(lock, std::chrono::seconds(20), [&] { return attempts >= n; });
    }
  };
  std::shared_ptr<Mailer> mailer() override { return box; }
  // Shared with the service, so the test can switch and inspect the very object that the queue
  // sends through.
  std::shared_ptr<Switchable> box = std::make_shared<Switchable>();
};

TEST_F(MailDown, CodesWaitInTheQueueUntilTheServerIsBack) {
  json body = {{"email", "t@school.test"}, {"purpose", "login"}};
  Reply r = call("POST", "/api/auth/send-code", "", body);
  EXPECT_EQ(r.status, 200) << r.text;
  // Tried, failed, tried again with back-off: the code is not thrown away.
  ASSERT_TRUE(box->wait_attempts(3));
  // The undelivered code still counts: asking again at once is refused, not answered with a second
  // code.
  EXPECT_EQ(call("POST", "/api/auth/send-code", "", body).status, 429);
  box->up = true;
  ASSERT_TRUE(app().mail_queue().wait_idle(std::chrono::seconds(20)));
  std::smatch m;
  // At least three attempts failed and left nothing in sent, so exactly one mail means the retries
  // delivered the code once.
  ASSERT_EQ(box->sent.size(), 1u);
  ASSERT_TRUE(std::regex_search(box->sent[0].text, m, std::regex(R"(验证码是 (\d{6}))")));
  EXPECT_EQ(call("POST", "/api/auth/login", "", {{"email", "t@school.test"}, {"code", m[1].str()}}).status, 200);

  bool created = false;
  store().create_or_get_user("known@school.test", "teacher", clock->now_ms(), &created);
  box->up = false;
  Reply known = call("POST", "/api/auth/forgot", "", {{"email", "known@school.test"}});
  Reply unknown = call("POST", "/api/auth/forgot", "", {{"email", "ghost@school.test"}});
  EXPECT_EQ(known.status, 200);
  // Even with mail down, the same text for both addresses keeps the reply from telling which one
  // has an account.
  EXPECT_EQ(known.text, unknown.text);
}

}  // namespace
}  // namespace velmora::svc_test
