// A teacher's reviews: list, create, read, rename, delete, export, handouts, import and share links.
#include <memory>
#include <mutex>
#include <utility>

#include "answer_cache.h"
#include "app.h"
#include "crypto.h"
#include "handout/docx_writer.h"
#include "handout/model.h"
#include "handout/pdf_writer.h"
#include "ink.h"
#include "review_doc.h"
#include "routes/client_budgets.h"
#include "routes/guards.h"
#include "routes/route_table.h"
#include "routes/routes.h"
#include "textfmt.h"

namespace velmora {
namespace {

std::string default_title(const std::string& kind, std::int64_t now_ms) {
  // "MM-DD HH:MM" tells the teacher which lesson it was made for.
  std::string stamp = format_local_time(now_ms).substr(5, 11);
  return (kind == "single" ? "单题讲评 " : "未命名讲评 ") + stamp;
}

bool stamp_digits(const std::string& s, std::size_t from) {
  // "MM-DD HH:MM"
  static const char shape[] = "dd-dd dd:dd";
  if (s.size() != from + sizeof shape - 1) return false;
  for (std::size_t i = 0; i + 1 < sizeof shape; ++i) {
    char c = s[from + i];
    if (shape[i] == 'd' ? (c < '0' || c > '9') : c != shape[i]) return false;
  }
  return true;
}

// A review no one has touched since "新建讲评" made it: no passage, no question and the title it
// was given. Import panels closed without importing left rows like these.
bool empty_draft(const std::string& kind, const std::string& title, int passages, int questions) {
  if (passages != 0 || questions != 0) return false;
  if (title == kUntitledReview) return true;
  const std::string given = kind == "single" ? "单题讲评 " : "未命名讲评 ";
  return title.rfind(given, 0) == 0 && stamp_digits(title, given.size());
}

// An ASCII fallback name plus the real title in RFC 5987 form.
std::string content_disposition(const Review& r) {
  return "attachment; filename=\"review-" + std::to_string(r.id) + ".json\"; filename*=UTF-8''" +
         percent_encode(handout::file_title(single_line_text(r.title)) + ".json");
}

// The review file a body carries in "file".
NewReview file_member(const json& body) {
  auto file = body.find("file");
  if (file == body.end() || file->is_null()) throw HttpError(400, "缺少字段 file");
  NewReview r;
  std::string err;
  int status = 400;
  if (!parse_review_file(*file, &r, &err, &status)) throw HttpError(status, err);
  return r;
}

// A page of the list is asked for with `limit` and goes on from the `after` its previous page
// answered ("updated_ms.id" of its last row); the cursor is opaque to the interface.
constexpr int kMaxPageSize = 200;

int page_limit(const http::Request& req) {
  auto n = parse_id(req.get_param_value("limit"));
  if (!n || *n < 1 || *n > kMaxPageSize) throw HttpError(400, "每页条数须为 1 到 200 之间的整数");
  return static_cast<int>(*n);
}

std::optional<ListCursor> page_after(const http::Request& req) {
  if (!req.has_param("after")) return std::nullopt;
  std::string v = req.get_param_value("after");
  auto dot = v.find('.');
  auto when = dot == std::string::npos ? std::nullopt : parse_id(std::string_view(v).substr(0, dot));
  auto id = dot == std::string::npos ? std::nullopt : parse_id(std::string_view(v).substr(dot + 1));
  if (!when || !id) throw HttpError(400, "翻页位置无效，请从第一页重新加载讲评列表");
  return ListCursor{*when, *id};
}

// A query member that switches a part of the handout: absent is on, "1" on, "0" off.
bool switch_param(const http::Request& req, const char* name) {
  if (!req.has_param(name)) return true;
  std::string v = req.get_param_value(name);
  if (v != "0" && v != "1") throw HttpError(400, std::string(name) + " 只能是 0 或 1");
  return v == "1";
}

// The handout of `d` as the query asks for it: a teacher's own review, or one a share link holds,
// which carries the same answers, commentary, results and notes as the shared file. `fallback`
// begins the plain ASCII file name; a link holder is not told the review's id.
void send_handout(const http::Request& req, http::Response& res, ReviewData d, const std::string& fallback) {
  std::string format = req.has_param("format") ? req.get_param_value("format") : "docx";
  if (format != "docx" && format != "pdf" && format != "png") throw HttpError(400, "format 只能是 docx、pdf 或 png");
  std::string copy = req.has_param("copy") ? req.get_param_value("copy") : "student";
  if (copy != "student" && copy != "teacher") throw HttpError(400, "copy 只能是 student 或 teacher");
  handout::Options opt;
  opt.copy = copy == "teacher" ? handout::Copy::teacher : handout::Copy::student;
  opt.vocab = switch_param(req, "vocab");
  opt.sentences = switch_param(req, "sentences");
  opt.stats = switch_param(req, "stats");
  opt.notes = switch_param(req, "notes");
  if (d.questions.empty()) throw HttpError(422, "这份讲评还没有题目，无法生成讲义，请先导入试卷");
  handout::Document doc = handout::build(d, opt);
  // "png": the first page of the PDF, the dialog's preview; shown, not saved.
  if (format == "png") return res.set_content(handout::first_page_png(doc, 1.0), "image/png");
  std::string bytes = format == "pdf" ? handout::write_pdf(doc) : handout::write_docx(doc);
  std::string name = handout::file_name(d.review.title, opt.copy, format);
  res.set_header("Content-Disposition", "attachment; filename=\"" + fallback + "-" + copy + "." + format +
                                            "\"; filename*=UTF-8''" + percent_encode(name));
  res.set_content(std::move(bytes), format == "pdf"
                                        ? "application/pdf"
                                        : "application/vnd.openxmlformats-officedocument.wordprocessingml.document");
}

// The review a share link holds now, without the class's results and the teacher's notes unless
// the link was made with them (`*with_class` says which): the preview, the colleague's import and
// the printed copy all come from here. A token of the wrong form, revoked or of a deleted review
// is one refusal.
ReviewData shared_review(AppContext& app, const http::Request& req, bool* with_class = nullptr) {
  std::string token = req.matches[1].str();
  auto bad = [] { return HttpError(404, "分享链接无效或已失效"); };
  if (token.size() != 43 ||
      token.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_") !=
          std::string::npos) {
    throw bad();
  }
  auto shared = app.store.review_by_share(sha256_hex(token));
  if (!shared) throw bad();
  auto d = app.store.load_review(shared->review_id);
  if (!d) throw bad();
  if (!shared->with_class) withhold_class_members(*d);
  if (with_class) *with_class = shared->with_class;
  return std::move(*d);
}

// Answers of GET "/api/reviews/{id}" by review id. Building one means parsing and writing every
// analysis of the review; a teacher lecturing from it reads it far more often than it changes. An
// entry is served only for the same review life (id and incarnation), the same owner and the same
// version, all read in the same statement as the content it was built from; a deleted review's
// entry is dropped.
// Only a later version of the same review life supersedes; a new life always replaces.
struct OlderReview {
  bool operator()(const ReviewStamp& kept, const ReviewStamp& incoming) const {
    return kept.incarnation == incoming.incarnation && kept.version > incoming.version;
  }
};
using DocumentCache = AnswerCache<ReviewStamp, OlderReview>;

// Answers of a page of the list, kept by the page asked for (owner, size, position) and the
// owner's list version; the key is a hash of the page, the stamp the page itself, so two pages
// that share a key never answer for each other.
struct PageStamp {
  std::int64_t owner_id = 0;
  int limit = 0;
  std::optional<ListCursor> after;
  std::int64_t list_version = 0;
  bool same_page(const PageStamp& o) const {
    return owner_id == o.owner_id && limit == o.limit && after.has_value() == o.after.has_value() &&
           (!after || (after->updated_ms == o.after->updated_ms && after->id == o.after->id));
  }
  bool operator==(const PageStamp& o) const { return same_page(o) && list_version == o.list_version; }
};
struct OlderPage {
  bool operator()(const PageStamp& kept, const PageStamp& incoming) const {
    return kept.same_page(incoming) && kept.list_version > incoming.list_version;
  }
};
using PageCache = AnswerCache<PageStamp, OlderPage>;

std::int64_t page_key(const PageStamp& p) {
  std::uint64_t h = static_cast<std::uint64_t>(p.owner_id) * 0x9E3779B97F4A7C15u;
  h ^= static_cast<std::uint64_t>(p.limit) + 0x632BE59BD9B4E019u + (h << 6) + (h >> 2);
  if (p.after) {
    h ^= static_cast<std::uint64_t>(p.after->updated_ms) + 0x8CB92BA72F3D8DD7u + (h << 6) + (h >> 2);
    h ^= static_cast<std::uint64_t>(p.after->id) + 0x9E3779B97F4A7C15u + (h << 6) + (h >> 2);
  }
  return static_cast<std::int64_t>(h);
}

// A teacher's own reviews, with the kept answers of the list and of each review.
struct Reviews {
  explicit Reviews(AppContext& a) : app(a) {}

