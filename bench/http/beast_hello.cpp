// The ceiling for the service's HTTP figures: a bare Boost.Beast server on Asio that answers every
// request with the same prebuilt body, keep-alive, on a few I/O threads. No routing, no store.
//
//   velmora_beast_hello PORT BODY_FILE [THREADS]
// Prints "listening on PORT" once ready.
#include <fstream>
#include <iostream>
#include <memory>
#include <optional>
#include <sstream>
#include <thread>
#include <vector>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace bhttp = boost::beast::http;
using tcp = asio::ip::tcp;

namespace {

std::string g_answer;  // status line, headers and body, built once

class Session : public std::enable_shared_from_this<Session> {
 public:
  explicit Session(tcp::socket s) : stream_(std::move(s)) {}
  void read() {
    parser_.emplace();
    bhttp::async_read(stream_, buffer_, *parser_, [self = shared_from_this()](beast::error_code ec, std::size_t) {
      if (ec) return;
      bool keep = self->parser_->get().keep_alive();
      asio::async_write(self->stream_, asio::buffer(g_answer), [self, keep](beast::error_code ec, std::size_t) {
        if (ec || !keep) return;
        self->read();
      });
    });
  }

 private:
  beast::tcp_stream stream_;
  beast::flat_buffer buffer_;
  std::optional<bhttp::request_parser<bhttp::empty_body>> parser_;
};

void accept(tcp::acceptor& a, asio::io_context& ioc) {
  a.async_accept(asio::make_strand(ioc), [&a, &ioc](beast::error_code ec, tcp::socket s) {
    if (!ec) {
      s.set_option(tcp::no_delay(true), ec);
      std::make_shared<Session>(std::move(s))->read();
    }
    accept(a, ioc);
  });
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::cerr << "usage: velmora_beast_hello PORT BODY_FILE [THREADS]\n";
    return 1;
  }
  std::ifstream in(argv[2], std::ios::binary);
  std::stringstream body;
  body << in.rdbuf();
  std::string b = body.str();
  g_answer = "HTTP/1.1 200 OK\r\nContent-Type: application/json; charset=utf-8\r\nContent-Length: " +
             std::to_string(b.size()) + "\r\n\r\n" + b;
  int threads = argc > 3 ? std::stoi(argv[3]) : 2;
  asio::io_context ioc(threads);
  tcp::acceptor acceptor(
      ioc, tcp::endpoint(asio::ip::make_address("127.0.0.1"), static_cast<unsigned short>(std::stoi(argv[1]))));
  acceptor.listen(1024);
  accept(acceptor, ioc);
  std::cout << "listening on " << acceptor.local_endpoint().port() << std::endl;
  std::vector<std::thread> pool;
  for (int i = 1; i < threads; ++i) pool.emplace_back([&ioc] { ioc.run(); });
  ioc.run();
  for (auto& t : pool) t.join();
}
