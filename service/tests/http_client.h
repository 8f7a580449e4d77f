// A small blocking HTTP/1.1 client for tests: one kept-alive connection per Client, and a raw
// connection for requests no ordinary client sends (pipelined, unfinished, without a length).
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "http/http.h"

namespace velmora::testing {

using Headers = http::Headers;

struct ClientReply {
  int status = 0;
  std::string body;
  Headers headers;
  std::string get_header_value(const std::string& name) const {
    auto it = headers.find(name);
    return it == headers.end() ? std::string() : it->second;
  }
};
using ClientResult = std::optional<ClientReply>;

class Client {
 public:
  Client(std::string host, int port);
  ~Client();
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;
  void set_read_timeout(int seconds, int microseconds = 0);
  /// Connects from this local address (any of 127.0.0.0/8 on Linux), as another client would.
  void set_source(const std::string& address);

  /// Sends one request; empty when the service could not be reached or hung up.
  ClientResult request(const std::string& method, const std::string& path, const Headers& headers,
                       const std::string& body, const std::string& content_type);

  ClientResult Get(const std::string& path, const Headers& headers = {}) {
    return request("GET", path, headers, "", "");
  }
  ClientResult Head(const std::string& path, const Headers& headers = {}) {
    return request("HEAD", path, headers, "", "");
  }
  ClientResult Post(const std::string& path, const std::string& body, const std::string& type) {
    return request("POST", path, {}, body, type);
  }
  ClientResult Post(const std::string& path, const Headers& h, const std::string& body, const std::string& type) {
    return request("POST", path, h, body, type);
  }
  ClientResult Put(const std::string& path, const Headers& h, const std::string& body, const std::string& type) {
    return request("PUT", path, h, body, type);
  }
  ClientResult Patch(const std::string& path, const Headers& h, const std::string& body, const std::string& type) {
    return request("PATCH", path, h, body, type);
  }
  ClientResult Delete(const std::string& path, const Headers& h, const std::string& body, const std::string& type) {
    return request("DELETE", path, h, body, type);
  }

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

/// A plain TCP connection that sends bytes as given and reads answers one at a time.
class RawConnection {
 public:
  /// `from`: the local address to connect from (another loopback address is another client).
  RawConnection(const std::string& host, int port, const std::string& from = "");
  ~RawConnection();
  RawConnection(const RawConnection&) = delete;
  RawConnection& operator=(const RawConnection&) = delete;

  bool connected() const;
  bool write(const std::string& bytes);
  /// The next answer on the connection; empty when it closed first. A HEAD's answer has no body:
  /// pass `head` so that the length header is not waited for.
  ClientResult read_reply(bool head = false);
  /// Waits until the service closes the connection; false when bytes arrive instead.
  bool wait_closed();
  /// Bytes that have arrived and not been read.
  std::size_t available();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace velmora::testing