  AppContext& app;
  // Owner ids are never reused, so an owner's list version names one list for good.
  ListCache lists{2048, 64u << 20};
  PageCache pages{4096, 32u << 20};
  DocumentCache cache{512, 64u << 20};
  ReviewDocuments documents{512, 128u << 20};

  // The common case, answered on the I/O thread: the kept list or page, the list version read
  // with the token.
  bool list_now(const http::Request& req, http::Response& res) {
    auto session = session_stamp_now(app, req, 0);
    if (!session) return false;
    std::shared_ptr<const BuiltAnswer> body;
    if (req.has_param("limit")) {
      // A page asked for wrongly is told on the ordinary path.
      PageStamp page{session->user_id, page_limit(req), page_after(req), session->list_version};
      body = pages.get(page_key(page), page);
    } else {
      body = lists.get(session->user_id, session->list_version);
    }
    return body && send_built_now(req, res, body);
  }

  // Its own guard: the session is read with the list version.
  void summaries(const Guarded&, const http::Request& req, http::Response& res) {
    if (req.has_param("limit")) {
      SessionStamp session = require_session_stamp(app, req, 0);
      PageStamp page{session.user_id, page_limit(req), page_after(req), session.list_version};
      auto body = pages.get_or_build(page_key(page), page, [&] {
        // One row past the page tells whether another follows. The rows are read after the
        // version, so they are never older than the stamp they are kept under.
        const auto limit = static_cast<std::size_t>(page.limit);
        auto rows = app.store.list_reviews_page(page.owner_id, page.limit + 1, page.after);
        json out = json::object();
        json& list = out["reviews"] = json::array();
        for (std::size_t i = 0; i < rows.size() && i < limit; ++i) list.push_back(summary_json(rows[i]));
        out["next"] = rows.size() > limit
                          ? json(std::to_string(rows[limit - 1].updated_ms) + "." + std::to_string(rows[limit - 1].id))
                          : json(nullptr);
        return std::pair(page, build_answer(out.dump(-1, ' ', false, json::error_handler_t::replace)));
      });
      return send_built(req, res, body);
    }
    // The session and the list version in one read.
    SessionStamp session = require_session_stamp(app, req, 0);
    auto body = lists.get_or_build(session.user_id, session.list_version, [&] {
      std::int64_t version = 0;
      json out = json::object();
      json& list = out["reviews"] = json::array();
      for (const auto& r : app.store.list_reviews(session.user_id, &version)) list.push_back(summary_json(r));
      return std::pair(version, build_answer(out.dump(-1, ' ', false, json::error_handler_t::replace)));
    });
    send_built(req, res, body);
  }

