// Mails leave through a queue on disk: answers never wait for a mail server, and a queued mail
// outlives a stop of the service.
#include <condition_variable>

#include "service_fixture.h"

namespace velmora::svc_test {
namespace {

// A mail server that holds every mail until let go, or refuses while it is down.
struct HeldMailer : Mailer {
  std::mutex mu;
  std::condition_variable cv;
  bool open = false;
  bool down = false;
  int waiting = 0;
  std::vector<Mail> sent;
  bool send(const Mail& m) override {
    std::unique_lock<std::mutex> lock(mu);
    if (down) return false;
    ++waiting;
    cv.notify_all();
    cv.wait_for(lock, std::chrono::seconds(20), [&] { return open; });
    --waiting;
    if (!open) return false;
    sent.push_back(m);
    return true;
  }
  bool wait_holding() {
    std::unique_lock<std::mutex> lock(mu);
    return cv.wait_for(lock, std::chrono::seconds(20), [&] { return waiting > 0; });
  }
  void let_go() {
    std::lock_guard<std::mutex> lock(mu);
    open = true;
    cv.notify_all();
  }
};

class MailQueueTest : public ServiceTest {
 protected:
  std::shared_ptr<Mailer> mailer() override { return use_outbox ? nullptr : held; }
  std::size_t queued_files() {
    std::size_t n = 0;
    for (const auto& e : std::filesystem::directory_iterator(data_dir() / "mail-queue"))
      n += e.path().extension() == ".json";
    return n;
  }
  std::shared_ptr<HeldMailer> held = std::make_shared<HeldMailer>();
  bool use_outbox = false;
};

TEST_F(MailQueueTest, AnswersComeWhileTheMailServerStillHoldsTheMail) {
  bool created = false;
  store().create_or_get_user("known@school.test", "teacher", clock->now_ms(), &created);
  struct Case {
    const char* path;
    json body;
  };
  for (const Case& c : std::vector<Case>{{"/api/auth/send-code", {{"email", "t@school.test"}, {"purpose", "login"}}},
                                         {"/api/auth/forgot", {{"email", "known@school.test"}}},
                                         {"/api/auth/forgot", {{"email", "ghost@school.test"}}}}) {
    Reply r = call("POST", c.path, "", c.body);
    EXPECT_EQ(r.status, 200) << c.path << ": " << r.text;
    EXPECT_EQ(r.text, R"({"ok":true})") << c.path;
  }
  ASSERT_TRUE(held->wait_holding());
  {
    std::lock_guard<std::mutex> lock(held->mu);
    EXPECT_TRUE(held->sent.empty());
  }
  held->let_go();
  ASSERT_TRUE(app().mail_queue().wait_idle(std::chrono::seconds(20)));
  // The unknown address got nothing; the other two got their mail.
  ASSERT_EQ(held->sent.size(), 2u);
  EXPECT_EQ(held->sent[0].to, "t@school.test");
  EXPECT_EQ(held->sent[1].to, "known@school.test");
  EXPECT_NE(held->sent[1].text.find("/reset?email=known%40school.test&token="), std::string::npos);
  EXPECT_EQ(queued_files(), 0u);
}

TEST_F(MailQueueTest, AQueuedMailIsDeliveredAfterARestart) {
  bool created = false;
  store().create_or_get_user("known@school.test", "teacher", clock->now_ms(), &created);
  held->down = true;
  ASSERT_EQ(call("POST", "/api/auth/send-code", "", {{"email", "t@school.test"}, {"purpose", "login"}}).status, 200);
  ASSERT_EQ(call("POST", "/api/auth/forgot", "", {{"email", "known@school.test"}}).status, 200);
  stop();
  EXPECT_EQ(queued_files(), 2u);

  use_outbox = true;
  start();
  std::string code = last_code("t@school.test");
  ASSERT_EQ(code.size(), 6u);
  EXPECT_EQ(call("POST", "/api/auth/login", "", {{"email", "t@school.test"}, {"code", code}}).status, 200);
  std::string link = last_reset_link("known@school.test");
  ASSERT_FALSE(link.empty());
  json reset = {
      {"email", "known@school.test"}, {"token", link.substr(link.find("token=") + 6)}, {"password", "new-password"}};
  EXPECT_EQ(call("POST", "/api/auth/reset", "", reset).status, 200);
  EXPECT_EQ(queued_files(), 0u);
}

TEST_F(MailQueueTest, AMailWhoseCodeHasExpiredIsDroppedUnsent) {
  held->down = true;
  ASSERT_EQ(call("POST", "/api/auth/send-code", "", {{"email", "t@school.test"}, {"purpose", "login"}}).status, 200);
  stop();
  clock->advance_s(10 * 60);
  use_outbox = true;
  start();
  EXPECT_TRUE(mails().empty());
  EXPECT_EQ(queued_files(), 0u);
}

}  // namespace
}  // namespace velmora::svc_test
