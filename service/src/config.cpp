/*
 * Builds the service's configuration in layers: built-in defaults, folders found beside the
 * program, environment variables, then command-line flags, each overriding the one before. One
 * table of flags drives both the environment pass and the argument pass, so a setting is parsed by
 * the same code whichever way it arrives. The URLs are trimmed and checked only after both passes,
 * when their final values are known. All of it works on a local `Config`, and the caller's is
 * written only on success.
 */
#include "config.h"

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <vector>

#include <boost/asio/ip/address.hpp>

#include "textfmt.h"

extern char** environ;

namespace velmora {

// Only the argument is normalized here; `add_admins` has already normalized the entries it stored.
// An address put into the list some other way must be normalized too, or it may never match.
bool Config::is_admin_email(const std::string& email) const {
  return std::find(admin_emails.begin(), admin_emails.end(), normalize_email(email)) != admin_emails.end();
}

// Splits at the first '=', so a value may hold more of them: `A=b=c` gives `A` the value `b=c`.
// Entries without '=' are skipped, and `environ` itself may be null once the environment has been
// cleared.
Env process_env() {
  Env env;
  for (char** e = environ; e && *e; ++e) {
    std::string kv = *e;
    auto eq = kv.find('=');
    if (eq != std::string::npos) env[kv.substr(0, eq)] = kv.substr(eq + 1);
  }
  return env;
}

namespace {

// Splits at the last colon, since an IPv6 host has colons of its own: `[::1]:8787` gives host
// `::1` and port 8787. Port 0 passes. `c` changes only once both parts are accepted.
bool parse_listen(const std::string& v, Config* c) {
  auto colon = v.rfind(':');
  if (colon == std::string::npos || colon == 0) return false;
  std::string port = v.substr(colon + 1);
  // Five digits at most keep std::stoi from overflowing; 99999 gets through here and is refused by
  // the range check.
  if (port.empty() || port.size() > 5 || !std::all_of(port.begin(), port.end(), ::isdigit)) return false;
  int p = std::stoi(port);
  if (p > 65535) return false;
  std::string host = v.substr(0, colon);
  if (host.size() > 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);  // [::1]
  c->listen_host = host;
  c->listen_port = p;
  return true;
}

// Appends to the list and never clears it, so repeated flags add up; `parse_config` does the
// clearing through the flag's `reset`. Empty pieces are dropped, so `a, ,b,` adds two entries.
void add_admins(const std::string& list, Config* c) {
  std::size_t start = 0;
  while (start <= list.size()) {
    auto comma = list.find(',', start);
    std::string one = list.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
    // For a piece of blanks only, the search gives npos and this erases the whole string; the next
    // line then gets npos + 1, which is 0, and is harmless on an empty string.
    one.erase(0, one.find_first_not_of(" \t"));
    one.erase(one.find_last_not_of(" \t") + 1);
    if (!one.empty()) c->admin_emails.push_back(normalize_email(one));
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
}

/// The counts of uploads: `--convert-timeout SECONDS` (1–3600), `--ocr-workers N` (1–64),
/// `--convert-workers N` (1–256), `--convert-per-teacher N` (1–64) and `--convert-memory MB` (16–1048576).
bool set_count(const std::string& flag, int min, int max, int scale, int Config::*field, const std::string& value,
               Config* c, std::string* err) {
  // The checks run in this order on purpose: std::stoi is reached only with one to seven digits,
  // so it can neither throw nor overflow. A sign is not a digit, so negative numbers are refused
  // here too.
  if (value.empty() || value.size() > 7 || !std::all_of(value.begin(), value.end(), ::isdigit) ||
      std::stoi(value) < min || std::stoi(value) > max) {
    *err = flag + " must be a number from " + std::to_string(min) + " to " + std::to_string(max);
    return false;
  }
  // The range applies to the number as typed, the scale only to what is stored: a timeout of 60
  // seconds passes 1 to 3600 and is kept as 60000 ms.
  c->*field = std::stoi(value) * scale;
  return true;
}

/// `--code-gap-ms MS` and `--reset-gap-ms MS` (1 ms to one hour): short in tests, a minute by default.
bool set_gap(const std::string& flag, const std::string& value, int* field, std::string* err) {
  // The upper limit has seven digits itself, so the length check below costs no value in range
  // unless it is padded with zeros.
  constexpr int kMax = 3'600'000;
  if (value.empty() || value.size() > 7 || !std::all_of(value.begin(), value.end(), ::isdigit) ||
      std::stoi(value) < 1 || std::stoi(value) > kMax) {
    *err = flag + " must be a number of milliseconds from 1 to " + std::to_string(kMax);
    return false;
  }
  *field = std::stoi(value);
  return true;
}

/// `--client-mails 30/15m` and the other budgets: a count of 1 to 1000000, a slash and a window
/// of 1 ms to 7 days with its unit (ms, s, m, h or d).
bool set_budget(const std::string& flag, const std::string& value, Budget* field, std::string* err) {
  *err = flag + " must be COUNT/WINDOW, such as 30/15m (a count from 1 to 1000000, a window from 1ms to 7d)";
  // The refusal is already in `err`, so each early return below needs only `false`; success has to
  // clear it again.
  auto slash = value.find('/');
  if (slash == std::string::npos) return false;
  std::string count = value.substr(0, slash), window = value.substr(slash + 1);
  // Index of the first character of the unit: 2 for `15m`. Zero means no number and npos no unit.
  // At most nine digits are let through, so even 999999999 days in milliseconds stays within 64
  // bits when multiplied below.
  auto digits_end = window.find_first_not_of("0123456789");
  if (count.empty() || count.size() > 7 || !std::all_of(count.begin(), count.end(), ::isdigit) || digits_end == 0 ||
      digits_end == std::string::npos || digits_end > 9) {
    return false;
  }
  std::string unit = window.substr(digits_end);
  // An unknown unit gives 0, refused below together with the ranges. `30/15m` becomes 30 uses in
  // 15 × 60000 = 900000 ms.
  std::int64_t scale = unit == "ms"  ? 1
                       : unit == "s" ? 1000
                       : unit == "m" ? 60'000
                       : unit == "h" ? 3'600'000
                       : unit == "d" ? 86'400'000
                                     : 0;
  Budget b{std::stoi(count), std::stoll(window.substr(0, digits_end)) * scale};
  // The limit is on the window in milliseconds, whatever its unit: `168h` is exactly 7 days and
  // passes, `169h` does not.
  if (scale == 0 || b.uses < 1 || b.uses > 1'000'000 || b.window_ms < 1 || b.window_ms > 7 * 86'400'000LL) return false;
  *field = b;
  err->clear();
  return true;
}

/// A comma-separated list of proxy addresses, each an IP address.
bool add_proxies(const std::string& list, Config* c, std::string* err) {
  std::size_t start = 0;
  while (start <= list.size()) {
    auto comma = list.find(',', start);
    std::string one = list.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
    one.erase(0, one.find_first_not_of(" \t"));
    one.erase(one.find_last_not_of(" \t") + 1);
    if (!one.empty()) {
      // Stored in canonical form, so different spellings of one address end up as the same string.
      std::string canonical = canonical_ip(one);
      if (canonical.empty()) {
        *err = "--trust-proxy must list IP addresses, got \"" + one + "\"";
        // Entries before the bad one are already in `c`; that does no harm because `parse_config`
        // throws its local copy away on a refusal.
        return false;
      }
      c->trusted_proxies.push_back(canonical);
    }
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  return true;
}

bool set_pool(const std::string& value, Config* c) {
  // Four digits let through up to 9999, and the range check below narrows that to 1000.
  if (value.empty() || value.size() > 4 || !std::all_of(value.begin(), value.end(), ::isdigit)) return false;
  int n = std::stoi(value);
  if (n < 1 || n > 1000) return false;
  c->db_pool = n;
  return true;
}

/// Puts `value` into the configuration; false with the refusal in `*err`, naming `who` (the flag,
/// or for the two that say so, the variable).
using Setter = std::function<bool(const std::string& who, const std::string& value, Config* c, std::string* err)>;

/// One flag: its name, the variable that sets it when the command line does not (or null), and how
/// its value is read. A repeatable flag's first use replaces what the variable gave (`reset`).
struct Flag {
  const char* name;
  const char* env;
  Setter set;
  // Null for flags that hold a single value, where a later use simply overwrites the earlier one.
  void (*reset)(Config*) = nullptr;
  bool env_named_in_refusal = false;  // "VELMORA_LISTEN must be …" rather than "VELMORA_X: --x must be …"
};

// Accepts any text, the empty string included, so `--smtp-url=` on the command line undoes what
// the variable set. An empty variable never gets this far.
Setter text(std::string Config::*field) {
  return [field](const std::string&, const std::string& v, Config* c, std::string*) {
    c->*field = v;
    return true;
  };
}
// Captures by value, because the setter outlives this call inside the static flag table. `scale`
// turns the typed unit into the stored one, as with seconds into milliseconds for
// `--convert-timeout`.
Setter count(int min, int max, int Config::*field, int scale = 1) {
  return [=](const std::string& who, const std::string& v, Config* c, std::string* err) {
    return set_count(who, min, max, scale, field, v, c, err);
  };
}
Setter gap(int Config::*field) {
  return [field](const std::string& who, const std::string& v, Config* c, std::string* err) {
    return set_gap(who, v, &(c->*field), err);
  };
}
Setter budget(Budget Config::*field) {
  return [field](const std::string& who, const std::string& v, Config* c, std::string* err) {
    return set_budget(who, v, &(c->*field), err);
  };
}

// In this order the environment is read, so its first bad variable is the one told.
const std::vector<Flag>& flags() {
  // Built once, on first use, and const from then on, so pointers to its entries stay valid;
  // `parse_config` keeps such pointers in `used`.
  static const std::vector<Flag> kFlags = {
      {"--listen", "VELMORA_LISTEN",
       [](const std::string& who, const std::string& v, Config* c, std::string* err) {
         // `parse_listen` gives no reason of its own, so the message is made here, where `who` is
         // the variable or the flag, whichever supplied the value.
         if (parse_listen(v, c)) return true;
         *err = who + " must be HOST:PORT, got \"" + v + "\"";
         return false;
       },
       nullptr, true},
      {"--data", "VELMORA_DATA", text(&Config::data_dir)},
      {"--database", "VELMORA_DATABASE", text(&Config::database_url)},
      {"--db-pool", "VELMORA_DB_POOL",
       [](const std::string& who, const std::string& v, Config* c, std::string* err) {
         if (set_pool(v, c)) return true;
         *err = who + " must be a number from 1 to 1000";
         return false;
       },
       nullptr, true},
      {"--db-timeout-ms", "VELMORA_DB_TIMEOUT_MS", count(10, 600000, &Config::db_timeout_ms)},
      {"--web-root", "VELMORA_WEB_ROOT", text(&Config::web_root)},
      {"--public-url", "VELMORA_PUBLIC_URL", text(&Config::public_url)},
      {"--smtp-url", "VELMORA_SMTP_URL", text(&Config::smtp_url)},
      {"--smtp-from", "VELMORA_SMTP_FROM", text(&Config::smtp_from)},
      {"--deepseek-url", "VELMORA_DEEPSEEK_URL", text(&Config::deepseek_url)},
      {"--glm-url", "VELMORA_GLM_URL", text(&Config::glm_url)},
      {"--prompts", "VELMORA_PROMPTS", text(&Config::prompts_dir)},
      {"--convert-timeout", "VELMORA_CONVERT_TIMEOUT", count(1, 3600, &Config::convert_timeout_ms, 1000)},
      {"--ocr-workers", "VELMORA_OCR_WORKERS", count(1, 64, &Config::ocr_workers)},
      {"--convert-workers", "VELMORA_CONVERT_WORKERS", count(1, 256, &Config::convert_workers)},
      {"--convert-per-teacher", "VELMORA_CONVERT_PER_TEACHER", count(1, 64, &Config::convert_per_teacher)},
      {"--convert-memory", "VELMORA_CONVERT_MEMORY", count(16, 1 << 20, &Config::convert_memory_mb)},
      {"--code-gap-ms", "VELMORA_CODE_GAP_MS", gap(&Config::code_gap_ms)},
      {"--reset-gap-ms", "VELMORA_RESET_GAP_MS", gap(&Config::reset_gap_ms)},
      {"--client-mails", "VELMORA_CLIENT_MAILS", budget(&Config::client_mails)},
      {"--client-wrong-codes", "VELMORA_CLIENT_WRONG_CODES", budget(&Config::client_wrong_codes)},
      {"--account-wrong-codes", "VELMORA_ACCOUNT_WRONG_CODES", budget(&Config::account_wrong_codes)},
      {"--client-passwords", "VELMORA_CLIENT_PASSWORDS", budget(&Config::client_passwords)},
      {"--client-share-handouts", "VELMORA_CLIENT_SHARE_HANDOUTS", budget(&Config::client_share_handouts)},
      {"--trust-proxy", "VELMORA_TRUST_PROXY",
       [](const std::string&, const std::string& v, Config* c, std::string* err) { return add_proxies(v, c, err); },
       [](Config* c) { c->trusted_proxies.clear(); }},
      {"--admin-email", "VELMORA_ADMIN_EMAIL",
       [](const std::string&, const std::string& v, Config* c, std::string*) {
         add_admins(v, c);
         return true;
       },
       [](Config* c) { c->admin_emails.clear(); }},
      {"--threads", nullptr,
       [](const std::string& who, const std::string& v, Config* c, std::string* err) {
         // The length limit makes 9999 the largest count and keeps std::stoi in range.
         if (v.empty() || v.size() > 4 || !std::all_of(v.begin(), v.end(), ::isdigit) || std::stoi(v) < 1) {
           *err = who + " must be a positive number";
           return false;
         }
         c->threads = std::stoi(v);
         return true;
       }},
  };
  return kFlags;
}

std::string trim_slash(std::string s) {
  while (!s.empty() && s.back() == '/') s.pop_back();
  return s;
}

}  // namespace

// The path is normalized as text only, without following links. A missing folder, or an error
// while looking, both lead to `fallback`.
std::string shipped_folder(const std::filesystem::path& program_dir, std::string_view name, std::string fallback) {
  std::error_code ec;
  std::filesystem::path shipped = (program_dir / VELMORA_SHIPPED_DATA / name).lexically_normal();
  return std::filesystem::is_directory(shipped, ec) ? shipped.string() : fallback;
}

// One file stands for the whole folder: only `question_analysis.md` is looked for, and the other
// prompts and the web root are not examined.
std::string folder_problem(const Config& c) {
  std::error_code ec;
  if (!std::filesystem::is_regular_file(std::filesystem::path(c.prompts_dir) / "question_analysis.md", ec))
    return "提示词目录 " + c.prompts_dir +
           " 里没有 question_analysis.md：请用 --prompts（或 VELMORA_PROMPTS）指向安装的 prompts 目录";
  return {};
}

bool parse_config(const std::vector<std::string>& args, const Env& env, Config* out, std::string* err) {
  // Every refusal below returns before `*out` is assigned, so a caller's configuration is never
  // left half changed.
  Config c;
  {
    std::error_code ec;
    // The link names the running binary itself, whatever the working directory or argv[0]. If it
    // cannot be read, the built-in folders stay.
    std::filesystem::path program = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (!ec) {
      c.web_root = shipped_folder(program.parent_path(), "web", c.web_root);
      c.prompts_dir = shipped_folder(program.parent_path(), "prompts", c.prompts_dir);
    }
  }
  auto getenv = [&](const char* k) -> std::string {
    auto it = env.find(k);
    return it == env.end() ? std::string() : it->second;
  };
  // XDG_DATA_HOME comes first, then HOME with `/.local/share`, then the working directory. With
  // only HOME=/srv/v the data folder is `/srv/v/.local/share/velmora-service`. This is set before
  // the passes below, so VELMORA_DATA or `--data` replaces it whole.
  std::string xdg = getenv("XDG_DATA_HOME");
  if (xdg.empty() && !getenv("HOME").empty()) xdg = getenv("HOME") + "/.local/share";
  c.data_dir = (xdg.empty() ? std::string(".") : xdg) + "/velmora-service";

  for (const Flag& f : flags()) {
    if (!f.env) continue;
    std::string v = getenv(f.env);
    // A variable set to nothing counts as not set and leaves the default alone.
    if (v.empty()) continue;
    if (f.env_named_in_refusal) {
      // These setters write `who` into their own message, so it needs no prefix; the others name
      // the flag and get the variable put in front.
      if (!f.set(f.env, v, &c, err)) return false;
    } else if (!f.set(f.name, v, &c, err)) {
      *err = std::string(f.env) + ": " + *err;
      return false;
    }
  }

  std::vector<const Flag*> used;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    std::string name = a, value;
    bool inline_value = false;
    // Only the first '=' splits, and only in an argument that starts with `--`, so a URL given as
    // the value keeps its own '=' signs.
    if (auto eq = a.find('='); a.rfind("--", 0) == 0 && eq != std::string::npos) {
      name = a.substr(0, eq);
      value = a.substr(eq + 1);
      inline_value = true;
    }
    auto f = std::find_if(flags().begin(), flags().end(), [&](const Flag& k) { return name == k.name; });
    if (f == flags().end()) {
      *err = "unknown argument: " + a;
      return false;
    }
    if (!inline_value) {
      if (i + 1 >= args.size()) {
        *err = name + " needs a value";
        return false;
      }
      // The next argument is taken as it stands, even if it begins with `--`; advancing `i` keeps
      // it from being read as a flag.
      value = args[++i];
    }
    // Only the first use on the command line clears the list. With A from the variable,
    // `--admin-email B --admin-email C` ends with B and C.
    if (f->reset && std::find(used.begin(), used.end(), &*f) == used.end()) f->reset(&c);
    used.push_back(&*f);
    if (!f->set(f->name, value, &c, err)) return false;
  }
  c.public_url = trim_slash(c.public_url);
  c.deepseek_url = trim_slash(c.deepseek_url);
  c.glm_url = trim_slash(c.glm_url);
  if (!c.public_url.empty() && c.public_url.rfind("http://", 0) != 0 && c.public_url.rfind("https://", 0) != 0) {
    *err = "--public-url must start with http:// or https://";
    return false;
  }
  // An empty URL passes, because it selects SQLite.
  if (!c.database_url.empty() && !is_postgres_url(c.database_url)) {
    *err = "--database must be a postgresql:// URL";
    return false;
  }
  *out = std::move(c);
  return true;
}

// Compares the prefix exactly, in lower case; nothing after the scheme is looked at.
bool is_postgres_url(const std::string& v) {
  return v.rfind("postgresql://", 0) == 0 || v.rfind("postgres://", 0) == 0;
}

std::string canonical_ip(const std::string& text) {
  boost::system::error_code ec;
  auto a = boost::asio::ip::make_address(text, ec);
  if (ec) return {};
  if (a.is_v6() && a.to_v6().is_v4_mapped()) {
    return boost::asio::ip::make_address_v4(boost::asio::ip::v4_mapped, a.to_v6()).to_string();
  }
  return a.to_string();
}

std::string redact_url(const std::string& url) {
  auto scheme = url.find("://");
  auto at = url.find('@');
  if (scheme == std::string::npos || at == std::string::npos) return url;
  auto colon = url.find(':', scheme + 3);
  if (colon == std::string::npos || colon > at) return url;
  return url.substr(0, colon) + ":***" + url.substr(at);
}

}  // namespace velmora
