// The running service: configuration, store, clock, mailer and the HTTP server they serve.
#pragma once

#include <memory>
#include <string>

#include "clock.h"
#include "config.h"
#include "crypto.h"
#include "http/http.h"
#include "http/server.h"
#include "mail/mailer.h"
#include "mail/queue.h"
#include "store/store.h"

namespace velmora {

namespace convert {
class Budget;
class OcrPool;
}  // namespace convert
class UploadProgress;

/// Everything a route handler may reach. Owned by App; handlers get a reference.
struct AppContext {
  Config config;
  Store& store;
  const Clock& clock;
  Mailer& mailer;
  /// Base of links in mails and share links, without a trailing "/".
  std::string public_url;
  /// The bounded OCR engines that uploads share.
  convert::OcrPool* ocr;
  /// "http://{listen host}:{bound port}", once bound.
  std::string bound_origin;
  /// Every mail leaves through this queue; `mailer` is what it delivers with.
  MailQueue& mail;
  /// What uploads may convert at once, and the workers they run on.
  convert::Budget* conversions = nullptr;
  /// How far each upload's conversion has come, for its teacher.
  UploadProgress* uploads = nullptr;
};

/// Opens the store under `config.data_dir` and serves it. Tests build one in-process with
/// their own clock and mailer; main() builds one with the system clock and the configured mailer.
class App {
 public:
  /// `clock` and `mailer` may be null: the system clock and the configured mailer are used.
  /// Throws std::runtime_error when the data folder or database cannot be opened.
  App(Config config, std::shared_ptr<Clock> clock = nullptr, std::shared_ptr<Mailer> mailer = nullptr);
  ~App();

  /// Binds the listen address; answers the bound port, or -1.
  int bind();
  /// Serves until stop(); call after bind().
  bool listen();
  void stop();

  AppContext& context() { return *ctx_; }
  MailQueue& mail_queue() { return *mail_queue_; }
  http::Server& server() { return *server_; }

 private:
  void install_routes();

  Config config_;
  std::shared_ptr<Clock> clock_;
  std::shared_ptr<Mailer> mailer_;
  std::unique_ptr<MailQueue> mail_queue_;
  std::unique_ptr<SecretBox> box_;
  std::unique_ptr<Store> store_;
  std::unique_ptr<convert::OcrPool> ocr_;
  std::unique_ptr<UploadProgress> uploads_;       // outlives the conversions: abandoned ones still report
  std::unique_ptr<convert::Budget> conversions_;  // before ocr_ goes: its workers may hold engines
  std::unique_ptr<AppContext> ctx_;
  http::Router router_;
  std::unique_ptr<http::Server> server_;
};

/// The host as it stands in a URL: IPv6 addresses in brackets.
std::string url_host(const std::string& host);

/// Makes an existing account an administrator; answers false when there is none.
bool promote_user(const std::string& data_dir, const std::string& email, std::string* err);

}  // namespace velmora
