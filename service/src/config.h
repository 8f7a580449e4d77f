// The service's configuration: command-line flags with environment fallbacks.
#pragma once

#include <cstddef>
#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace velmora {

/// A budget of one client's work: at most `uses` in each window of `window_ms`.
struct Budget {
  int uses = 0;
  std::int64_t window_ms = 0;
  bool operator==(const Budget&) const = default;
};

struct Config {
  std::string listen_host = "127.0.0.1";
  int listen_port = 8787;
  std::string data_dir;      // SQLite file, outbox, secret key
  std::string database_url;  // postgresql://…; empty: SQLite in data_dir
  int db_pool = 16;          // PostgreSQL connections per instance
  /// Longest a PostgreSQL statement, or the wait for a free connection, may take before the
  /// request is answered 503.
  int db_timeout_ms = 5000;
  std::string web_root = "dist";  // or the one installed beside the program (see shipped_folder)
  std::string public_url;         // empty: http://{host}:{bound port}
  std::string smtp_url;           // empty: mails go to the outbox
  std::string smtp_from;
  std::vector<std::string> admin_emails;  // lower-cased
  std::string deepseek_url = "https://api.deepseek.com";
  std::string glm_url = "https://open.bigmodel.cn/api/paas/v4";
  std::string prompts_dir = VELMORA_PROMPTS_DIR;  // likewise
  int threads = 128;                              // workers for handlers that wait on an AI provider or the mail server
  int store_threads = 8;                          // workers for every other handler
  int io_threads = 2;                             // sockets only
  int idle_timeout_ms = 5000;                     // a kept-alive connection waits this long for its next request
  int header_timeout_ms = 10000;                  // a request's headers must arrive within this from its first byte
  int body_grace_ms = 10000;                      // how far a body may fall behind `min_body_rate` before it is cut
  std::size_t min_body_rate = 64u << 10;          // bytes per second, for request bodies and for answers
  int accept_backoff_ms = 50;                     // with no file descriptor left, accepting pauses this long
  int sign_in_threads = 4;                        // workers for the requests that mail a sign-in code or reset link
  int max_connections_per_client = 1024;
  std::size_t max_body_bytes = 32u << 20;     // uploaded files and imported reviews
  std::size_t max_json_bytes = 4u << 20;      // JSON bodies (a whole paper's text fits many times)
  std::size_t max_account_bytes = 16u << 10;  // bodies of sign-in and account requests
  int convert_timeout_ms = 60'000;            // one uploaded file's conversion
  int ocr_workers = 2;                        // OCR engines at once; more uploads get 503
  int convert_workers = 8;                    // conversions at once in all; more get 503
  int convert_per_teacher = 2;                // conversions at once of one teacher
  int convert_memory_mb = 1536;               // what the conversions running at once may be expected to take
  int mail_retry_first_ms = 1000;             // first wait after a failed send; doubles
  int mail_retry_max_ms = 5 * 60 * 1000;      // longest wait between tries
  int code_gap_ms = 60'000;                   // least time between two sign-in codes to one address
  int reset_gap_ms = 60'000;                  // least time between two reset links to one address
  // What one client address (or one account) may cost in sign-in work, so that guessing and
  // mail floods are bounded per source and not only per code or per address asked for.
  Budget client_mails{30, 15 * 60'000LL};            // sign-in codes and reset links asked for
  Budget client_wrong_codes{30, 15 * 60'000LL};      // wrong sign-in codes
  Budget account_wrong_codes{20, 24 * 3'600'000LL};  // wrong sign-in codes for one address, from anywhere
  Budget client_passwords{20, 15 * 60'000LL};        // password checks; a right password is given back
  // Anyone holding a share link may lay out its handout, on the workers AI calls and uploads use.
  Budget client_share_handouts{30, 10 * 60'000LL};  // handouts and previews of shared reviews
  /// Peers (reverse proxies) whose X-Forwarded-For names the client; nobody else's is believed.
  std::vector<std::string> trusted_proxies;

  bool is_admin_email(const std::string& email) const;
};

/// Environment as a map, so tests can pass their own.
using Env = std::map<std::string, std::string>;
Env process_env();

/// Parses flags (argv without the program name) over the environment's fallbacks.
/// Returns false and sets `err` to one line naming the bad flag.
bool parse_config(const std::vector<std::string>& args, const Env& env, Config* out, std::string* err);

/// A folder the packages install beside the program (`PREFIX/share/velmora-service/NAME` for
/// `PREFIX/bin/velmora-service`), or `fallback` (the build's own) when there is none.
std::string shipped_folder(const std::filesystem::path& program_dir, std::string_view name, std::string fallback);

/// Why the service cannot start on these folders, or "" when it can: a prompts folder without the
/// prompts fails every AI request later, so it is refused at once.
std::string folder_problem(const Config& c);

bool is_postgres_url(const std::string& v);
/// An IP address in its one written form (an IPv4 address mapped into IPv6 as IPv4); "" when
/// `text` is not one.
std::string canonical_ip(const std::string& text);
/// The address without its password, for error lines.
std::string redact_url(const std::string& url);

}  // namespace velmora
