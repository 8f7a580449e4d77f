/*
 * Runs SQL through libpq and turns its failures into exceptions. A connection prepares each
 * distinct SQL text once, executes it with text values and returns a result that owns libpq's
 * memory. Failed statements end in one function, which frees the result and picks the exception
 * from the SQLSTATE. The pool gives its connections a statement deadline and applies the same
 * limit to the wait for a free one.
 */
#include "store/postgres_db.h"

#include <libpq-fe.h>

#include <charconv>
#include <chrono>
#include <cstdlib>

namespace velmora::pg {

// Shortest text that reads back as the same double: 0.1 becomes "0.1", and 1e-9 keeps its value
// where std::to_string would give "0.000000".
Param::Param(double x) {
  char buf[64];
  auto r = std::to_chars(buf, buf + sizeof buf, x);
  v = std::string(buf, r.ptr);
}

// A moved-from result holds null, so the libpq result is cleared once.
Result::~Result() {
  if (r_) PQclear(r_);
}

int Result::rows() const { return PQntuples(r_); }

// libpq gives an empty string for commands that count no rows, which reads as 0 here.
std::int64_t Result::affected() const {
  const char* n = PQcmdTuples(r_);
  return n && *n ? std::strtoll(n, nullptr, 10) : 0;
}

bool Result::null(int row, int col) const { return PQgetisnull(r_, row, col) != 0; }

// NULL comes back as an empty string; call null() first where the two must differ.
std::string Result::text(int row, int col) const {
  return std::string(PQgetvalue(r_, row, col), static_cast<std::size_t>(PQgetlength(r_, row, col)));
}

std::int64_t Result::integer(int row, int col) const {
  return null(row, col) ? 0 : std::strtoll(PQgetvalue(r_, row, col), nullptr, 10);
}

double Result::real(int row, int col) const {
  return null(row, col) ? 0 : std::strtod(PQgetvalue(r_, row, col), nullptr);
}

bool Result::boolean(int row, int col) const { return !null(row, col) && PQgetvalue(r_, row, col)[0] == 't'; }

std::optional<std::int64_t> Result::opt_int(int row, int col) const {
  if (null(row, col)) return std::nullopt;
  return integer(row, col);
}

namespace {

// The reason on one line, as libpq ends its messages with a newline.
std::string one_line(const char* m) {
  std::string s = m ? m : "";
  while (!s.empty() && (s.back() == '\n' || s.back() == ' ')) s.pop_back();
  for (char& ch : s)
    if (ch == '\n') ch = ' ';
  return s;
}

int positive_or_zero(int ms) { return ms > 0 ? ms : 0; }

}  // namespace

Conn::Conn(const std::string& url) {
  c_ = PQconnectdb(url.c_str());
  if (PQstatus(c_) != CONNECTION_OK) {
    // Copied before PQfinish, which frees the message. The destructor does not run when a
    // constructor throws, so the connection is closed here.
    std::string why = one_line(PQerrorMessage(c_));
    PQfinish(c_);
    c_ = nullptr;
    throw Unavailable(why);
  }
  // Notices (e.g. "relation exists, skipping") are not errors; keep them off standard error.
  PQsetNoticeProcessor(
      c_, [](void*, const char*) {}, nullptr);
}

Conn::~Conn() {
  if (c_) PQfinish(c_);
}

bool Conn::broken() const { return bad_ || !c_ || PQstatus(c_) != CONNECTION_OK; }

// Takes ownership of `r`, which may be null when libpq could not produce a result.
void Conn::fail(pg_result* r) {
  std::string state;
  if (r) {
    const char* s = PQresultErrorField(r, PG_DIAG_SQLSTATE);
    if (s) state = s;
  }
  // The connection's message stands in when the result has none; both are copied before the clear.
  std::string why = one_line(r && PQresultErrorMessage(r)[0] ? PQresultErrorMessage(r) : PQerrorMessage(c_));
  if (r) PQclear(r);
  // Class 08 is a connection failure; 57P01-57P03 the server going away.
  if (PQstatus(c_) != CONNECTION_OK || state.rfind("08", 0) == 0 || state.rfind("57P0", 0) == 0) {
    // Keeps broken() true even if libpq still reports the connection as OK.
    bad_ = true;
    throw Unavailable(why);
  }
  // 57014: cancelled at the statement deadline.
  if (state == "57014") throw Busy(why);
  throw Error(state, why);
}

Result Conn::query(const char* sql, const std::vector<Param>& params) {
  auto it = prepared_.find(sql);
  if (it == prepared_.end()) {
    // GCC 12 warns falsely (-Wrestrict) on a literal plus a temporary string, so it is appended instead.
    std::string name = std::string("s").append(std::to_string(prepared_.size()));
    // Names follow the map's size: s0, s1 and so on. A failed prepare adds no entry, so its name
    // is free for the next try.
    pg_result* r = PQprepare(c_, name.c_str(), sql, 0, nullptr);
    if (!r || PQresultStatus(r) != PGRES_COMMAND_OK) fail(r);
    PQclear(r);
    it = prepared_.emplace(sql, name).first;
  }
  // These pointers borrow from `params`, which outlives the call; a null pointer binds NULL.
  std::vector<const char*> values;
  values.reserve(params.size());
  for (const auto& p : params) values.push_back(p.v ? p.v->c_str() : nullptr);
  pg_result* r =
      PQexecPrepared(c_, it->second.c_str(), static_cast<int>(values.size()), values.data(), nullptr, nullptr, 0);
  auto st = r ? PQresultStatus(r) : PGRES_FATAL_ERROR;
  if (st != PGRES_COMMAND_OK && st != PGRES_TUPLES_OK) fail(r);
  return Result(r);
}

void Conn::exec(const char* sql) {
  pg_result* r = PQexec(c_, sql);
  auto st = r ? PQresultStatus(r) : PGRES_FATAL_ERROR;
  if (st != PGRES_COMMAND_OK && st != PGRES_TUPLES_OK) fail(r);
  PQclear(r);
}

// A limit below 1 becomes 1, and a negative deadline becomes 0, meaning none.
Pool::Pool(std::string url, int max_conns, int deadline_ms)
    : ConnPool(max_conns < 1 ? 1 : max_conns,
               [url = std::move(url), deadline_ms = positive_or_zero(deadline_ms)] {
                 auto c = std::make_unique<Conn>(url);
                 // A number of our own, never outside text.
                 if (deadline_ms > 0) c->exec(("SET statement_timeout = " + std::to_string(deadline_ms)).c_str());
                 return c;
               }),
      deadline_ms_(positive_or_zero(deadline_ms)) {
  open_one();
}

Pool::Lease Pool::acquire() {
  if (deadline_ms_ == 0) return ConnPool::acquire();
  auto lease = acquire_for(std::chrono::milliseconds(deadline_ms_));
  if (!lease) throw Busy("no free database connection within " + std::to_string(deadline_ms_) + " ms");
  return std::move(*lease);
}

}  // namespace velmora::pg
