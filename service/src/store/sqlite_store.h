// The SQLite backend of the store: one database file in WAL mode, a small connection pool.
#pragma once

#include <filesystem>
#include <memory>

#include "crypto.h"
#include "store/sqlite_db.h"
#include "store/store.h"

namespace velmora {

class SqliteStore final : public Store {
 public:
  /// Opens (creating and migrating as needed) the database at `path`. `box` seals secrets and
  /// share tokens and must outlive the store. Throws std::runtime_error on failure.
  SqliteStore(const std::filesystem::path& path, const SecretBox& box, int max_connections = 16);

  std::optional<User> user_by_id(std::int64_t id) override;
  std::optional<User> user_by_email(const std::string& email) override;
  std::optional<User> user_by_username(const std::string& username) override;
  User create_or_get_user(const std::string& email, const std::string& role, std::int64_t now_ms,
                          bool* created) override;
  bool set_username(std::int64_t user_id, const std::string& username) override;
  void set_password_hash(std::int64_t user_id, const std::string& hash) override;
  bool set_role(const std::string& email, const std::string& role) override;

  void insert_token(std::int64_t user_id, const std::string& token_hash, std::int64_t now_ms,
                    std::int64_t expires_ms) override;
  std::optional<User> user_by_token(const std::string& token_hash, std::int64_t now_ms) override;
  void revoke_token(const std::string& token_hash) override;
  void revoke_user_tokens(std::int64_t user_id) override;
  void revoke_other_tokens(std::int64_t user_id, const std::string& keep_hash) override;
  std::optional<SessionStamp> session_stamp_now(const std::string& token_hash, std::int64_t now_ms,
                                                std::int64_t review_id) override;
  std::optional<SessionStamp> session_stamp(const std::string& token_hash, std::int64_t now_ms,
                                            std::int64_t review_id) override;

  std::optional<MailSecret> latest_mail_secret(const std::string& kind, const std::string& email) override;
  std::optional<std::int64_t> insert_mail_secret(const std::string& kind, const MailSecret& secret,
                                                 std::int64_t min_gap_ms) override;
  void delete_mail_secret(std::int64_t secret_id) override;
  std::optional<int> reserve_code_attempt(std::int64_t secret_id, int max_tries, std::int64_t now_ms) override;
  bool consume_mail_secret(std::int64_t secret_id) override;

  std::int64_t create_review(std::int64_t owner_id, const NewReview& review, std::int64_t now_ms) override;
  std::optional<ReviewStamp> review_stamp(std::int64_t review_id) override;
  std::optional<ReviewData> load_review(std::int64_t id) override;
  std::vector<ReviewSummary> list_reviews(std::int64_t owner_id, std::int64_t* list_version = nullptr) override;
  std::vector<ReviewSummary> list_reviews_page(std::int64_t owner_id, int limit,
                                               std::optional<ListCursor> after) override;
  std::int64_t review_list_version(std::int64_t owner_id) override;
  bool set_review_title(std::int64_t id, const std::string& title, std::int64_t now_ms) override;
  bool delete_review(std::int64_t id) override;
  bool delete_empty_review(std::int64_t id, const std::string& title) override;
  EditOutcome overwrite_review(std::int64_t id, const NewReview& file, std::int64_t expected_version,
                               std::int64_t now_ms, std::int64_t* version) override;
  bool replace_review_content(std::int64_t id, const NewReview& content, std::int64_t now_ms) override;
  EditOutcome edit_review(std::int64_t review_id, const EditPlan& plan, std::optional<std::int64_t> expected_version,
                          std::int64_t now_ms) override;
  AnalysisWrite set_question_analysis(std::int64_t question_id, const json& analysis, const std::string& analyzed_at,
                                      const std::string& edited_at_seen, std::int64_t now_ms) override;
  bool set_located_span(std::int64_t question_id, std::int64_t start, std::int64_t end, const std::string& passage_seen,
                        std::int64_t now_ms) override;
  bool set_passage_meta(std::int64_t passage_id, const json& meta, std::int64_t now_ms) override;
  bool set_review_extras(std::int64_t review_id, const json& vocab, const json& long_sentences,
                         std::int64_t now_ms) override;

  std::optional<std::string> share_token_of(std::int64_t review_id) override;
  void insert_share(std::int64_t review_id, const std::string& token, const std::string& token_hash,
                    std::int64_t now_ms) override;
  std::optional<SharedReview> review_by_share(const std::string& token_hash) override;
  void revoke_shares(std::int64_t review_id) override;
  std::optional<std::string> share_link_token(std::int64_t review_id, bool with_class, const std::string& fresh,
                                              const std::string& fresh_hash, std::int64_t now_ms) override;

  bool reserve_password_check(const std::string& key, int max_checks, std::int64_t window_ms,
                              std::int64_t now_ms) override;
  void clear_password_checks(const std::string& key) override;
  BudgetUse take_budget(const std::string& key, int max_uses, std::int64_t window_ms, std::int64_t now_ms) override;
  void give_back_budget(const std::string& key, std::int64_t now_ms) override;

  json settings() override;
  void put_settings(const json& members) override;
  void put_secret(const std::string& name, const std::string& value) override;
  std::optional<std::string> secret(const std::string& name) override;

  void insert_usage(const UsageRow& row) override;
  Overview overview(std::int64_t today_start_ms, std::int64_t week_start_ms) override;
  std::vector<UsageRow> usage_since(std::int64_t since_ms) override;
  std::vector<StorageUse> storage_use(int limit) override;

  /// "ok" when the database passes SQLite's integrity check.
  std::string integrity_check();

 private:
  void migrate();
  void swap_content(sql::Conn& c, std::int64_t review_id, const NewReview& content);
  void insert_content(sql::Conn& c, std::int64_t review_id, const NewReview& content);
  /// One write of a group commit: `body(c, keep)` sets `keep` to keep what it wrote.
  template <class T, class F>
  T write(F&& body) {
    std::optional<T> out;
    group_.run([&](sql::Conn& conn) {
      bool keep = false;
      out.emplace(body(&conn, keep));
      return keep;
    });
    return std::move(*out);
  }

  const SecretBox& box_;
  sql::Pool pool_;
  // Read-only connections that never wait on a lock, for the I/O threads.
  sql::Pool quick_;
  sql::GroupCommit group_{pool_};
};

}  // namespace velmora
