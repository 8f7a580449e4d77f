// The one file that speaks to the HTTP library: Boost.Beast parses requests on a few Asio I/O
// threads; answers kept in memory leave from there, every other handler runs on a bounded worker
// pool and writes its answer itself.
#include "http/server.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <mutex>
#include <optional>
#include <thread>
#include <unordered_map>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

namespace velmora::http {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace bhttp = boost::beast::http;
using tcp = asio::ip::tcp;
// Each connection's handlers run on its own strand, and its socket and stream name that strand's
// type rather than the type-erased executor: every read, write and timer of every request went
// through the erased executor's copies and dispatch, which the profile showed as a few per cent.
using Strand = asio::strand<asio::io_context::executor_type>;
using Socket = asio::basic_stream_socket<tcp, Strand>;
using Stream = beast::basic_stream<tcp, Strand, beast::unlimited_rate_policy>;
using std::chrono::milliseconds;
using Clock = std::chrono::steady_clock;

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The path as routes see it: %XX decoded, "+" kept (it is only a space in queries).
std::string decode_path(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%' && i + 2 < s.size() && hex_digit(s[i + 1]) >= 0 && hex_digit(s[i + 2]) >= 0) {
      out += static_cast<char>(hex_digit(s[i + 1]) * 16 + hex_digit(s[i + 2]));
      i += 2;
    } else {
      out += s[i];
    }
  }
  return out;
}

std::string str(beast::string_view s) { return std::string(s.data(), s.size()); }

bool iequals(std::string_view a, std::string_view b) {
  return a.size() == b.size() && !NoCaseLess{}(a, b) && !NoCaseLess{}(b, a);
}

}  // namespace

struct Server::Impl {
  const Router& router;
  ServerOptions options;
  // Before the I/O context: destroying it destroys pending connections, which release these.
  std::mutex clients_mu;
  std::unordered_map<std::string, int> clients;  // open connections per address
  std::atomic<int> open{0};
  std::atomic<int> waiting{0};  // answers in an asynchronous write
  std::atomic<bool> running{false};
  std::atomic<bool> stopped{false};
  asio::io_context ioc;
  // Accepting has a thread of its own: behind the I/O threads' queue, a new client (a sign-in
  // beside hundreds of busy keep-alive readers) would wait a whole turn to be taken in.
  asio::io_context accept_ioc{1};
  tcp::acceptor acceptor{accept_ioc};
  asio::thread_pool store_pool;
  asio::thread_pool write_pool;
  asio::thread_pool slow_pool;
  asio::thread_pool hash_pool;
  asio::thread_pool sign_in_pool;
  // Out of descriptors, this one is given up to take in a waiting client and tell it so.
  int spare_fd = -1;
  asio::steady_timer backoff{accept_ioc};
  bool exhausted = false;   // said once per spell without descriptors
  long refused = 0;         // clients told 503 in that spell
  std::string full_answer;  // the 503 of that spell, made once

  Impl(const Router& r, ServerOptions o)
      : router(r),
        options(std::move(o)),
        store_pool(static_cast<std::size_t>(std::max(1, options.store_threads))),
        write_pool(static_cast<std::size_t>(std::max(1, options.write_threads))),
        slow_pool(static_cast<std::size_t>(std::max(1, options.slow_threads))),
        hash_pool(static_cast<std::size_t>(std::max(1, options.hash_threads))),
        sign_in_pool(static_cast<std::size_t>(std::max(1, options.sign_in_threads))) {
    // One address must not take every descriptor: a quarter stays for the store, files and others.
    rlimit files{};
    if (::getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur != RLIM_INFINITY) {
      auto room = static_cast<long long>(files.rlim_cur) * 3 / 4;
      if (room < options.max_connections_per_client)
        options.max_connections_per_client = static_cast<int>(std::max(1LL, room));
    }
    spare_fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  }
  ~Impl() {
    if (spare_fd >= 0) ::close(spare_fd);
  }

