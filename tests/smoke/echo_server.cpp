// velmora-smoke-echo PORT: answers every /api request with what arrived (method, target, headers,
// and the length and FNV-1a hash of the body and of each multipart file), so the smoke test can
// compare byte for byte what the page sent through the shell's proxy; prints "echo METHOD PATH"
// for each.
// velmora-smoke-echo --foreign: a foreign web site on a free port ("foreign listening on URL"),
// whose page tries to reach the service through the shell as the signed-in teacher; prints
// "foreign METHOD PATH" for each request.
#include <httplib.h>

#include <cstdio>
#include <cstdlib>
#include <nlohmann/json.hpp>

namespace {

std::string fnv1a(const std::string& bytes) {
  std::uint32_t h = 2166136261u;
  for (unsigned char c : bytes) {
    h ^= c;
    h *= 16777619u;
  }
  char out[9];
  std::snprintf(out, sizeof out, "%08x", h);
  return out;
}

// Every way a page of another origin can send a request without CORS: an image, a frame, no-cors
// reads and writes with the teacher's cookie, a form, and a navigation of the main frame.
constexpr const char* kForeignPage = R"(<!doctype html><title>foreign</title>
<img src="velmora://app/api/forged-image">
<iframe src="velmora://app/"></iframe>
<form id="f" method="POST" action="velmora://app/api/forged-form" enctype="text/plain" target="sink">
<input name="password" value="pwned1234"></form><iframe name="sink"></iframe>
<script>
fetch("velmora://app/api/forged-get", { mode: "no-cors", credentials: "include" });
fetch("velmora://app/api/forged-post", { mode: "no-cors", method: "POST", credentials: "include",
  referrerPolicy: "no-referrer", body: JSON.stringify({ password: "pwned1234" }) });
document.getElementById("f").submit();
addEventListener("load", function () { location.assign("velmora://app/api/forged-navigation"); });
</script>)";

void log_request(const char* who, const httplib::Request& req) {
  std::printf("%s %s %s\n", who, req.method.c_str(), req.path.c_str());
  std::fflush(stdout);
}

int serve_foreign() {
  httplib::Server server;
  server.set_logger([](const httplib::Request& req, const httplib::Response&) { log_request("foreign", req); });
  server.Get("/evil.html",
             [](const httplib::Request&, httplib::Response& res) { res.set_content(kForeignPage, "text/html"); });
  const int port = server.bind_to_any_port("127.0.0.1");
  if (port <= 0) {
    std::fprintf(stderr, "velmora-smoke-echo: cannot listen\n");
    return 1;
  }
  std::printf("foreign listening on http://127.0.0.1:%d\n", port);
  std::fflush(stdout);
  server.listen_after_bind();
  return 0;
}

void echo(const httplib::Request& req, httplib::Response& res) {
  log_request("echo", req);
  nlohmann::json headers = nlohmann::json::object();
  for (const auto& [name, value] : req.headers) {
    std::string key = name;
    for (char& c : key) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    headers[key] = value;
  }
  nlohmann::json files = nlohmann::json::array();
  for (const auto& [name, file] : req.files)
    files.push_back({{"name", name},
                     {"filename", file.filename},
                     {"contentType", file.content_type},
                     {"size", file.content.size()},
                     {"hash", fnv1a(file.content)}});
  std::string target = req.path;
  if (!req.params.empty()) {
    target += "?";
    bool first = true;
    for (const auto& [k, v] : req.params) target += (first ? "" : "&") + k + "=" + v, first = false;
  }
  nlohmann::json out = {{"method", req.method},        {"target", target},
                        {"headers", headers},          {"bodyLength", req.body.size()},
                        {"bodyHash", fnv1a(req.body)}, {"files", files}};
  res.set_header("Set-Cookie", "echo=1; Path=/; HttpOnly");
  res.status = req.has_param("status") ? std::atoi(req.get_param_value("status").c_str()) : 200;
  res.set_content(out.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace), "application/json");
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && std::string(argv[1]) == "--foreign") return serve_foreign();
  if (argc != 2) {
    std::fprintf(stderr, "usage: velmora-smoke-echo PORT | --foreign\n");
    return 1;
  }
  httplib::Server server;
  // The service that had the port before may leave closing connections on it; they block a bind
  // unless both ends allow reuse, and the service allows SO_REUSEADDR, not SO_REUSEPORT.
  server.set_socket_options([](socket_t sock) {
    int yes = 1;
    setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    setsockopt(sock, SOL_SOCKET, SO_REUSEPORT, &yes, sizeof yes);
  });
  server.set_payload_max_length(16 * 1024 * 1024);
  for (const char* method : {"GET", "POST", "PUT", "PATCH", "DELETE"}) {
    const std::string m = method;
    if (m == "GET") server.Get(R"(/api/.*)", echo);
    if (m == "POST") server.Post(R"(/api/.*)", echo);
    if (m == "PUT") server.Put(R"(/api/.*)", echo);
    if (m == "PATCH") server.Patch(R"(/api/.*)", echo);
    if (m == "DELETE") server.Delete(R"(/api/.*)", echo);
  }
  const int port = std::atoi(argv[1]);
  if (!server.bind_to_port("127.0.0.1", port)) {
    std::fprintf(stderr, "velmora-smoke-echo: cannot listen on 127.0.0.1:%d\n", port);
    return 1;
  }
  std::printf("echo listening on http://127.0.0.1:%d\n", port);
  std::fflush(stdout);
  server.listen_after_bind();
  return 0;
}
