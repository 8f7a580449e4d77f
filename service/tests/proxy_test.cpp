// A district's set-up for real: nginx with TLS (docs/nginx-velmora.conf, as the README gives it) in
// front of two service instances on one PostgreSQL database. A teacher signs in, imports, edits and
// shares through the proxy, and the requests land on both instances.
#include <arpa/inet.h>
#include <curl/curl.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <fstream>
#include <set>
#include <sstream>

#include "crypto.h"
#include "eventually.h"
#include "pg_server.h"
#include "service_fixture.h"
#include "service_process.h"

namespace velmora::svc_test {
namespace {

// Looks in fixed folders, the sbin ones included, because an ordinary user's PATH may lack them.
// The first executable match wins; an empty string means not found, and SetUp then skips the test.
std::string find_program(const std::string& name) {
  for (const char* dir : {"/usr/sbin", "/usr/bin", "/sbin", "/bin", "/usr/local/sbin", "/usr/local/bin"}) {
    auto p = std::filesystem::path(dir) / name;
    if (::access(p.c_str(), X_OK) == 0) return p.string();
  }
  return {};
}

// A file that cannot be opened gives an empty string, which the callers rely on when they check
// for a missing configuration or print a log.
std::string read_text(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

/// Replaces the one occurrence of `from`; a sample that lost the line fails the test, not nginx.
bool replace_once(std::string& text, const std::string& from, const std::string& to) {
  auto at = text.find(from);
  // The second search starts one character after the first match. With no match or with two, the
  // text is left untouched and the caller's ASSERT fails.
  if (at == std::string::npos || text.find(from, at + 1) != std::string::npos) return false;
  text.replace(at, from.size(), to);
  return true;
}

// Binds to port 0 on the loopback address, so the system picks a free port, and reads the number
// back. The socket is closed again so that nginx can bind the port itself. A failure returns 0.
int free_port() {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  int port = 0;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) == 0) {
    port = ntohs(a.sin_port);
  }
  ::close(fd);
  return port;
}

// status stays 0 when no response arrived, and error then holds curl's text. body is null when the
// reply is not JSON, while text keeps the raw bytes.
struct HttpsReply {
  long status = 0;
  std::string text, location, error;
  json body;
};

// curl may call this many times for one reply, so it appends. Returning any number other than the
// bytes received would make curl abort the transfer.
size_t collect(char* data, size_t size, size_t n, void* out) {
  static_cast<std::string*>(out)->append(data, size * n);
  return size * n;
}

// Builds the whole chain for a test: a fresh database, two service processes that share it, and
// nginx with TLS in front. call() speaks to nginx as a browser would, and code_for() reads the
// sign-in mail from the instances' folders.
class Proxy : public ::testing::Test {
 protected:
  void SetUp() override {
    nginx_ = find_program("nginx");
    std::string openssl = find_program("openssl");
    // A skip leaves SetUp at once, but TearDown still runs, so it must cope with no nginx process
    // and an empty root_.
    if (nginx_.empty() || openssl.empty()) GTEST_SKIP() << "nginx or openssl is not installed";
    if (pg_test::pg_bin_dir().empty()) GTEST_SKIP() << "PostgreSQL is not installed";
    auto& server = pg_test::shared_server();
    ASSERT_TRUE(server.ok()) << server.error();
    std::string database = server.fresh_database();
    ASSERT_FALSE(database.empty());
    root_ = fresh_dir("proxy");
    ASSERT_TRUE(crypto_init());

    // A certificate of the test's own, trusted by the test's client alone.
    cert_ = root_ / "cert.pem";
    // The certificate names localhost because curl compares it with the host in base_. -nodes
    // leaves the key without a passphrase, so nginx can start unattended.
    std::string made = openssl + " req -x509 -newkey rsa:2048 -nodes -days 1 -subj /CN=localhost" +
                       " -addext subjectAltName=DNS:localhost,IP:127.0.0.1 -keyout " + (root_ / "key.pem").string() +
                       " -out " + cert_.string() + " > " + (root_ / "openssl.log").string() + " 2>&1";
    ASSERT_EQ(std::system(made.c_str()), 0) << read_text(root_ / "openssl.log");

    // The ports are chosen before the services start, because base_ is handed to them as their
    // public address.
    https_port_ = free_port();
    int http_port = free_port();
    base_ = "https://localhost:" + std::to_string(https_port_);
    for (int i = 0; i < 2; ++i) {
      data_[i] = root_ / ("instance" + std::to_string(i));
      std::filesystem::create_directories(data_[i] / "web");
      std::ofstream(data_[i] / "web" / "index.html") << "<!doctype html><title>Velmora</title>";
    }
    { SecretBox make(data_[0] / "secret.key"); }
    // The SecretBox above leaves a key file in the first folder. Copying it before either service
    // starts gives both the same key, which they need to work on one database.
    std::filesystem::copy_file(data_[0] / "secret.key", data_[1] / "secret.key");
    for (int i = 0; i < 2; ++i) {
      // nginx connects from the loopback address, so that is the proxy each instance is told to
      // trust.
      svc_[i] = spawn_service(data_[i], {"--database", database, "--public-url", base_, "--trust-proxy", "127.0.0.1"});
      ASSERT_GT(svc_[i].port, 0) << "instance " << i << " did not start";
    }

    std::string site = read_text(std::filesystem::path(VELMORA_SOURCE_ROOT) / "docs" / "nginx-velmora.conf");
    ASSERT_FALSE(site.empty()) << "docs/nginx-velmora.conf is missing";
    // Each service's real port takes the place of a sample port, so this can only follow the start
    // of both. The listen lines change as well, since ports 80 and 443 normally need root.
    ASSERT_TRUE(replace_once(site, "server 127.0.0.1:8787", "server 127.0.0.1:" + std::to_string(svc_[0].port)));
    ASSERT_TRUE(replace_once(site, "server 127.0.0.1:8788", "server 127.0.0.1:" + std::to_string(svc_[1].port)));
    ASSERT_TRUE(replace_once(site, "listen 80;", "listen 127.0.0.1:" + std::to_string(http_port) + ";"));
    ASSERT_TRUE(replace_once(site, "listen 443 ssl", "listen 127.0.0.1:" + std::to_string(https_port_) + " ssl"));
    ASSERT_TRUE(replace_once(site, "/etc/ssl/velmora/fullchain.pem", cert_.string()));
    ASSERT_TRUE(replace_once(site, "/etc/ssl/velmora/privkey.pem", (root_ / "key.pem").string()));
    http_port_ = http_port;
    { std::ofstream(root_ / "velmora.conf") << site; }

    // The frame nginx.conf a Debian server has, reduced to what the site needs, all in the test's folder.
    std::string r = root_.string();
    // The unnamed stream closes at the end of the statement, so the file is complete before nginx
    // reads it. "daemon off" keeps nginx in the forked process, whose pid is signalled later. The
    // log format puts the upstream address last, where the test looks for it.
    std::ofstream(root_ / "nginx.conf")
        << "worker_processes 1;\ndaemon off;\npid " << r << "/nginx.pid;\nerror_log " << r << "/error.log;\n"
        << "events { worker_connections 256; }\n"
        << "http {\n  log_format upstream '$request $status $upstream_addr';\n  access_log " << r
        << "/access.log upstream;\n"
        << "  client_body_temp_path " << r << "/body;\n  proxy_temp_path " << r << "/proxy;\n"
        << "  fastcgi_temp_path " << r << "/fastcgi;\n  uwsgi_temp_path " << r << "/uwsgi;\n  scgi_temp_path " << r
        << "/scgi;\n  include " << r << "/velmora.conf;\n}\n";
    // The configuration must pass nginx's own check, as an operator runs it before a reload.
    std::string check =
        nginx_ + " -t -q -p " + r + " -c " + r + "/nginx.conf -e " + r + "/error.log > " + r + "/check.log 2>&1";
    ASSERT_EQ(std::system(check.c_str()), 0) << read_text(root_ / "check.log") << read_text(root_ / "error.log");
    nginx_pid_ = ::fork();
    // In the child, execl replaces the process. _exit is reached only when that fails, and it ends
    // the child without running the test program's exit handlers.
    if (nginx_pid_ == 0) {
      std::string prefix = r, conf = r + "/nginx.conf", log = r + "/error.log";
      ::execl(nginx_.c_str(), nginx_.c_str(), "-p", prefix.c_str(), "-c", conf.c_str(), "-e", log.c_str(), nullptr);
      ::_exit(127);
    }
    // nginx writes its pid file once its sockets listen.
    bool ready = testing::eventually(
        [&] { return std::filesystem::exists(root_ / "nginx.pid") && !read_text(root_ / "nginx.pid").empty(); });
    ASSERT_TRUE(ready) << read_text(root_ / "error.log");
  }

