#include "config.h"

#include <algorithm>
#include <cstdlib>

#include <boost/asio/ip/address.hpp>

#include "textfmt.h"

extern char** environ;

namespace velmora {

bool Config::is_admin_email(const std::string& email) const {
  return std::find(admin_emails.begin(), admin_emails.end(), normalize_email(email)) != admin_emails.end();
}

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

bool parse_listen(const std::string& v, Config* c) {
  auto colon = v.rfind(':');
  if (colon == std::string::npos || colon == 0) return false;
  std::string port = v.substr(colon + 1);
  if (port.empty() || port.size() > 5 || !std::all_of(port.begin(), port.end(), ::isdigit)) return false;
  int p = std::stoi(port);
  if (p > 65535) return false;
  std::string host = v.substr(0, colon);
  if (host.size() > 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);  // [::1]
  c->listen_host = host;
  c->listen_port = p;
  return true;
}

void add_admins(const std::string& list, Config* c) {
  std::size_t start = 0;
  while (start <= list.size()) {
    auto comma = list.find(',', start);
    std::string one = list.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
    one.erase(0, one.find_first_not_of(" \t"));
    one.erase(one.find_last_not_of(" \t") + 1);
    if (!one.empty()) c->admin_emails.push_back(normalize_email(one));
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
}

/// The counts of uploads: `--convert-timeout SECONDS` (1–3600), `--ocr-workers N` (1–64),
/// `--convert-workers N` (1–256), `--convert-per-teacher N` (1–64) and `--convert-memory MB` (16–1048576).
struct CountFlag {
  const char* name;
  const char* env;
  int min, max;
  int Config::*field;
  int scale;
};
constexpr CountFlag kCounts[] = {
    {"--convert-timeout", "VELMORA_CONVERT_TIMEOUT", 1, 3600, &Config::convert_timeout_ms, 1000},
    {"--ocr-workers", "VELMORA_OCR_WORKERS", 1, 64, &Config::ocr_workers, 1},
    {"--convert-workers", "VELMORA_CONVERT_WORKERS", 1, 256, &Config::convert_workers, 1},
    {"--convert-per-teacher", "VELMORA_CONVERT_PER_TEACHER", 1, 64, &Config::convert_per_teacher, 1},
    {"--convert-memory", "VELMORA_CONVERT_MEMORY", 16, 1 << 20, &Config::convert_memory_mb, 1},
};

const CountFlag* count_flag(const std::string& name) {
  for (const auto& f : kCounts) {
    if (name == f.name) return &f;
  }
  return nullptr;
}

bool set_count(const CountFlag& f, const std::string& value, Config* c, std::string* err) {
  if (value.empty() || value.size() > 7 || !std::all_of(value.begin(), value.end(), ::isdigit) ||
      std::stoi(value) < f.min || std::stoi(value) > f.max) {
    *err = std::string(f.name) + " must be a number from " + std::to_string(f.min) + " to " + std::to_string(f.max);
    return false;
  }
  c->*f.field = std::stoi(value) * f.scale;
  return true;
}

/// `--code-gap-ms MS` and `--reset-gap-ms MS` (1 ms to one hour): short in tests, a minute by default.
bool set_gap(const std::string& name, const std::string& value, Config* c, std::string* err) {
  constexpr int kMax = 3'600'000;
  if (value.empty() || value.size() > 7 || !std::all_of(value.begin(), value.end(), ::isdigit) ||
      std::stoi(value) < 1 || std::stoi(value) > kMax) {
    *err = name + " must be a number of milliseconds from 1 to " + std::to_string(kMax);
    return false;
  }
  (name == "--code-gap-ms" ? c->code_gap_ms : c->reset_gap_ms) = std::stoi(value);
  return true;
}

/// `--client-mails 30/15m` and the other budgets: a count of 1 to 1000000, a slash and a window
/// of 1 ms to 7 days with its unit (ms, s, m, h or d).
bool set_budget(const std::string& name, const std::string& value, Config* c, std::string* err) {
  *err = name + " must be COUNT/WINDOW, such as 30/15m (a count from 1 to 1000000, a window from 1ms to 7d)";
  auto slash = value.find('/');
  if (slash == std::string::npos) return false;
  std::string count = value.substr(0, slash), window = value.substr(slash + 1);
  auto digits_end = window.find_first_not_of("0123456789");
  if (count.empty() || count.size() > 7 || !std::all_of(count.begin(), count.end(), ::isdigit) || digits_end == 0 ||
      digits_end == std::string::npos || digits_end > 9) {
    return false;
  }
  std::string unit = window.substr(digits_end);
  std::int64_t scale = unit == "ms" ? 1 : unit == "s" ? 1000 : unit == "m" ? 60'000 : unit == "h" ? 3'600'000
                     : unit == "d" ? 86'400'000 : 0;
  Budget b{std::stoi(count), std::stoll(window.substr(0, digits_end)) * scale};
  if (scale == 0 || b.uses < 1 || b.uses > 1'000'000 || b.window_ms < 1 || b.window_ms > 7 * 86'400'000LL) return false;
  (name == "--client-mails"         ? c->client_mails
   : name == "--client-wrong-codes" ? c->client_wrong_codes
   : name == "--account-wrong-codes" ? c->account_wrong_codes
                                     : c->client_passwords) = b;
  err->clear();
  return true;
}
constexpr std::pair<const char*, const char*> kBudgetFlags[] = {
    {"VELMORA_CLIENT_MAILS", "--client-mails"},
    {"VELMORA_CLIENT_WRONG_CODES", "--client-wrong-codes"},
    {"VELMORA_ACCOUNT_WRONG_CODES", "--account-wrong-codes"},
    {"VELMORA_CLIENT_PASSWORDS", "--client-passwords"},
};

/// A comma-separated list of proxy addresses, each an IP address.
bool add_proxies(const std::string& list, Config* c, std::string* err) {
  std::size_t start = 0;
  while (start <= list.size()) {
    auto comma = list.find(',', start);
    std::string one = list.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
    one.erase(0, one.find_first_not_of(" \t"));
    one.erase(one.find_last_not_of(" \t") + 1);
    if (!one.empty()) {
      std::string canonical = canonical_ip(one);
      if (canonical.empty()) {
        *err = "--trust-proxy must list IP addresses, got \"" + one + "\"";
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
  if (value.empty() || value.size() > 4 || !std::all_of(value.begin(), value.end(), ::isdigit)) return false;
  int n = std::stoi(value);
  if (n < 1 || n > 1000) return false;
  c->db_pool = n;
  return true;
}

std::string trim_slash(std::string s) {
  while (!s.empty() && s.back() == '/') s.pop_back();
  return s;
}

}  // namespace

std::string shipped_folder(const std::filesystem::path& program_dir, std::string_view name, std::string fallback) {
  std::error_code ec;
  std::filesystem::path shipped = (program_dir / VELMORA_SHIPPED_DATA / name).lexically_normal();
  return std::filesystem::is_directory(shipped, ec) ? shipped.string() : fallback;
}

std::string folder_problem(const Config& c) {
  std::error_code ec;
  if (!std::filesystem::is_regular_file(std::filesystem::path(c.prompts_dir) / "question_analysis.md", ec))
    return "提示词目录 " + c.prompts_dir + " 里没有 question_analysis.md：请用 --prompts（或 VELMORA_PROMPTS）指向安装的 prompts 目录";
  return {};
}

bool parse_config(const std::vector<std::string>& args, const Env& env, Config* out, std::string* err) {
  Config c;
  {
    std::error_code ec;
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
  std::string xdg = getenv("XDG_DATA_HOME");
  if (xdg.empty() && !getenv("HOME").empty()) xdg = getenv("HOME") + "/.local/share";
  c.data_dir = (xdg.empty() ? std::string(".") : xdg) + "/velmora-service";

  std::string listen = getenv("VELMORA_LISTEN");
  if (!listen.empty() && !parse_listen(listen, &c)) {
    *err = "VELMORA_LISTEN must be HOST:PORT, got \"" + listen + "\"";
    return false;
  }
  if (auto v = getenv("VELMORA_DATA"); !v.empty()) c.data_dir = v;
  if (auto v = getenv("VELMORA_DATABASE"); !v.empty()) c.database_url = v;
  if (auto v = getenv("VELMORA_DB_POOL"); !v.empty() && !set_pool(v, &c)) {
    *err = "VELMORA_DB_POOL must be a number from 1 to 1000";
    return false;
  }
  if (auto v = getenv("VELMORA_WEB_ROOT"); !v.empty()) c.web_root = v;
  if (auto v = getenv("VELMORA_PUBLIC_URL"); !v.empty()) c.public_url = v;
  if (auto v = getenv("VELMORA_SMTP_URL"); !v.empty()) c.smtp_url = v;
  if (auto v = getenv("VELMORA_SMTP_FROM"); !v.empty()) c.smtp_from = v;
  if (auto v = getenv("VELMORA_DEEPSEEK_URL"); !v.empty()) c.deepseek_url = v;
  if (auto v = getenv("VELMORA_GLM_URL"); !v.empty()) c.glm_url = v;
  if (auto v = getenv("VELMORA_PROMPTS"); !v.empty()) c.prompts_dir = v;
  for (const auto& f : kCounts) {
    if (auto v = getenv(f.env); !v.empty() && !set_count(f, v, &c, err)) {
      *err = std::string(f.env) + ": " + *err;
      return false;
    }
  }
  for (auto [var, flag] : {std::pair{"VELMORA_CODE_GAP_MS", "--code-gap-ms"}, {"VELMORA_RESET_GAP_MS", "--reset-gap-ms"}}) {
    if (auto v = getenv(var); !v.empty() && !set_gap(flag, v, &c, err)) {
      *err = std::string(var) + ": " + *err;
      return false;
    }
  }
  for (auto [var, flag] : kBudgetFlags) {
    if (auto v = getenv(var); !v.empty() && !set_budget(flag, v, &c, err)) {
      *err = std::string(var) + ": " + *err;
      return false;
    }
  }
  if (auto v = getenv("VELMORA_TRUST_PROXY"); !v.empty() && !add_proxies(v, &c, err)) {
    *err = "VELMORA_TRUST_PROXY: " + *err;
    return false;
  }
  std::vector<std::string> flag_admins;
  bool admins_from_flags = false;
  bool proxies_from_flags = false;

  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    std::string name = a, value;
    bool inline_value = false;
    if (auto eq = a.find('='); a.rfind("--", 0) == 0 && eq != std::string::npos) {
      name = a.substr(0, eq);
      value = a.substr(eq + 1);
      inline_value = true;
    }
    static const char* known[] = {"--listen", "--data", "--web-root", "--public-url", "--smtp-url", "--smtp-from",
                                  "--admin-email", "--deepseek-url", "--glm-url", "--prompts", "--threads",
                                  "--convert-timeout", "--ocr-workers", "--convert-workers", "--convert-per-teacher",
                                  "--convert-memory", "--code-gap-ms", "--reset-gap-ms",
                                  "--database", "--db-pool", "--client-mails", "--client-wrong-codes",
                                  "--account-wrong-codes", "--client-passwords", "--trust-proxy"};
    if (std::find_if(std::begin(known), std::end(known), [&](const char* k) { return name == k; }) == std::end(known)) {
      *err = "unknown argument: " + a;
      return false;
    }
    if (!inline_value) {
      if (i + 1 >= args.size()) {
        *err = name + " needs a value";
        return false;
      }
      value = args[++i];
    }
    if (name == "--listen") {
      if (!parse_listen(value, &c)) {
        *err = "--listen must be HOST:PORT, got \"" + value + "\"";
        return false;
      }
    } else if (name == "--data") c.data_dir = value;
    else if (name == "--database") c.database_url = value;
    else if (name == "--db-pool") {
      if (!set_pool(value, &c)) {
        *err = "--db-pool must be a number from 1 to 1000";
        return false;
      }
    } else if (name == "--web-root") c.web_root = value;
    else if (name == "--public-url") c.public_url = value;
    else if (name == "--smtp-url") c.smtp_url = value;
    else if (name == "--smtp-from") c.smtp_from = value;
    else if (name == "--admin-email") {
      admins_from_flags = true;
      Config tmp;
      add_admins(value, &tmp);
      flag_admins.insert(flag_admins.end(), tmp.admin_emails.begin(), tmp.admin_emails.end());
    } else if (name == "--deepseek-url") c.deepseek_url = value;
    else if (name == "--glm-url") c.glm_url = value;
    else if (name == "--prompts") c.prompts_dir = value;
    else if (name == "--threads") {
      if (value.empty() || value.size() > 4 || !std::all_of(value.begin(), value.end(), ::isdigit) ||
          std::stoi(value) < 1) {
        *err = "--threads must be a positive number";
        return false;
      }
      c.threads = std::stoi(value);
    } else if (const CountFlag* f = count_flag(name)) {
      if (!set_count(*f, value, &c, err)) return false;
    } else if (name == "--code-gap-ms" || name == "--reset-gap-ms") {
      if (!set_gap(name, value, &c, err)) return false;
    } else if (name == "--trust-proxy") {
      if (!proxies_from_flags) c.trusted_proxies.clear();
      proxies_from_flags = true;
      if (!add_proxies(value, &c, err)) return false;
    } else if (!set_budget(name, value, &c, err)) {
      return false;
    }
  }
  if (admins_from_flags) c.admin_emails = flag_admins;
  else add_admins(getenv("VELMORA_ADMIN_EMAIL"), &c);
  c.public_url = trim_slash(c.public_url);
  c.deepseek_url = trim_slash(c.deepseek_url);
  c.glm_url = trim_slash(c.glm_url);
  if (!c.public_url.empty() && c.public_url.rfind("http://", 0) != 0 && c.public_url.rfind("https://", 0) != 0) {
    *err = "--public-url must start with http:// or https://";
    return false;
  }
  if (!c.database_url.empty() && !is_postgres_url(c.database_url)) {
    *err = "--database must be a postgresql:// URL";
    return false;
  }
  *out = std::move(c);
  return true;
}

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