  void create(const Guarded& g, const http::Request& req, http::Response& res) {
    json body = parse_json_body(app, req);
    std::string kind = optional_string(body, "kind").value_or("review");
    if (kind != "review" && kind != "single") throw HttpError(400, "kind 只能是 review 或 single");
    std::int64_t now = app.clock.now_ms();
    NewReview r;
    r.kind = kind;
    r.title = default_title(kind, now);
    std::int64_t id = app.store.create_review(g.user.id, r, now);
    json out = json::object();
    out["review"] = review_json(load_own_review(app, g.user, id));
    send_json(res, out);
  }

  void import_file(const Guarded& g, const http::Request& req, http::Response& res) {
    NewReview r = file_member(parse_json_body(app, req));
    std::int64_t id = app.store.create_review(g.user.id, r, app.clock.now_ms());
    send_json(res, {{"id", id}});
  }

  // The stamp is still read on every request (with the token, in one statement), so a write by
  // another service instance on the same database is seen at once.
  bool review_now(const http::Request& req, http::Response& res) {
    auto id = req.matches.size() > 1 ? parse_id(req.matches[1]) : std::nullopt;
    if (!id) return false;
    auto session = session_stamp_now(app, req, *id);
    if (!session || !session->review || session->review->owner_id != session->user_id) return false;
    auto body = cache.get(*id, *session->review);
    return body && send_built_now(req, res, body);
  }

