// The service in-process for a benchmark: a fresh data folder, bound to a free port, serving on a
// thread of its own until destroyed; teachers are made in its store directly, with a token each.
#pragma once

#include <unistd.h>

#include <filesystem>
#include <string>
#include <thread>

#include "app.h"
#include "crypto.h"
#include "eventually.h"

namespace velmora::testing {

class RunningApp {
 public:
  /// Starts the service of `config` with its data under a new temporary folder named after `name`.
  RunningApp(Config config, const std::string& name)
      : dir_(std::filesystem::temp_directory_path() / (name + "-" + std::to_string(::getpid()))) {
    std::filesystem::remove_all(dir_);
    config.listen_port = 0;
    config.data_dir = dir_.string();
    config.web_root = (dir_ / "web").string();
    app_ = std::make_unique<App>(config);
    port_ = app_->bind();
    server_ = std::thread([this] { app_->listen(); });
    eventually([&] { return app_->server().is_running(); });
  }
  ~RunningApp() {
    app_->stop();
    server_.join();
    app_.reset();
    std::filesystem::remove_all(dir_);
  }
  RunningApp(const RunningApp&) = delete;
  RunningApp& operator=(const RunningApp&) = delete;

  App& app() { return *app_; }
  Store& store() { return app_->context().store; }
  int port() const { return port_; }

  struct SignedIn {
    User user;
    std::string token;  // a bearer token that stays valid for the whole run
  };
  /// The teacher of address `email`, signed in.
  SignedIn teacher(const std::string& email) {
    bool created = false;
    SignedIn out{store().create_or_get_user(email, "teacher", 0, &created), random_token()};
    store().insert_token(out.user.id, sha256_hex(out.token), 0, 4102444800000LL);
    return out;
  }

 private:
  std::filesystem::path dir_;
  std::unique_ptr<App> app_;
  int port_ = 0;
  std::thread server_;
};

}  // namespace velmora::testing