  void TearDown() override {
    // The pid is -1 until fork succeeds. The test matters because kill with -1 would signal every
    // process the user may signal. Waiting for nginx to end comes before the services are stopped
    // and its folder is removed.
    if (nginx_pid_ > 0) {
      ::kill(nginx_pid_, SIGTERM);
      ::waitpid(nginx_pid_, nullptr, 0);
    }
    for (auto& s : svc_) s.end();
    // After a failure the folder stays, with its logs and configuration, for a look at what went
    // wrong.
    if (!HasFailure() && !root_.empty()) std::filesystem::remove_all(root_);
  }

  // Takes a path, which is put after base_, or a full address starting with "http". Redirects are
  // not followed, so the 301 itself can be checked.
  HttpsReply call(const std::string& method, const std::string& url, const std::string& token = "",
                  const std::string& body = "", const std::string& type = "application/json") {
    HttpsReply out;
    CURL* c = curl_easy_init();
    curl_slist* headers = nullptr;
    // curl copies the header text, so the temporary string may go. The list itself must live until
    // the request is done and is freed after it.
    if (!token.empty()) headers = curl_slist_append(headers, ("Authorization: Bearer " + token).c_str());
    if (!body.empty()) headers = curl_slist_append(headers, ("Content-Type: " + type).c_str());
    curl_easy_setopt(c, CURLOPT_URL, (url.rfind("http", 0) == 0 ? url : base_ + url).c_str());
    curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST, method.c_str());
    // Replaces the system's list of authorities with the test's own certificate, so verification
    // stays on and still succeeds.
    curl_easy_setopt(c, CURLOPT_CAINFO, cert_.c_str());
    curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(c, CURLOPT_TIMEOUT, 60L);
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, collect);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &out.text);
    if (!body.empty()) {
      // Unlike the address, the body is not copied by curl: it reads from this memory during the
      // transfer. The parameter outlives the call, and the explicit size spares curl from looking
      // for a terminating zero.
      curl_easy_setopt(c, CURLOPT_POSTFIELDS, body.data());
      curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
    }
    CURLcode rc = curl_easy_perform(c);
    if (rc != CURLE_OK) out.error = curl_easy_strerror(rc);
    curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &out.status);
    char* location = nullptr;
    // The pointer belongs to the curl handle, so the text is copied before the cleanup below.
    if (curl_easy_getinfo(c, CURLINFO_REDIRECT_URL, &location) == CURLE_OK && location) out.location = location;
    curl_slist_free_all(headers);
    curl_easy_cleanup(c);
    // Parsing with exceptions off marks bad input as discarded, which then becomes null, so an
    // HTML page or an empty reply does not throw.
    out.body = json::parse(out.text, nullptr, false);
    if (out.body.is_discarded()) out.body = nullptr;
    return out;
  }

  /// The newest sign-in code for `email`, from whichever instance's outbox took the request.
  std::string code_for(const std::string& email) {
    std::string code;
    // Polls, as the mail may reach the outbox later than the reply reaches the client. When the
    // wait runs out, code is still empty and the sign-in fails.
    testing::eventually([&] {
      for (const auto& data : data_) {
        std::ifstream in(data / "outbox.jsonl");
        std::string line;
        while (std::getline(in, line)) {
          // A line caught half written does not parse and is skipped; the next poll opens the file
          // again from the start.
          json mail = json::parse(line, nullptr, false);
          if (mail.is_discarded() || mail.value("to", "") != email) continue;
          std::string text = mail["text"];
          // Slides a window of six characters over the text. Later matches overwrite earlier ones,
          // so the last mail in an outbox wins.
          for (std::size_t i = 0; i + 6 <= text.size(); ++i) {
            bool six = std::all_of(text.begin() + static_cast<long>(i), text.begin() + static_cast<long>(i + 6),
                                   [](char ch) { return ch >= '0' && ch <= '9'; });
            // The digits must stand alone: in "1234567" neither 123456 nor 234567 is taken,
            // because each has a digit next to it.
            bool edges = (i == 0 || !std::isdigit(static_cast<unsigned char>(text[i - 1]))) &&
                         (i + 6 == text.size() || !std::isdigit(static_cast<unsigned char>(text[i + 6])));
            if (six && edges) code = text.substr(i, 6);
          }
        }
        if (!code.empty()) return true;
      }
      return false;
    });
    return code;
  }

  std::string nginx_;
  pid_t nginx_pid_ = -1;
  std::filesystem::path root_, cert_, data_[2];
  Process svc_[2];
  int https_port_ = 0, http_port_ = 0;
  std::string base_;
};