  asio::thread_pool& pool_for(const Router::Route* route, bool read) {
    if (route && route->lane == Lane::slow) return slow_pool;
    if (route && route->lane == Lane::hash) return hash_pool;
    if (route && route->lane == Lane::sign_in) return sign_in_pool;
    // Writes have their own workers: a flood of reads must not hold up a sign-in or a save.
    return read ? store_pool : write_pool;
  }

  void accept();
  void start_connection(Socket socket);
  void out_of_descriptors();
  bool admit(const std::string& addr) {
    std::lock_guard lock(clients_mu);
    int& n = clients[addr];
    if (n >= options.max_connections_per_client) return false;
    ++n;
    return true;
  }
  void release(const std::string& addr) {
    std::lock_guard lock(clients_mu);
    auto it = clients.find(addr);
    if (it != clients.end() && --it->second <= 0) clients.erase(it);
  }
};

namespace {

class Connection : public std::enable_shared_from_this<Connection> {
 public:
  Connection(Server::Impl& server, Socket socket, std::string addr, bool admitted)
      : server_(server), opt_(server.options), stream_(std::move(socket)), addr_(std::move(addr)), admitted_(admitted) {
    ++server_.open;
  }
  ~Connection() {
    if (admitted_) server_.release(addr_);
    --server_.open;
  }

  void start() {
    if (!admitted_) {
      Response res;
      server_.router.write_error(res, 503);
      server_.router.finish("", res);
      send(std::move(res), false, true);
      return;
    }
    // A new client has usually sent its request by the time it is accepted; reading it now
    // rather than through the loop saves it a whole turn behind every busy connection.
    beast::error_code ec;
    std::size_t n = stream_.socket().read_some(buffer_.prepare(4096), ec);
    if (!ec) buffer_.commit(n);
    read_request();
  }

 private:
  void read_request() {
    parser_.emplace();
    parser_->header_limit(static_cast<std::uint32_t>(opt_.max_header_bytes));
    parser_->body_limit(opt_.max_request_bytes);
    header_started_ = false;
    if (buffer_.size() > 0) {
      // Pipelined requests answered from memory would otherwise nest one call chain per request.
      if (++inline_run_ < 16) return parse_header();
      inline_run_ = 0;
      asio::post(stream_.get_executor(), [self = shared_from_this()] { self->parse_header(); });
      return;
    }
    inline_run_ = 0;
    // Waiting for the first byte is the keep-alive idle time; the header deadline starts after it.
    stream_.expires_after(milliseconds(opt_.idle_timeout_ms));
    read_more();
  }

  void read_more() {
    stream_.async_read_some(buffer_.prepare(4096), [self = shared_from_this()](beast::error_code ec, std::size_t n) {
      if (ec == asio::error::eof && self->parser_->got_some()) return self->refuse(400);  // cut off mid-header
      if (ec) return self->close();
      self->buffer_.commit(n);
      self->parse_header();
    });
  }

  // The headers are parsed here from what has arrived rather than by the library's read, whose
  // completion would cost one more turn of the loop for every request.
  void parse_header() {
    if (!header_started_) {
      header_started_ = true;
      stream_.expires_after(milliseconds(opt_.header_timeout_ms));
    }
    beast::error_code ec;
    while (buffer_.size() > 0 && !parser_->is_header_done()) {
      std::size_t used = parser_->put(buffer_.data(), ec);
      buffer_.consume(used);
      if (ec == bhttp::error::need_more) {
        ec = {};
        if (used == 0) break;
        continue;
      }
      if (ec) break;
    }
    if (!ec && !parser_->is_header_done()) return read_more();
    on_header(ec);
  }

