// POST "/api/reviews/{id}/split": the paper's text in, a draft of passages and questions out.
// Nothing is stored; the draft goes back to the teacher, who applies it.
#include "app.h"
#include "http_util.h"
#include "routes.h"
#include "split/split.h"
#include "textfmt.h"

namespace velmora {
namespace {

constexpr std::size_t kMinText = 10;
constexpr std::size_t kMaxText = 500000;

}  // namespace

void register_split_routes(http::Router& s, AppContext& app) {
  s.Post(R"(/api/reviews/([^/]+)/split)", [&app](const http::Request& req, http::Response& res) {
    User user = require_user(app, req);
    std::int64_t id = id_param(req);
    require_own_review(app, user, id);
    json body = parse_json_body(app, req);
    std::string text = require_string(body, "text");
    std::optional<split::Kind> preferred;
    if (auto type = optional_string(body, "type"); type && !type->empty()) {
      preferred = split::parse_kind(*type);
      if (!preferred) throw HttpError(400, "优先题型只能是 cloze、reading、seven_five 或 grammar");
    }
    std::size_t b = text.find_first_not_of(" \t\r\n");
    std::size_t e = text.find_last_not_of(" \t\r\n");
    std::string_view trimmed = b == std::string::npos ? std::string_view() : std::string_view(text).substr(b, e - b + 1);
    std::size_t length = utf16_length(trimmed);
    if (length > kMaxText) throw HttpError(413, "试卷文字太长：最多 500000 个字符，请分段切分");
    if (length < kMinText) throw HttpError(400, "请先提供试卷内容（至少 10 个字符）");
    json out = json::object();
    out["draft"] = split::draft_json(split::split_paper(trimmed, preferred));
    send_json(res, out);
  });
}

}  // namespace velmora