TEST_F(Proxy, ATeacherWorksThroughTheProxyOnBothInstances) {
  // Plain http only sends the browser to https.
  HttpsReply plain = call("GET", "http://127.0.0.1:" + std::to_string(http_port_) + "/reviews");
  EXPECT_EQ(plain.status, 301) << plain.error;
  EXPECT_EQ(plain.location.rfind("https://", 0), 0u) << plain.location;

  const std::string email = "t@school.test";
  HttpsReply sent = call("POST", "/api/auth/send-code", "", json{{"email", email}, {"purpose", "login"}}.dump());
  ASSERT_EQ(sent.status, 200) << sent.error << sent.text;
  // Code and sign-in are separate requests and may reach different instances, so the code has to
  // be known through the shared database.
  HttpsReply login = call("POST", "/api/auth/login", "", json{{"email", email}, {"code", code_for(email)}}.dump());
  ASSERT_EQ(login.status, 200) << login.text;
  std::string token = login.body["token"];

  HttpsReply made = call("POST", "/api/reviews/import", token, json{{"file", sample_review_file()}}.dump());
  ASSERT_EQ(made.status, 200) << made.text;
  std::string path = "/api/reviews/" + std::to_string(made.body["id"].get<std::int64_t>());
  ASSERT_EQ(call("PATCH", path, token, json{{"title", "期中讲评（改）"}}.dump()).status, 200);
  // Whichever instance answers, each read sees the edit.
  for (int i = 0; i < 4; ++i) EXPECT_EQ(call("GET", path, token).body["review"]["title"], "期中讲评（改）");

  HttpsReply share = call("POST", path + "/share", token);
  ASSERT_EQ(share.status, 200) << share.text;
  std::string url = share.body["url"];
  // The prefix comes from the --public-url option. An instance's own port in the link would be out
  // of reach for someone outside.
  ASSERT_EQ(url.rfind(base_ + "/share/", 0), 0u) << "the link names the proxy's address: " << url;
  // Cuts off the part after /share/, which the preview then uses without a token: a reader of the
  // link need not be signed in.
  std::string link = url.substr((base_ + "/share/").size());
  HttpsReply preview = call("GET", "/api/share/" + link);
  ASSERT_EQ(preview.status, 200) << preview.text;
  EXPECT_EQ(preview.body["file"]["title"], "期中讲评（改）");
  // The link opens the interface's page, served through the proxy too.
  EXPECT_EQ(call("GET", url).status, 200);

  // A file the service refuses gets the service's own message, not the proxy's page.
  HttpsReply big = call("POST", "/api/reviews/import", token, std::string(34u << 20, ' '));
  // 34 << 20 is 35,651,584 bytes. The status alone could also come from nginx, so the next check
  // wants a JSON error, which an HTML error page would not give.
  EXPECT_EQ(big.status, 413) << big.error << big.text.substr(0, 200);
  EXPECT_FALSE(big.body.value("error", std::string()).empty()) << big.text.substr(0, 200);

  // Both instances served the teacher.
  std::set<std::string> upstreams;
  std::istringstream log(read_text(root_ / "access.log"));
  for (std::string line; std::getline(log, line);) {
    auto sp = line.rfind(' ');
    if (sp != std::string::npos && line.find(" /api/") != std::string::npos) upstreams.insert(line.substr(sp + 1));
  }
  EXPECT_TRUE(upstreams.count("127.0.0.1:" + std::to_string(svc_[0].port))) << read_text(root_ / "access.log");
  EXPECT_TRUE(upstreams.count("127.0.0.1:" + std::to_string(svc_[1].port))) << read_text(root_ / "access.log");
}

}  // namespace
}  // namespace velmora::svc_test