  void on_header(beast::error_code ec) {
    if (ec == bhttp::error::header_limit) return refuse(431);
    // The parser checks an announced length against the limit with the headers.
    if (ec == bhttp::error::body_limit) return refuse(413);
    // The stream has closed the socket on a time-out; there is no one to answer.
    if (ec == beast::error::timeout) return close();
    if (ec == bhttp::error::end_of_stream || ec == asio::error::eof || ec == asio::error::connection_reset)
      return close();
    if (ec) return refuse(400);
    const auto& head = parser_->get();
    if (head.target().size() > opt_.max_path_bytes) return refuse(414);
    auto length = parser_->content_length();
    // Refused on the announcement, before a byte of the body is read.
    if (length && *length > opt_.max_request_bytes) return refuse(413);
    if (parser_->is_done()) return dispatch();
    BodyLimit limit;
    if (opt_.body_limit) {
      std::string_view t(head.target().data(), head.target().size());
      limit = opt_.body_limit(decode_path(t.substr(0, t.find('?'))));
    }
    if (limit.bytes == 0 || limit.bytes > opt_.max_request_bytes) limit.bytes = opt_.max_request_bytes;
    if (length && *length > limit.bytes) return refuse(413, limit.message);
    // A chunked body is counted against it as it arrives.
    parser_->body_limit(limit.bytes);
    body_limit_message_ = std::move(limit.message);
    auto expect = head[bhttp::field::expect];
    if (iequals(std::string_view(expect.data(), expect.size()), "100-continue")) {
      static const std::string kContinue = "HTTP/1.1 100 Continue\r\n\r\n";
      asio::async_write(stream_, asio::buffer(kContinue),
                        [self = shared_from_this()](beast::error_code ec, std::size_t) {
                          if (ec) return self->close();
                          self->read_body();
                        });
      return;
    }
    read_body();
  }

  void read_body() {
    body_last_ = Clock::now();
    body_credit_ = credit_cap();
    parser_->eager(true);
    parse_body();
  }

  // A body must keep up with the floor rate, a grace period's worth of bytes behind at most. What
  // arrives ahead of the rate is banked only up to that much too: a burst must not buy a long stall
  // with the body held in memory. The deadline is when the credit would run out.
  double credit_cap() const { return static_cast<double>(opt_.min_body_rate) * opt_.body_timeout_ms / 1000.0; }

  void credit_body(std::size_t n) {
    auto now = Clock::now();
    double spent = std::chrono::duration<double>(now - body_last_).count() * static_cast<double>(opt_.min_body_rate);
    body_credit_ = std::min(credit_cap(), body_credit_ - spent + static_cast<double>(n));
    body_last_ = now;
  }

  Clock::time_point body_deadline() const {
    double seconds = std::max(0.0, body_credit_) / static_cast<double>(std::max<std::size_t>(1, opt_.min_body_rate));
    return body_last_ + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
  }

  void parse_body() {
    beast::error_code ec;
    while (buffer_.size() > 0 && !parser_->is_done()) {
      std::size_t used = parser_->put(buffer_.data(), ec);
      buffer_.consume(used);
      if (ec == bhttp::error::need_more) ec = {};
      if (ec || used == 0) break;
    }
    if (ec == bhttp::error::body_limit) return refuse(413, body_limit_message_);
    if (ec) return refuse(400);
    if (parser_->is_done()) return dispatch();
    stream_.expires_at(body_deadline());
    stream_.async_read_some(buffer_.prepare(std::size_t{64} * 1024),
                            [self = shared_from_this()](beast::error_code ec, std::size_t n) {
                              if (ec) return self->close();
                              self->buffer_.commit(n);
                              self->credit_body(n);
                              self->parse_body();
                            });
  }

  void dispatch() {
    auto msg = parser_->release();
    parser_.reset();
    keep_alive_ = msg.keep_alive();
    http10_ = msg.version() == 10;
    Request req;
    req.method = str(msg.method_string());
    std::string_view target(msg.target().data(), msg.target().size());
    auto q = target.find('?');
    req.path = decode_path(target.substr(0, q));
    if (q != std::string_view::npos) {
      req.query = std::string(target.substr(q + 1));
      req.params = parse_query(req.query);
    }
    for (const auto& f : msg) {
      req.headers.emplace(str(f.name_string()), str(f.value()));
    }
    req.body = std::move(msg.body());
    req.remote_addr = addr_;
    head_only_ = req.method == "HEAD";
    const Router::Route* route = server_.router.match(req);
    if (route && route->quick) {
      // An answer from memory leaves from here: a hop to a worker and back would cost two
      // wake-ups, more than the answer itself.
      Response res;
      if (server_.router.run_quick(route, req, res)) {
        server_.router.finish(req, res);
        prepare(std::move(res), keep_alive_);
        write_rest(write_now(), keep_alive_, false);
        return;
      }
    }
    bool read = req.method == "GET" || req.method == "HEAD";
    auto shared = std::make_shared<Request>(std::move(req));
    asio::post(server_.pool_for(route, read), [self = shared_from_this(), req = std::move(shared), route] {
      Response res;
      self->server_.router.run(route, *req, res);
      self->server_.router.finish(*req, res);
      // The answer leaves from this worker at once: nothing else uses the socket until the strand
      // continues, and a hop back to an I/O thread first would cost a wake-up per request.
      self->prepare(std::move(res), self->keep_alive_);
      std::size_t sent = self->write_now();
      asio::post(self->stream_.get_executor(), [self, sent] { self->write_rest(sent, self->keep_alive_, false); });
    });
  }

