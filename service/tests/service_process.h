// The service binary run as a child process, as an operator runs it: started with flags, ready
// once it prints its listening line, ended by a signal.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "eventually.h"
#include "http_client.h"

namespace velmora::svc_test {

struct Process {
  pid_t pid = -1;
  int port = 0;

  /// Stops it (SIGTERM, or SIGKILL) and waits; its wait status.
  int end(int sig = SIGTERM) {
    int status = 0;
    if (pid > 0) {
      ::kill(pid, sig);
      ::waitpid(pid, &status, 0);
      pid = -1;
    }
    return status;
  }
};

/// Starts the service on a free port with its data in `data` and `extra` flags; reads the port from
/// its one ready line (port 0 when it never printed one). Its standard error goes to `log` when one
/// is given; `max_files`: its hard limit of open files, when not 0.
inline Process spawn_service(const std::filesystem::path& data, const std::vector<std::string>& extra = {},
                             const std::filesystem::path& log = {}, rlim_t max_files = 0) {
  int out[2];
  if (::pipe(out) != 0) return {};
  std::vector<std::string> args = {VELMORA_SERVICE_BIN, "--listen",   "127.0.0.1:0",          "--data",
                                   data.string(),       "--web-root", (data / "web").string()};
  args.insert(args.end(), extra.begin(), extra.end());
  pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(out[1], 1);
    ::close(out[0]);
    ::close(out[1]);
    if (!log.empty()) {
      int fd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
      if (fd >= 0) ::dup2(fd, 2);
    }
    if (max_files > 0) {
      rlimit files{max_files, max_files};
      ::setrlimit(RLIMIT_NOFILE, &files);
    }
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    ::execv(VELMORA_SERVICE_BIN, argv.data());
    ::_exit(127);
  }
  ::close(out[1]);
  std::string line;
  char c;
  while (::read(out[0], &c, 1) == 1 && c != '\n') line += c;
  ::close(out[0]);
  Process p;
  p.pid = pid;
  auto colon = line.rfind(':');
  if (line.rfind("velmora-service listening on http://127.0.0.1:", 0) == 0 && colon != std::string::npos) {
    p.port = std::stoi(line.substr(colon + 1));
  }
  return p;
}

/// The newest sign-in code mailed to `email` in the outbox of `data`; waits (bounded) for the
/// service's mail queue to write it.
inline std::string outbox_code(const std::filesystem::path& data, const std::string& email) {
  std::string code;
  testing::eventually([&] {
    std::ifstream in(data / "outbox.jsonl");
    std::string line;
    while (std::getline(in, line)) {
      std::smatch m;
      nlohmann::json mail = nlohmann::json::parse(line, nullptr, false);
      if (mail.is_discarded() || mail.value("to", "") != email) continue;  // a line still being written
      std::string text = mail["text"];
      if (std::regex_search(text, m, std::regex(R"(\b(\d{6})\b)"))) code = m[1];
    }
    return !code.empty();
  });
  return code;
}

/// Signs `email` in by code on the service at `port` whose data folder is `data`; its token, or
/// empty.
inline std::string token_for(int port, const std::filesystem::path& data, const std::string& email) {
  testing::Client client("127.0.0.1", port);
  nlohmann::json send = {{"email", email}, {"purpose", "login"}};
  auto r = client.Post("/api/auth/send-code", send.dump(), "application/json");
  if (!r || r->status != 200) return {};
  nlohmann::json login = {{"email", email}, {"code", outbox_code(data, email)}};
  r = client.Post("/api/auth/login", login.dump(), "application/json");
  if (!r || r->status != 200) return {};
  return nlohmann::json::parse(r->body)["token"];
}

struct Finished {
  int code = -1;  // exit code, or -1 when it did not exit
  std::string out, err;
};

/// Runs the service binary with `args` to its end.
inline Finished run_to_end(const std::vector<std::string>& args) {
  int out[2], err[2];
  if (::pipe(out) != 0 || ::pipe(err) != 0) return {};
  std::vector<std::string> all = {VELMORA_SERVICE_BIN};
  all.insert(all.end(), args.begin(), args.end());
  pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(out[1], 1);
    ::dup2(err[1], 2);
    for (int fd : {out[0], out[1], err[0], err[1]}) ::close(fd);
    std::vector<char*> argv;
    for (auto& a : all) argv.push_back(a.data());
    argv.push_back(nullptr);
    ::execv(VELMORA_SERVICE_BIN, argv.data());
    ::_exit(127);
  }
  ::close(out[1]);
  ::close(err[1]);
  Finished f;
  // Standard error is short (one line); reading it after standard output cannot stall the child.
  char buf[4096];
  for (ssize_t n; (n = ::read(out[0], buf, sizeof buf)) > 0;) f.out.append(buf, static_cast<std::size_t>(n));
  for (ssize_t n; (n = ::read(err[0], buf, sizeof buf)) > 0;) f.err.append(buf, static_cast<std::size_t>(n));
  ::close(out[0]);
  ::close(err[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  f.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return f;
}

}  // namespace velmora::svc_test
