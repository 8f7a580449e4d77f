// A thin layer over libpq: pooled connections, statements prepared once per connection with
// bound values, and transactions. Values travel as text, which every column type here accepts.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <unordered_map>
#include <vector>

#include "store/db_shared.h"

struct pg_conn;
struct pg_result;

namespace velmora::pg {

/// The database cannot be reached or the connection broke: the request may be tried again.
class Unavailable : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

/// The server took longer than the deadline (a statement cancelled, no free connection in time);
/// the connection is still good and the transaction is rolled back.
class Busy : public Unavailable {
 public:
  using Unavailable::Unavailable;
};

/// The server refused a statement; `sqlstate` tells why (23505: a unique key is taken).
class Error : public std::runtime_error {
 public:
  Error(std::string sqlstate, const std::string& what) : std::runtime_error(what), sqlstate(std::move(sqlstate)) {}
  std::string sqlstate;
};

/// One bound value; nullopt is NULL.
struct Param {
  std::optional<std::string> v;
  Param(std::nullptr_t) {}
  Param(std::int64_t x) : v(std::to_string(x)) {}
  Param(int x) : v(std::to_string(x)) {}
  Param(double x);
  Param(bool x) : v(x ? "t" : "f") {}
  Param(const std::string& s) : v(s) {}
  Param(const char* s) : v(std::string(s)) {}
  Param(std::optional<std::int64_t> x) {
    if (x) v = std::to_string(*x);
  }
  Param(std::optional<std::string> s) : v(std::move(s)) {}
};

class Row;

class Result {
 public:
  explicit Result(pg_result* r) : r_(r) {}
  Result(Result&& o) noexcept : r_(o.r_) { o.r_ = nullptr; }
  Result(const Result&) = delete;
  ~Result();

  int rows() const;
  /// Rows written by an INSERT, UPDATE or DELETE.
  std::int64_t affected() const;
  bool null(int row, int col) const;
  std::string text(int row, int col) const;
  std::int64_t integer(int row, int col) const;
  double real(int row, int col) const;
  bool boolean(int row, int col) const;
  std::optional<std::int64_t> opt_int(int row, int col) const;
  /// Row `i`, read by column as the store's row mapping reads it.
  Row row(int i) const;

 private:
  pg_result* r_;
};

class Row {
 public:
  Row(const Result& r, int row) : r_(r), row_(row) {}
  std::int64_t integer(int col) const { return r_.integer(row_, col); }
  double real(int col) const { return r_.real(row_, col); }
  std::string text(int col) const { return r_.text(row_, col); }
  bool null(int col) const { return r_.null(row_, col); }
  bool boolean(int col) const { return r_.boolean(row_, col); }
  std::optional<std::int64_t> opt_int(int col) const { return r_.opt_int(row_, col); }

 private:
  const Result& r_;
  int row_;
};

inline Row Result::row(int i) const { return Row(*this, i); }

class Conn {
 public:
  /// Connects; throws Unavailable with libpq's reason.
  explicit Conn(const std::string& url);
  ~Conn();
  Conn(const Conn&) = delete;

  /// Runs `sql` as a statement prepared once per connection.
  Result query(const char* sql, const std::vector<Param>& params = {});
  /// Runs fixed SQL without values (schema, transaction control).
  void exec(const char* sql);
  bool broken() const;
  pg_conn* raw() const { return c_; }

 private:
  [[noreturn]] void fail(pg_result* r);

  pg_conn* c_ = nullptr;
  bool bad_ = false;
  std::unordered_map<std::string, std::string> prepared_;  // SQL → statement name
};

/// BEGIN … COMMIT; rolls back unless committed.
class Tx : public Transaction<Conn> {
 public:
  explicit Tx(Conn& c, const char* begin = "BEGIN") : Transaction(c, begin) {}
};

class Pool : public ConnPool<Conn> {
 public:
  /// Opens one connection at once, so a wrong address or password shows at start-up. With
  /// `deadline_ms` > 0, every statement on its connections and every wait for a free one is cut
  /// at that many milliseconds and throws Busy.
  Pool(std::string url, int max_conns, int deadline_ms = 0);

  Lease acquire();

 private:
  int deadline_ms_;
};

}  // namespace velmora::pg