  // A refusal of the HTTP layer: answered, then the connection is closed, since what is left of
  // the request cannot be trusted to end where its headers say.
  void refuse(int status, const std::string& message = {}) {
    Response res;
    if (message.empty())
      server_.router.write_error(res, status);
    else
      server_.router.write_error(res, status, message);
    std::string path;
    if (parser_) {
      auto t = parser_->get().target();
      path = decode_path(std::string_view(t.data(), std::min(t.size(), opt_.max_path_bytes)));
    }
    server_.router.finish(path, res);
    parser_.reset();
    send(std::move(res), false, true);
  }

  void send(Response res, bool keep_alive, bool drain) {
    prepare(std::move(res), keep_alive);
    write_rest(0, keep_alive, drain);
  }

  void prepare(Response res, bool keep_alive) {
    res_ = std::move(res);
    std::string_view body = res_.content();
    head_.clear();
    head_ += http10_ ? "HTTP/1.0 " : "HTTP/1.1 ";
    head_ += std::to_string(res_.status);
    head_ += ' ';
    auto reason = bhttp::obsolete_reason(bhttp::int_to_status(static_cast<unsigned>(res_.status)));
    head_.append(reason.data(), reason.size());
    head_ += "\r\n";
    for (const auto& [name, value] : res_.headers) {
      if (iequals(name, "Content-Length") || iequals(name, "Connection") || iequals(name, "Transfer-Encoding"))
        continue;
      head_ += name;
      head_ += ": ";
      head_ += value;
      head_ += "\r\n";
    }
    // A 304 has no body and must not claim the length of the one it stands for.
    if (res_.status != 304) {
      head_ += "Content-Length: ";
      head_ += std::to_string(body.size());
      head_ += "\r\n";
    }
    if (!keep_alive)
      head_ += "Connection: close\r\n";
    else if (http10_)
      head_ += "Connection: keep-alive\r\n";
    head_ += "\r\n";
    out_ = {asio::buffer(head_), head_only_ ? asio::const_buffer() : asio::buffer(body.data(), body.size())};
    head_only_ = false;
  }

  // What the socket takes without waiting; the rest is written by write_rest.
  std::size_t write_now() {
    std::size_t total = asio::buffer_size(out_), sent = 0;
    auto& socket = stream_.socket();
    while (sent < total) {
      beast::error_code ec;
      beast::buffers_suffix<std::array<asio::const_buffer, 2>> rest(out_);
      rest.consume(sent);
      std::size_t n = socket.write_some(rest, ec);
      if (ec) break;
      sent += n;
    }
    return sent;
  }

  void write_rest(std::size_t sent, bool keep_alive, bool drain) {
    auto after = [self = shared_from_this(), keep_alive, drain](beast::error_code ec, std::size_t) {
      self->res_ = Response();
      if (ec) return self->close();
      if (keep_alive) return self->read_request();
      if (drain) return self->linger();
      self->close();
    };
    std::size_t total = asio::buffer_size(out_);
    if (sent >= total) return after({}, 0);
    beast::buffers_suffix<std::array<asio::const_buffer, 2>> rest(out_);
    rest.consume(sent);
    // A client that stops reading holds only its own connection, and only until this deadline.
    stream_.expires_after(milliseconds(opt_.body_timeout_ms) +
                          milliseconds((total - sent) * 1000 / std::max<std::size_t>(1, opt_.min_body_rate)));
    ++server_.waiting;
    asio::async_write(stream_, rest, [this, after = std::move(after)](beast::error_code ec, std::size_t n) {
      --server_.waiting;
      after(ec, n);
    });
  }