  // Its own guard: the session and the review's stamp in one read; a malformed id is told after
  // the session.
  void review(const Guarded&, const http::Request& req, http::Response& res) {
    auto asked = req.matches.size() > 1 ? parse_id(req.matches[1]) : std::nullopt;
    SessionStamp session = require_session_stamp(app, req, asked.value_or(0));
    std::int64_t id = id_param(req);
    if (!session.review || session.review->owner_id != session.user_id) throw HttpError(404, kNoReview);
    // After a write every reader misses at once; one of them builds, the rest wait for it.
    auto body = cache.get_or_build(id, *session.review, [&] {
      auto rows = app.store.load_review_rows(id);
      if (!rows || rows->review.owner_id != session.user_id) throw HttpError(404, kNoReview);
      ReviewStamp built{rows->review.owner_id, rows->review.version, rows->review.incarnation};
      return std::pair(built, build_answer(documents.build(std::move(*rows))));
    });
    send_built(req, res, body);
  }

  void rename(const Guarded& g, const http::Request& req, http::Response& res) {
    json body = parse_json_body(app, req);
    // A pasted tab or line break would end up in the export's file name.
    std::string title = single_line_text(require_string(body, "title"));
    if (title.find_first_not_of(' ') == std::string::npos) throw HttpError(400, "标题不能为空");
    if (utf16_length(title) > kMaxTitleLength) throw HttpError(400, "标题不能超过 100 个字");
    app.store.set_review_title(g.review_id, title, app.clock.now_ms());
    send_json(res, {{"ok", true}});
  }

  // "?ifEmpty=1" (an import panel closed without importing) deletes only an untouched draft, so
  // an apply that landed meanwhile, or a rename, keeps the review.
  void remove(const Guarded& g, const http::Request& req, http::Response& res) {
    const std::int64_t id = g.review_id;
    if (req.has_param("ifEmpty")) {
      if (req.get_param_value("ifEmpty") != "1") throw HttpError(400, "ifEmpty 只能是 1");
      auto d = app.store.load_review(id);
      bool gone = d && d->review.owner_id == g.user.id &&
                  empty_draft(d->review.kind, d->review.title, static_cast<int>(d->passages.size()),
                              static_cast<int>(d->questions.size())) &&
                  app.store.delete_empty_review(id, d->review.title);
      if (gone) cache.drop(id);
      return send_json(res, {{"ok", true}, {"deleted", gone}});
    }
    app.store.delete_review(id);
    cache.drop(id);
    send_json(res, {{"ok", true}, {"deleted", true}});
  }

  void export_file(const Guarded& g, const http::Request& req, http::Response& res) {
    ReviewData d = load_own_review(app, g.user, id_param(req));
    res.set_header("Content-Disposition", content_disposition(d.review));
    const std::int64_t id = d.review.id, version = d.review.version;
    json file = review_file_json(std::move(d), format_local_time(app.clock.now_ms()));
    // A file kept on the teacher's machine can later update this review instead of copying it.
    file["savedFrom"] = {{"id", id}, {"version", version}};
    res.set_content(file.dump(2, ' ', false, json::error_handler_t::replace), "application/json; charset=utf-8");
  }

  // "同步到云端" of a file saved from this review: the file replaces the review when the account's
  // copy is still the one the file was saved from (`version`); otherwise 409 with the version it
  // has now, which the teacher may send again to overwrite it.
  void overwrite(const Guarded& g, const http::Request& req, http::Response& res) {
    const std::int64_t id = g.review_id;
    json body = parse_json_body(app, req);
    auto version = optional_int(body, "version");
    if (!version) throw HttpError(400, "缺少字段 version");
    NewReview r = file_member(body);
    std::int64_t now = 0;
    switch (app.store.overwrite_review(id, r, *version, app.clock.now_ms(), &now)) {
      case EditOutcome::NotFound:
        throw HttpError(404, kNoReview);
      case EditOutcome::Conflict:
        return send_json(res, {{"error", "云端的这份讲评在保存到本机之后又改过了"}, {"version", now}}, 409);
      case EditOutcome::Done:
        break;
    }
    cache.drop(id);
    send_json(res, {{"id", id}, {"version", now}});
  }

