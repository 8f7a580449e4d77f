// The HTTP server that carries the router: connections, parsing, limits and time-outs.
#pragma once

#include <cstddef>
#include <memory>
#include <string>

#include "http/http.h"

namespace velmora::http {

struct ServerOptions {
  std::size_t max_request_bytes = 32u << 20;  // a longer request is refused with 413
  std::size_t max_path_bytes = 4096;          // a longer path is refused with 414
  int worker_threads = 128;                   // handlers run here, never on an I/O thread
};

class Server {
 public:
  Server(const Router& router, ServerOptions options);
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  /// Binds `host:port` (port 0 picks a free one); answers the bound port, or -1.
  int bind(const std::string& host, int port);
  /// Serves until stop(); call after bind(). Answers false when serving failed.
  bool listen();
  /// Stops serving; safe from any thread and from a signal handler's thread.
  void stop();
  bool is_running() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace velmora::http
