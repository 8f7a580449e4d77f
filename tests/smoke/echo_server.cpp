// velmora-smoke-echo PORT: answers every /api request with what arrived (method, target, headers,
// and the length and FNV-1a hash of the body and of each multipart file), so the smoke test can
// compare byte for byte what the page sent through the shell's proxy.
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

void echo(const httplib::Request& req, httplib::Response& res) {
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
  nlohmann::json out = {{"method", req.method},     {"target", target},
                        {"headers", headers},       {"bodyLength", req.body.size()},
                        {"bodyHash", fnv1a(req.body)}, {"files", files}};
  res.set_header("Set-Cookie", "echo=1; Path=/; HttpOnly");
  res.status = req.has_param("status") ? std::atoi(req.get_param_value("status").c_str()) : 200;
  res.set_content(out.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace), "application/json");
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: velmora-smoke-echo PORT\n");
    return 1;
  }
  httplib::Server server;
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