  // After a refusal the client may still be sending; closing with unread bytes would reset the
  // connection and could destroy the answer before the client reads it.
  void linger() {
    beast::error_code ec;
    stream_.socket().shutdown(tcp::socket::shutdown_send, ec);
    stream_.expires_after(milliseconds(opt_.idle_timeout_ms));
    drain_more();
  }

  void drain_more() {
    buffer_.clear();
    stream_.async_read_some(buffer_.prepare(std::size_t{64} * 1024),
                            [self = shared_from_this()](beast::error_code ec, std::size_t n) {
                              self->drained_ += n;
                              if (ec || self->drained_ > self->opt_.max_request_bytes) return self->close();
                              self->drain_more();
                            });
  }

  void close() {
    beast::error_code ec;
    stream_.socket().shutdown(tcp::socket::shutdown_both, ec);
    stream_.socket().close(ec);
  }

  Server::Impl& server_;
  const ServerOptions& opt_;
  Stream stream_;
  beast::flat_buffer buffer_;
  std::optional<bhttp::request_parser<bhttp::string_body>> parser_;
  std::string addr_;
  bool admitted_;
  bool keep_alive_ = true;
  bool http10_ = false;
  bool head_only_ = false;
  bool header_started_ = false;
  int inline_run_ = 0;  // requests parsed one after another without leaving the call chain
  std::size_t drained_ = 0;
  Clock::time_point body_last_;  // when the body's credit was last counted
  double body_credit_ = 0;       // bytes the body may still fall behind the floor rate
  std::string body_limit_message_;
  std::string head_;
  Response res_;                           // kept alive while it is written
  std::array<asio::const_buffer, 2> out_;  // head_ and the body
};

}  // namespace

void Server::Impl::start_connection(Socket socket) {
  beast::error_code ignored;
  // Headers and body leave in one gather write, but a client's next request must not wait for
  // a delayed ACK either.
  socket.set_option(tcp::no_delay(true), ignored);
  // Workers write answers themselves and must never block on a full socket.
  socket.non_blocking(true, ignored);
  auto ep = socket.remote_endpoint(ignored);
  std::string addr = ignored ? std::string() : ep.address().to_string();
  bool admitted = admit(addr);
  std::make_shared<Connection>(*this, std::move(socket), std::move(addr), admitted)->start();
}

namespace {

// The process (or the system) has no descriptor left for a new connection.
bool out_of_files(const beast::error_code& ec) {
  if (ec.category() != boost::system::system_category()) return false;
  int e = ec.value();
  return e == EMFILE || e == ENFILE || e == ENOBUFS || e == ENOMEM;
}

}  // namespace

void Server::Impl::accept() {
  acceptor.async_accept(asio::make_strand(ioc), [this](beast::error_code ec, Socket socket) {
    if (ec == asio::error::operation_aborted || stopped) return;
    if (out_of_files(ec)) return out_of_descriptors();
    if (!ec) {
      if (exhausted) {
        exhausted = false;
        std::fprintf(stderr, "velmora-service: accepting again; %ld connections were refused for want of descriptors\n",
                     refused);
        refused = 0;
      }
      start_connection(std::move(socket));
      // Everything already waiting is taken now: one accept per turn of a busy loop would leave a
      // new client (a sign-in beside many kept-alive readers) in the backlog for a long time.
      for (int i = 0; i < 256; ++i) {
        Socket next(asio::make_strand(ioc));
        acceptor.accept(next, ec);
        if (out_of_files(ec)) return out_of_descriptors();
        if (ec) break;
        start_connection(std::move(next));
      }
    }
    accept();
  });
}

