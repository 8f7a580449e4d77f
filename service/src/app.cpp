/*
 * Brings the service up from its configuration, wires the HTTP layer to the routes and shuts it
 * down again. The App constructor prepares the data folder, then makes the secret box, the store,
 * the conversion workers and the mail queue, and ties them into one AppContext that the handlers
 * share by reference. Routes and limits are set before the server object exists; bind() must
 * follow, since it fills in the public address and starts the mail queue, and listen() comes last.
 * Exceptions that escape a handler are turned into status codes in one place. Promoting an
 * administrator works apart from this, straight on the SQLite file.
 */
#include "app.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <iostream>
#include <stdexcept>

#include "ai/ai_routes.h"
#include "convert/budget.h"
#include "convert/ocr.h"
#include "data_folder.h"
#include "routes/guards.h"
#include "routes/routes.h"
#include "store/postgres_db.h"
#include "store/postgres_store.h"
#include "store/sqlite_db.h"
#include "store/sqlite_store.h"
#include "textfmt.h"
#include "upload_progress.h"

namespace velmora {
namespace {

constexpr const char* kDatabaseUnavailableMessage = "数据库暂时不可用，请稍后再试";
constexpr const char* kDatabaseBusyMessage = "数据库繁忙，未能及时完成，本次操作没有保存，请稍后再试";

// Files the service writes there; the ones an earlier version left readable are closed at start-up.
constexpr const char* kPrivateFiles[] = {"outbox.jsonl",   "secret.key",     "velmora.db",
                                         "velmora.db-wal", "velmora.db-shm", "velmora.db-journal"};

// The folder has to exist before its files are touched; failing to make it ends start-up, as the
// store, key and mail queue live under it.
void open_data_dir(const std::filesystem::path& dir, bool sqlite) {
  if (!open_private_folder(dir, "data folder"))
    throw std::runtime_error("cannot create the data folder " + dir.string());
  for (const char* name : kPrivateFiles) close_private_file(dir / name);
  // SQLite makes its file 0644 and gives its journals the file's mode; made here first, all stay 0600.
  if (sqlite) {
    // Without O_TRUNC an existing database keeps its contents. A failed open is passed over here.
    int fd = ::open((dir / "velmora.db").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    if (fd >= 0) ::close(fd);
  }
}

}  // namespace

// Members are filled in the order they depend on each other: the store takes the secret box, the
// mail queue takes the mailer and clock, and the context takes references to them, so it comes
// after them.
App::App(Config config, std::shared_ptr<Clock> clock, std::shared_ptr<Mailer> mailer)
    : config_(std::move(config)), clock_(std::move(clock)), mailer_(std::move(mailer)) {
  if (!crypto_init()) throw std::runtime_error("libsodium failed to start");
  std::filesystem::path dir(config_.data_dir);
  open_data_dir(dir, config_.database_url.empty());
  if (!clock_) clock_ = std::make_shared<SystemClock>();
  if (!mailer_) {
    if (config_.smtp_url.empty()) {
      mailer_ = std::make_shared<OutboxMailer>(dir / "outbox.jsonl", *clock_);
    } else {
      std::string from = config_.smtp_from.empty() ? "no-reply@localhost" : config_.smtp_from;
      mailer_ = std::make_shared<SmtpMailer>(config_.smtp_url, from);
    }
  }
  box_ = std::make_unique<SecretBox>(dir / "secret.key");
  if (config_.database_url.empty()) {
    // One configured thread count sizes this too, but capped: 8 threads give 8, 64 give 16.
    store_ = std::make_unique<SqliteStore>(dir / "velmora.db", *box_, std::min(config_.threads, 16));
  } else {
    try {
      store_ = std::make_unique<PostgresStore>(config_.database_url, *box_, config_.db_pool, config_.db_timeout_ms);
    } catch (const pg::Unavailable& e) {
      throw std::runtime_error("cannot open the database " + redact_url(config_.database_url) + ": " + e.what());
    }
  }
  try {
    // The result is ignored, so a configured address without an account does not stop the start.
    // Only a full disk is tolerated; other exceptions leave the constructor.
    for (const auto& email : config_.admin_emails) store_->set_role(email, "admin");
  } catch (const sql::StorageFull& e) {
    // Reading must go on with a full disk; the roles are set again at the next start.
    std::cerr << "cannot mark the administrators now: " << e.what() << "\n";
  }
  ocr_ = std::make_unique<convert::OcrPool>(config_.ocr_workers);
  uploads_ = std::make_unique<UploadProgress>(*clock_);
  // The cast comes before the shift so that megabytes become bytes in 64 bits: 4096 MB is
  // 4294967296, too large for a 32-bit integer.
  conversions_ = std::make_unique<convert::Budget>(
      convert::BudgetLimits{config_.convert_workers, config_.convert_per_teacher,
                            static_cast<std::uint64_t>(config_.convert_memory_mb) << 20});
  MailQueue::Timing timing{std::chrono::milliseconds(config_.mail_retry_first_ms),
                           std::chrono::milliseconds(config_.mail_retry_max_ms)};
  mail_queue_ = std::make_unique<MailQueue>(dir / "mail-queue", *mailer_, *clock_, timing);
  // The context holds its own copies of the configuration and public address, so what bind()
  // changes there does not reach config_. The empty string is bound_origin, unknown until the port
  // is bound.
  ctx_ = std::make_unique<AppContext>(AppContext{config_, *store_, *clock_, *mailer_, config_.public_url, ocr_.get(),
                                                 "", *mail_queue_, conversions_.get(), uploads_.get()});
  install_routes();
}

// The queue stops here, not in stop(): stop() runs from a signal handler, where joining its worker
// could deadlock.
App::~App() {
  // The server is stopped first, then the queue, while the mailer and clock it refers to are still
  // alive.
  stop();
  if (mail_queue_) mail_queue_->stop();
}

void App::install_routes() {
  auto& s = router_;
  // A limit under 1 MB would read "0 MB".
  auto size_text = [](std::size_t limit) {
    // Megabytes round down and kilobytes round up: 20971520 reads "20 MB", 1500 reads "2 KB", and
    // a limit of 1 byte still reads "1 KB".
    return limit >= (1u << 20) ? std::to_string(limit >> 20) + " MB" : std::to_string((limit + 1023) >> 10) + " KB";
  };
  std::string too_large =
      "请求内容过大（上限 " + size_text(config_.max_body_bytes) + "），文件请压缩图片或拆分后再上传";
  // Only the stock 413 text is replaced; a 413 that carries its own message, such as a smaller
  // per-path limit, keeps it. The text is captured by value because the writer outlives this
  // function.
  s.set_error_writer([too_large](http::Response& res, int status, const std::string& message) {
    // The HTTP layer refuses an oversized body before any route runs; the teacher needs the limit.
    write_error(res, status, status == 413 && message == http::default_message(413) ? too_large : message);
  });
  // Rethrowing lets the catch clauses sort the error by type. The specific ones must stay above
  // std::exception, or those derived from it would become a plain 500.
  s.set_exception_handler([](const http::Request& req, http::Response& res, std::exception_ptr ep) {
    try {
      std::rethrow_exception(ep);
    } catch (const HttpError& e) {
      write_error(res, e.status, e.what());
      if (e.retry_after_s > 0) res.set_header("Retry-After", std::to_string(e.retry_after_s));
    } catch (const pg::Busy& e) {
      // Rolled back whole; the connection itself is fine and goes back to the pool.
      std::cerr << "database too slow in " << req.method << " " << req.path << ": " << e.what() << "\n";
      write_error(res, 503, kDatabaseBusyMessage);
      res.set_header("Retry-After", "1");
    } catch (const pg::Unavailable& e) {
      // The transaction died with its connection; the pool opens a fresh one for the next request.
      std::cerr << "database unavailable in " << req.method << " " << req.path << ": " << e.what() << "\n";
      write_error(res, 503, kDatabaseUnavailableMessage);
    } catch (const QuotaExceeded& e) {
      write_error(res, 507, e.what());
    } catch (const sql::StorageFull& e) {
      std::cerr << "disk full in " << req.method << " " << req.path << ": " << e.what() << "\n";
      write_error(res, 507, kStorageFullMessage);
    } catch (const std::exception& e) {
      std::cerr << "error in " << req.method << " " << req.path << ": " << e.what() << "\n";
      // The detail goes to the log only; the client gets the general text.
      write_error(res, 500, http::default_message(500));
    } catch (...) {
      write_error(res, 500, http::default_message(500));
    }
  });

  // At this point bound_origin is empty and public_url may be, so handlers must read them from the
  // context per request, not copy them while registering.
  register_auth_routes(s, *ctx_);
  register_review_routes(s, *ctx_);
  register_share_routes(s, *ctx_);
  register_admin_routes(s, *ctx_);
  register_ai_routes(s, *ctx_);
  register_apply_routes(s, *ctx_);
  register_edit_routes(s, *ctx_);
  register_upload_routes(s, *ctx_);
  register_split_routes(s, *ctx_);
  register_static_routes(s, *ctx_);

  http::ServerOptions options;
  options.max_request_bytes = config_.max_body_bytes;
  // Only files and imported reviews are large; a stranger who has not signed in can hold no more
  // than a sign-in's few KB per connection, and other requests a JSON body's limit.
  http::BodyLimit files{config_.max_body_bytes, too_large};
  // The smaller limit wins in both the check and its message: 8 MB for JSON under a 4 MB body
  // limit gives 4 MB.
  http::BodyLimit json_body{
      std::min(config_.max_json_bytes, config_.max_body_bytes),
      "请求内容过大（上限 " + size_text(std::min(config_.max_json_bytes, config_.max_body_bytes)) + "）"};
  http::BodyLimit account{config_.max_account_bytes,
                          "请求内容过大（上限 " + size_text(config_.max_account_bytes) + "）"};
  // The two large paths must match exactly. The prefix "/api/auth/" is 10 characters long; substr
  // shortens itself for shorter paths, so "/api/auth" falls through to the JSON limit.
  options.body_limit = [files, json_body, account](std::string_view path) {
    if (path == "/api/upload/file" || path == "/api/reviews/import") return files;
    if (path.substr(0, 10) == "/api/auth/") return account;
    return json_body;
  };
  options.body_timeout_ms = config_.body_grace_ms;
  options.min_body_rate = config_.min_body_rate;
  options.accept_backoff_ms = config_.accept_backoff_ms;
  options.sign_in_threads = config_.sign_in_threads;
  options.slow_threads = config_.threads;
  options.store_threads = config_.store_threads;
  options.io_threads = config_.io_threads;
  options.idle_timeout_ms = config_.idle_timeout_ms;
  options.header_timeout_ms = config_.header_timeout_ms;
  options.max_connections_per_client = config_.max_connections_per_client;
  server_ = std::make_unique<http::Server>(router_, options);
}

int App::bind() {
  int port = server_->bind(config_.listen_host, config_.listen_port);
  if (port > 0) ctx_->bound_origin = "http://" + url_host(config_.listen_host) + ":" + std::to_string(port);
  if (port > 0 && ctx_->public_url.empty()) {
    ctx_->public_url = "http://" + url_host(config_.listen_host) + ":" + std::to_string(port);
  }
  // Queued links carry the public address, known only now.
  if (port > 0) mail_queue_->start();
  return port;
}

std::string url_host(const std::string& host) { return host.find(':') != std::string::npos ? "[" + host + "]" : host; }

bool App::listen() { return server_->listen(); }

void App::stop() {
  if (server_) server_->stop();
}

// `err` must not be null; it is written only when the answer is false. Exceptions derived from
// std::exception are turned into that answer too.
bool promote_user(const std::string& data_dir, const std::string& email, std::string* err) {
  try {
    if (!crypto_init()) throw std::runtime_error("libsodium failed to start");
    std::filesystem::path dir(data_dir);
    // Checked before the key and store are opened, so a mistyped folder is reported instead of
    // being worked in.
    if (!std::filesystem::exists(dir / "velmora.db")) {
      *err = "no database in " + data_dir;
      return false;
    }
    SecretBox box(dir / "secret.key");
    SqliteStore store(dir / "velmora.db", box, 1);
    // The lookup uses the normalized address, while the error message shows it as typed.
    if (!store.set_role(normalize_email(email), "admin")) {
      *err = "no account with the address " + email;
      return false;
    }
    return true;
  } catch (const std::exception& e) {
    *err = e.what();
    return false;
  }
}

}  // namespace velmora
