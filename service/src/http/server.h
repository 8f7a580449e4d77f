// The HTTP server that carries the router: connections, parsing, limits and time-outs.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "http/http.h"

namespace velmora::http {

/// The most one request's body may hold, and the text of the 413 that refuses more (empty: the
/// error writer's own).
struct BodyLimit {
  std::size_t bytes = 0;
  std::string message;
};

struct ServerOptions {
  std::size_t max_request_bytes = 32u << 20;  // a longer request is refused with 413, before its body
  /// The limit of a body to this path, asked once its headers are in and before a byte of it is
  /// read; unset, every body may take `max_request_bytes`.
  std::function<BodyLimit(std::string_view path)> body_limit;
  std::size_t max_path_bytes = 4096;         // a longer target is refused with 414
  std::size_t max_header_bytes = 64u << 10;  // a longer header block is refused with 431
  int io_threads = 2;                        // sockets, and quick handlers' answers from memory
  int store_threads = 8;                     // reads (GET, HEAD) of Lane::store
  // Writes mostly wait for the sync of the group they are in: the more wait together, the more
  // writes one sync carries.
  int write_threads = 16;                 // every other method of Lane::store
  int slow_threads = 128;                 // handlers of Lane::slow (waiting on providers, mail)
  int hash_threads = 2;                   // handlers of Lane::hash (password hashing)
  int sign_in_threads = 4;                // handlers of Lane::sign_in (codes and reset links)
  int max_connections_per_client = 1024;  // open connections from one address; more get 503
  int idle_timeout_ms = 5000;             // a kept-alive connection waits this long for a request
  int header_timeout_ms = 10000;          // from its first byte, a request's headers must be in by then
  // A body may fall this far behind `min_body_rate` (bytes per second) and no further: it is cut
  // as soon as it does, and bytes sent ahead of the rate count for no more than that either.
  // Answers get this long plus their size at the rate.
  int body_timeout_ms = 10000;
  std::size_t min_body_rate = 64u << 10;
  int accept_backoff_ms = 50;  // out of file descriptors, accepting pauses this long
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
  /// Connections open now (tests wait on it instead of the clock).
  int open_connections() const;
  /// Answers the socket would not take at once, still being written to a client that reads
  /// slowly or not at all.
  int writes_waiting() const;

  struct Impl;  // the library's side, in server.cpp alone

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace velmora::http