// The waiting client stays in the queue until a descriptor is free, and accepting again at once
// would fail at once, round and round at full speed. One waiting client is taken in on the spare
// descriptor and told, the others wait for a short pause.
void Server::Impl::out_of_descriptors() {
  if (!exhausted) {
    exhausted = true;
    std::fprintf(stderr, "velmora-service: out of file descriptors; new connections are refused with 503\n");
  }
  if (spare_fd >= 0) {
    ::close(spare_fd);
    spare_fd = -1;
  }
  // Each one told frees its descriptor again for the next: everyone waiting hears at once.
  for (int i = 0; i < 1024; ++i) {
    int fd = ::accept4(acceptor.native_handle(), nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd < 0) break;
    if (full_answer.empty()) {
      Response res;
      router.write_error(res, 503, "服务器连接数已满，请稍后再试");
      router.finish("", res);
      full_answer = "HTTP/1.1 503 Service Unavailable\r\n";
      for (const auto& [name, value] : res.headers) full_answer += name + ": " + value + "\r\n";
      full_answer += "Content-Length: " + std::to_string(res.content().size()) + "\r\nConnection: close\r\n\r\n";
      full_answer += res.content();
    }
    (void)::send(fd, full_answer.data(), full_answer.size(), MSG_NOSIGNAL);
    ++refused;
    // Closed with its request unread, the connection would be reset, and the answer lost with it.
    char sink[4096];
    for (int n = 0; n < 16 && ::recv(fd, sink, sizeof sink, 0) > 0; ++n) {
    }
    ::shutdown(fd, SHUT_WR);
    ::close(fd);
  }
  spare_fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  backoff.expires_after(milliseconds(std::max(1, options.accept_backoff_ms)));
  backoff.async_wait([this](beast::error_code ec) {
    if (ec || stopped) return;
    accept();
  });
}

Server::Server(const Router& router, ServerOptions options) : impl_(std::make_unique<Impl>(router, options)) {}

Server::~Server() {
  stop();
  impl_->store_pool.join();
  impl_->write_pool.join();
  impl_->slow_pool.join();
  impl_->hash_pool.join();
  impl_->sign_in_pool.join();
}

int Server::bind(const std::string& host, int port) {
  beast::error_code ec;
  auto address = asio::ip::make_address(host, ec);
  if (ec) {
    tcp::resolver resolver(impl_->ioc);
    auto results = resolver.resolve(host, std::to_string(port), ec);
    if (ec || results.empty()) return -1;
    address = results.begin()->endpoint().address();
  }
  tcp::endpoint endpoint(address, static_cast<unsigned short>(port));
  auto& a = impl_->acceptor;
  a.open(endpoint.protocol(), ec);
  if (ec) return -1;
  a.set_option(asio::socket_base::reuse_address(true), ec);
  a.bind(endpoint, ec);
  if (ec) return -1;
  // A wide queue: a dropped SYN costs the browser a second.
  a.listen(1024, ec);
  if (ec) return -1;
  // The accept loop takes waiting clients until none is left, and must not block doing so.
  a.non_blocking(true, ec);
  if (ec) return -1;
  return a.local_endpoint().port();
}

bool Server::listen() {
  auto& impl = *impl_;
  if (!impl.acceptor.is_open() || impl.stopped) return false;
  impl.accept();
  impl.running = true;
  // Connections arrive through the other context; until then this one has nothing to wait on.
  auto idle = asio::make_work_guard(impl.ioc);
  std::vector<std::thread> threads;
  threads.emplace_back([&impl] { impl.accept_ioc.run(); });
  for (int i = 1; i < impl.options.io_threads; ++i) threads.emplace_back([&impl] { impl.ioc.run(); });
  impl.ioc.run();
  impl.accept_ioc.stop();
  for (auto& t : threads) t.join();
  impl.running = false;
  return true;
}

void Server::stop() {
  impl_->stopped = true;
  impl_->accept_ioc.stop();
  impl_->ioc.stop();
}

bool Server::is_running() const { return impl_->running; }

int Server::open_connections() const { return impl_->open; }

int Server::writes_waiting() const { return impl_->waiting; }

}  // namespace velmora::http
