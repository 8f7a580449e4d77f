// The one file that speaks to the HTTP library.
#include "http/server.h"

#include <sys/socket.h>

#include <httplib.h>

namespace velmora::http {

struct Server::Impl {
  const Router& router;
  ServerOptions options;
  // The library listens with a backlog of 5; a dropped SYN costs the browser a second.
  struct Wide : httplib::Server {
    void widen_listen_queue(int backlog) { ::listen(svr_sock_, backlog); }
  } server;

  Impl(const Router& r, ServerOptions o) : router(r), options(o) {}

  void handle(const httplib::Request& in, httplib::Response& out) {
    Request req;
    req.method = in.method;
    req.path = in.path;
    req.body = in.body;
    req.remote_addr = in.remote_addr;
    for (const auto& [k, v] : in.headers) req.headers.emplace(k, v);
    for (const auto& [k, v] : in.params) req.params.emplace(k, v);
    Response res;
    if (req.path.size() > options.max_path_bytes) {
      router.write_error(res, 414);
    } else {
      router.dispatch(req, res);
    }
    router.finish(req.path, res);
    copy_out(res, out);
  }

  static void copy_out(const Response& res, httplib::Response& out) {
    out.status = res.status;
    std::string type = res.get_header_value("Content-Type");
    for (const auto& [k, v] : res.headers) {
      if (!NoCaseLess{}(k, "Content-Type") && !NoCaseLess{}("Content-Type", k)) continue;
      out.headers.emplace(k, v);
    }
    std::string_view body = res.content();
    out.set_content(std::string(body), type.empty() ? "text/plain" : type);
  }
};

Server::Server(const Router& router, ServerOptions options) : impl_(std::make_unique<Impl>(router, options)) {
  auto& s = impl_->server;
  int threads = options.worker_threads;
  s.new_task_queue = [threads] { return new httplib::ThreadPool(static_cast<std::size_t>(threads)); };
  s.set_payload_max_length(options.max_request_bytes);
  s.set_keep_alive_max_count(1000);
  s.set_keep_alive_timeout(3);
  // Headers and body leave in separate writes; without this, delayed ACKs add ~40 ms to each answer.
  s.set_tcp_nodelay(true);
  s.set_read_timeout(30);
  s.set_write_timeout(30);
  // The library parses a multipart body itself and leaves the raw body empty; our routes read it
  // with our own parser (multipart.h), so the library must not recognise the type. Media types
  // compare without case, so the changed spelling means the same to every reader.
  s.set_pre_routing_handler([](const httplib::Request& req, httplib::Response&) {
    std::string type = req.get_header_value("Content-Type");
    if (type.rfind("multipart/form-data", 0) == 0) {
      auto& headers = const_cast<httplib::Request&>(req).headers;
      headers.erase("Content-Type");
      headers.emplace("Content-Type", "Multipart/form-data" + type.substr(19));
    }
    return httplib::Server::HandlerResponse::Unhandled;
  });
  Impl* impl = impl_.get();
  auto handler = [impl](const httplib::Request& req, httplib::Response& res) { impl->handle(req, res); };
  s.Get(".*", handler);
  s.Post(".*", handler);
  s.Put(".*", handler);
  s.Patch(".*", handler);
  s.Delete(".*", handler);
  s.Options(".*", handler);
  // Failures raised by the library itself (bad request line, body too large) arrive without a body.
  s.set_error_handler(httplib::Server::HandlerWithResponse([impl](const httplib::Request& req, httplib::Response& res) {
    if (res.body.empty()) {
      Response ours;
      impl->router.write_error(ours, res.status);
      impl->router.finish(req.path, ours);
      Impl::copy_out(ours, res);
    }
    return httplib::Server::HandlerResponse::Handled;
  }));
}

Server::~Server() { stop(); }

int Server::bind(const std::string& host, int port) {
  auto& s = impl_->server;
  int bound = port == 0 ? s.bind_to_any_port(host) : (s.bind_to_port(host, port) ? port : -1);
  if (bound > 0) s.widen_listen_queue(1024);
  return bound;
}

bool Server::listen() { return impl_->server.listen_after_bind(); }

void Server::stop() {
  if (impl_->server.is_running()) impl_->server.stop();
}

bool Server::is_running() const { return impl_->server.is_running(); }

}  // namespace velmora::http
