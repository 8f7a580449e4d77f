// What one client address may cost per window (sign-in work, share handouts), counted by the
// store so that every instance spends from one budget.
#pragma once

#include <algorithm>
#include <cstdint>
#include <iostream>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include <boost/asio/ip/address.hpp>

#include "app.h"
#include "routes/guards.h"

namespace velmora {

// Budgets the store found spent, until their windows close: a flood past its budget is then
// refused without a database write per request, which would otherwise queue before real
// sign-ins. The store stays the one count; this only remembers its refusals.
class SpentBudgets {
 public:
  std::optional<std::int64_t> until(const std::string& key, std::int64_t now) {
    std::lock_guard lock(mu_);
    auto it = until_.find(key);
    if (it == until_.end()) return std::nullopt;
    if (it->second > now) return it->second;
    until_.erase(it);
    return std::nullopt;
  }
  void remember(const std::string& key, std::int64_t until, std::int64_t now) {
    std::lock_guard lock(mu_);
    if (until_.size() >= kMaxKeys) std::erase_if(until_, [now](const auto& kv) { return kv.second <= now; });
    if (until_.size() < kMaxKeys) until_[key] = until;
  }

 private:
  static constexpr std::size_t kMaxKeys = 100'000;
  std::mutex mu_;
  std::unordered_map<std::string, std::int64_t> until_;
};

// Uses of the per-client budgets (Config) taken by one request. They are given back when the
// request ends, unless kept: work that was refused, or a right code, costs the client nothing.
class BudgetUses {
 public:
  BudgetUses(AppContext& app, SpentBudgets& spent, std::int64_t now) : app_(app), spent_(spent), now_(now) {}
  BudgetUses(const BudgetUses&) = delete;
  BudgetUses& operator=(const BudgetUses&) = delete;
  ~BudgetUses() {
    if (kept_) return;
    for (const auto& key : taken_) {
      try {
        app_.store.give_back_budget(key, now_);
      } catch (const std::exception& e) {
        std::cerr << "cannot give back a budget use: " << e.what() << "\n";
      }
    }
  }

  /// Takes one use for `key`, or throws 429 "{before}{how long}{after}" with Retry-After.
  void take(const std::string& key, const Budget& budget, const char* before, const char* after) {
    BudgetUse use;
    if (auto until = spent_.until(key, now_)) {
      use.until_ms = *until;
    } else {
      use = app_.store.take_budget(key, budget.uses, budget.window_ms, now_);
      if (!use.taken) spent_.remember(key, use.until_ms, now_);
    }
    if (!use.taken) throw refusal(use.until_ms, now_, before, after);
    taken_.push_back(key);
  }

  /// The 429 for a budget spent until `until_ms`.
  static HttpError refusal(std::int64_t until_ms, std::int64_t now, const char* before, const char* after) {
    std::int64_t wait_s = std::max<std::int64_t>(1, (until_ms - now + 999) / 1000);
    return HttpError(429, before + wait_text(wait_s) + after, wait_s);
  }
  void keep() { kept_ = true; }

  /// Clients of one IPv6 network (a /64, what one line is handed) spend as one client.
  static std::string client_key(const std::string& address) {
    boost::system::error_code ec;
    auto a = boost::asio::ip::make_address(address, ec);
    if (ec || !a.is_v6()) return address;
    auto bytes = a.to_v6().to_bytes();
    std::fill(bytes.begin() + 8, bytes.end(), 0);
    return boost::asio::ip::address_v6(bytes).to_string() + "/64";
  }

 private:
  static std::string wait_text(std::int64_t s) {
    if (s < 60) return std::to_string(s) + " 秒";
    if (s < 3600) return std::to_string((s + 59) / 60) + " 分钟";
    return std::to_string((s + 3599) / 3600) + " 小时";
  }

  AppContext& app_;
  SpentBudgets& spent_;
  std::int64_t now_;
  std::vector<std::string> taken_;
  bool kept_ = false;
};

inline std::string client_of(const AppContext& app, const http::Request& req) {
  return BudgetUses::client_key(client_address(app, req));
}

}  // namespace velmora
