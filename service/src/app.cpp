#include "app.h"

#include <sys/socket.h>
#include <sys/stat.h>

#include <iostream>
#include <stdexcept>

#include "ai/ai_routes.h"
#include "http_util.h"
#include "routes.h"
#include "sqlite_store.h"
#include "textfmt.h"

namespace velmora {
namespace {

constexpr std::size_t kMaxPathBytes = 4096;

std::string default_message(int status) {
  switch (status) {
    case 400: return "请求格式不正确";
    case 401: return "未登录或登录已过期，请重新登录";
    case 403: return "没有权限执行此操作";
    case 404: return "请求的接口不存在";
    case 405: return "不支持的请求方法";
    case 413: return "请求内容过大";
    case 414: return "请求地址过长";
    case 429: return "请求过于频繁，请稍后再试";
    case 501: return "该功能尚未开放";
    default: return status >= 500 ? "服务器内部错误，请稍后再试" : "请求失败";
  }
}

void open_data_dir(const std::filesystem::path& dir) {
  std::error_code ec;
  bool existed = std::filesystem::is_directory(dir, ec);
  if (!existed) std::filesystem::create_directories(dir, ec);
  if (!std::filesystem::is_directory(dir, ec)) {
    throw std::runtime_error("cannot create the data folder " + dir.string());
  }
  // Only a folder we made is closed to others; an existing one (even /tmp) keeps its mode.
  if (!existed) ::chmod(dir.c_str(), 0700);
}

}  // namespace

void HttpServer::widen_listen_queue(int backlog) { ::listen(svr_sock_, backlog); }

App::App(Config config, std::shared_ptr<Clock> clock, std::shared_ptr<Mailer> mailer)
    : config_(std::move(config)), clock_(std::move(clock)), mailer_(std::move(mailer)) {
  if (!crypto_init()) throw std::runtime_error("libsodium failed to start");
  std::filesystem::path dir(config_.data_dir);
  open_data_dir(dir);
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
  store_ = std::make_unique<SqliteStore>(dir / "velmora.db", *box_, std::min(config_.threads, 16));
  for (const auto& email : config_.admin_emails) store_->set_role(email, "admin");
  ctx_ = std::make_unique<AppContext>(AppContext{config_, *store_, *clock_, *mailer_, config_.public_url});
  install_routes();
}

App::~App() { stop(); }

void App::install_routes() {
  auto& s = server_;
  int threads = config_.threads;
  s.new_task_queue = [threads] { return new httplib::ThreadPool(static_cast<std::size_t>(threads)); };
  s.set_payload_max_length(config_.max_body_bytes);
  s.set_keep_alive_max_count(1000);
  s.set_keep_alive_timeout(3);
  // Headers and body leave in separate writes; without this, delayed ACKs add ~40 ms to each answer.
  s.set_tcp_nodelay(true);
  s.set_read_timeout(30);
  s.set_write_timeout(30);
  s.set_default_headers({{"X-Content-Type-Options", "nosniff"}});

  // Route patterns are regular expressions; an absurd path is refused before any of them runs.
  s.set_pre_routing_handler([](const httplib::Request& req, httplib::Response& res) {
    if (req.path.size() > kMaxPathBytes) {
      write_error(res, 414, default_message(414));
      return httplib::Server::HandlerResponse::Handled;
    }
    if (req.path.rfind("/api/", 0) == 0) res.set_header("Cache-Control", "no-store");
    return httplib::Server::HandlerResponse::Unhandled;
  });
  s.set_exception_handler([](const httplib::Request& req, httplib::Response& res, std::exception_ptr ep) {
    try {
      std::rethrow_exception(ep);
    } catch (const HttpError& e) {
      write_error(res, e.status, e.what());
    } catch (const std::exception& e) {
      std::cerr << "error in " << req.method << " " << req.path << ": " << e.what() << "\n";
      write_error(res, 500, default_message(500));
    } catch (...) {
      write_error(res, 500, default_message(500));
    }
  });
  // Failures raised by the HTTP layer itself (no route, bad request line, body too large) arrive
  // here without a body; ours already carry one.
  s.set_error_handler(httplib::Server::HandlerWithResponse(
      [](const httplib::Request&, httplib::Response& res) {
        if (res.body.empty()) write_error(res, res.status, default_message(res.status));
        return httplib::Server::HandlerResponse::Handled;
      }));

  register_auth_routes(s, *ctx_);
  register_review_routes(s, *ctx_);
  register_share_routes(s, *ctx_);
  register_admin_routes(s, *ctx_);
  register_ai_routes(s, *ctx_);
  register_pending_routes(s, *ctx_);
  register_static_routes(s, *ctx_);
}

int App::bind() {
  int port = config_.listen_port == 0 ? server_.bind_to_any_port(config_.listen_host)
                                      : (server_.bind_to_port(config_.listen_host, config_.listen_port)
                                             ? config_.listen_port
                                             : -1);
  if (port > 0) server_.widen_listen_queue(1024);
  if (port > 0 && ctx_->public_url.empty()) {
    ctx_->public_url = "http://" + url_host(config_.listen_host) + ":" + std::to_string(port);
  }
  return port;
}

std::string url_host(const std::string& host) {
  return host.find(':') != std::string::npos ? "[" + host + "]" : host;
}

bool App::listen() { return server_.listen_after_bind(); }

void App::stop() {
  if (server_.is_running()) server_.stop();
}

bool promote_user(const std::string& data_dir, const std::string& email, std::string* err) {
  try {
    if (!crypto_init()) throw std::runtime_error("libsodium failed to start");
    std::filesystem::path dir(data_dir);
    if (!std::filesystem::exists(dir / "velmora.db")) {
      *err = "no database in " + data_dir;
      return false;
    }
    SecretBox box(dir / "secret.key");
    SqliteStore store(dir / "velmora.db", box, 1);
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