  void handout(const Guarded& g, const http::Request& req, http::Response& res) {
    std::int64_t id = id_param(req);
    send_handout(req, res, load_own_review(app, g.user, id), "review-" + std::to_string(id));
  }

  void share(const Guarded& g, const http::Request& req, http::Response& res) {
    // Without a body, as with `includeClass` false, the link leaves the class's results and the
    // teacher's notes at home.
    bool with_class = false;
    if (!req.body.empty()) with_class = optional_bool(parse_json_body(app, req), "includeClass", false);
    // The store keeps the first link of each kind made, however many instances are asked at once.
    std::string fresh = random_token();
    auto token = app.store.share_link_token(g.review_id, with_class, fresh, sha256_hex(fresh), app.clock.now_ms());
    if (!token) throw HttpError(404, kNoReview);
    send_json(res, {{"url", app.public_url + "/share/" + *token}, {"includeClass", with_class}});
  }

  void unshare(const Guarded& g, const http::Request&, http::Response& res) {
    app.store.revoke_shares(g.review_id);
    send_json(res, {{"ok", true}});
  }
};

// What a share link's holder may have: the file, and its printed copy.
struct Shares {
  explicit Shares(AppContext& a) : app(a) {}

  AppContext& app;
  SpentBudgets spent;

  void file(const Guarded&, const http::Request& req, http::Response& res) {
    bool with_class = false;
    json out = json::object();
    out["file"] = review_file_json(shared_review(app, req, &with_class), format_local_time(app.clock.now_ms()));
    // The pen marks are the teacher's working notes, not part of what she hands out.
    strip_ink(&out["file"]);
    out["includeClass"] = with_class;
    send_json(res, out);
  }

  // Whoever holds the link may print it, as they may read it. A visitor has no account, so the
  // work is counted per client address: one source cannot keep the slow workers to itself.
  void handout(const Guarded&, const http::Request& req, http::Response& res) {
    BudgetUses uses(app, spent, app.clock.now_ms());
    uses.take("share-handout:" + client_of(app, req), app.config.client_share_handouts, "当前网络导出讲义过于频繁，请 ",
              "后再试");
    uses.keep();
    send_handout(req, res, shared_review(app, req), "shared-review");
  }
};

}  // namespace

void register_review_routes(http::Router& router, AppContext& app) {
  using http::Lane;
  constexpr const char* kReview = "/api/reviews/{id}";
  add_routes<Reviews>(router, app, std::make_shared<Reviews>(app),
                      {
                          {"GET", "/api/reviews", Guard::none, &Reviews::summaries, Lane::store, &Reviews::list_now},
                          {"POST", "/api/reviews", Guard::user, &Reviews::create},
                          {"POST", "/api/reviews/import", Guard::user, &Reviews::import_file},
                          {"GET", kReview, Guard::none, &Reviews::review, Lane::store, &Reviews::review_now},
                          {"PATCH", kReview, Guard::own_review, &Reviews::rename},
                          {"DELETE", kReview, Guard::own_review, &Reviews::remove},
                          {"GET", "/api/reviews/{id}/export", Guard::user, &Reviews::export_file},
                          {"PUT", "/api/reviews/{id}/file", Guard::own_review, &Reviews::overwrite},
                          // Laying out a long paper takes a while; it waits on no other lane's work.
                          {"GET", "/api/reviews/{id}/handout", Guard::user, &Reviews::handout, Lane::slow},
                          {"POST", "/api/reviews/{id}/share", Guard::own_review, &Reviews::share},
                          {"DELETE", "/api/reviews/{id}/share", Guard::own_review, &Reviews::unshare},
                      });
}

void register_share_routes(http::Router& router, AppContext& app) {
  add_routes<Shares>(router, app, std::make_shared<Shares>(app),
                     {
                         {"GET", "/api/share/{token}", Guard::none, &Shares::file},
                         {"GET", "/api/share/{token}/handout", Guard::none, &Shares::handout, http::Lane::slow},
                     });
}

}  // namespace velmora
