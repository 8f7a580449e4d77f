/*
 * Sends requests over blocking Beast sockets and turns the answers into plain replies for the
 * tests. Both connection types open their socket through one helper, which can also pick the local
 * address, and hand parsed responses to one converter. Client keeps its connection between
 * requests and reopens it when needed, while RawConnection connects once in its constructor and
 * leaves framing to the caller. Failures come back as empty results or false. Each object holds
 * its own socket and buffer without a lock, so threads should not share one.
 */
#include "http_client.h"

#include <sys/socket.h>
#include <sys/time.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

namespace velmora::testing {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace bhttp = boost::beast::http;
using tcp = asio::ip::tcp;

std::string str(beast::string_view s) { return std::string(s.data(), s.size()); }

// The host must be a numeric address: make_address parses it and looks up no names, so "localhost"
// gives false.
bool open_socket(asio::io_context& ioc, tcp::socket& socket, const std::string& host, int port, int timeout_s,
                 const std::string& source = "") {
  beast::error_code ec;
  tcp::endpoint ep(asio::ip::make_address(host, ec), static_cast<unsigned short>(port));
  if (ec) return false;
  socket = tcp::socket(ioc);
  if (!source.empty()) {
    // Port 0 lets the system pick a free one. The socket has to be opened with the address's
    // protocol before it can be bound, and bound before it connects.
    tcp::endpoint from(asio::ip::make_address(source, ec), 0);
    if (ec) return false;
    socket.open(from.protocol(), ec);
    if (!ec) socket.bind(from, ec);
    if (ec) return false;
  }
  socket.connect(ep, ec);
  if (ec) return false;
  // A hung service must fail the test, not hang it.
  timeval tv{timeout_s, 0};
  ::setsockopt(socket.native_handle(), SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  ::setsockopt(socket.native_handle(), SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
  socket.set_option(tcp::no_delay(true), ec);
  return true;
}

// Moves the body out of the response, so the caller must be done with it.
ClientReply to_reply(bhttp::response<bhttp::string_body>& res) {
  ClientReply out;
  out.status = static_cast<int>(res.result_int());
  out.body = std::move(res.body());
  for (const auto& f : res) out.headers.emplace(str(f.name_string()), str(f.value()));
  return out;
}

}  // namespace

struct Client::Impl {
  std::string host;
  int port;
  int timeout_s = 30;
  std::string source;
  asio::io_context ioc;
  // The socket is built on the io_context, so it has to stay declared after it: members are
  // created in order and destroyed in reverse.
  tcp::socket socket{ioc};
  beast::flat_buffer buffer;
  bool open = false;
};

Client::Client(std::string host, int port) : impl_(std::make_unique<Impl>()) {
  impl_->host = std::move(host);
  impl_->port = port;
}

Client::~Client() = default;

// The value is applied when a connection is opened; one already open keeps its earlier setting.
// The microseconds are ignored.
void Client::set_read_timeout(int seconds, int) { impl_->timeout_s = seconds; }

void Client::set_source(const std::string& address) { impl_->source = address; }

ClientResult Client::request(const std::string& method, const std::string& path, const Headers& headers,
                             const std::string& body, const std::string& content_type) {
  auto& s = *impl_;
  bhttp::request<bhttp::string_body> req(bhttp::string_to_verb(method), path, 11);
  req.set(bhttp::field::host, s.host + ":" + std::to_string(s.port));
  for (const auto& [k, v] : headers) req.insert(k, v);
  // GET and HEAD go out without the body and content type passed in. For other methods
  // prepare_payload sets the length header to match the body.
  if (method != "GET" && method != "HEAD") {
    if (!content_type.empty()) req.set(bhttp::field::content_type, content_type);
    req.body() = body;
    req.prepare_payload();
  }
  // A kept-alive connection the service has closed meanwhile is opened again, once.
  for (int attempt = 0; attempt < 2; ++attempt) {
    if (!s.open) {
      // Bytes left from the old connection would be read as the start of the next answer.
      s.buffer.clear();
      if (!open_socket(s.ioc, s.socket, s.host, s.port, s.timeout_s, s.source)) return std::nullopt;
      s.open = true;
    }
    beast::error_code ec;
    bhttp::write(s.socket, req, ec);
    bhttp::response_parser<bhttp::string_body> parser;
    // Beast's default limit for a response body is far smaller; this one allows 1 GiB, so large
    // downloads can be read.
    parser.body_limit(1u << 30);
    // A HEAD answer may announce a length but sends no body, and without this the read would wait
    // for it.
    parser.skip(method == "HEAD");
    if (!ec) bhttp::read(s.socket, s.buffer, parser, ec);
    if (ec) {
      s.socket.close(ec);
      s.open = false;
      continue;
    }
    auto res = parser.release();
    if (!res.keep_alive()) {
      s.socket.close(ec);
      s.open = false;
    }
    return to_reply(res);
  }
  return std::nullopt;
}

struct RawConnection::Impl {
  asio::io_context ioc;
  tcp::socket socket{ioc};
  beast::flat_buffer buffer;
  bool open = false;
};

RawConnection::RawConnection(const std::string& host, int port, const std::string& from)
    : impl_(std::make_unique<Impl>()) {
  impl_->open = open_socket(impl_->ioc, impl_->socket, host, port, 30, from);
}

RawConnection::~RawConnection() = default;

bool RawConnection::connected() const { return impl_->open; }

bool RawConnection::write(const std::string& bytes) {
  beast::error_code ec;
  asio::write(impl_->socket, asio::buffer(bytes), ec);
  return !ec;
}

// The buffer outlives the call. When answers arrive together, bytes read beyond the first one stay
// there for the next call.
ClientResult RawConnection::read_reply(bool head) {
  beast::error_code ec;
  bhttp::response_parser<bhttp::string_body> parser;
  parser.body_limit(1u << 30);
  parser.skip(head);
  bhttp::read(impl_->socket, impl_->buffer, parser, ec);
  if (ec) return std::nullopt;
  auto res = parser.release();
  return to_reply(res);
}

bool RawConnection::wait_closed() {
  // Bytes already buffered count as an unread answer, so the connection is not reported as closed.
  if (impl_->buffer.size() > 0) return false;
  char byte;
  beast::error_code ec;
  std::size_t n = impl_->socket.read_some(asio::buffer(&byte, 1), ec);
  // A reset counts as closed just as an orderly end does.
  return n == 0 && (ec == asio::error::eof || ec == asio::error::connection_reset);
}

std::size_t RawConnection::available() {
  beast::error_code ec;
  std::size_t n = impl_->socket.available(ec);
  // Both places count: with 3 bytes in the buffer and 10 still in the socket the result is 13.
  return impl_->buffer.size() + (ec ? 0 : n);
}

}  // namespace velmora::testing
