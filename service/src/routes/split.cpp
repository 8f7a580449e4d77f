// POST "/api/reviews/{id}/split": the paper's text in, a draft of passages and questions out.
// Nothing is stored; the draft goes back to the teacher, who applies it.
#include "split/split.h"
#include "app.h"
#include "review_doc.h"
#include "routes/apply_body.h"
#include "routes/guards.h"
#include "routes/route_table.h"
#include "routes/routes.h"
#include "textfmt.h"

namespace velmora {
namespace {

constexpr std::size_t kMinText = 10;

// The panel sends the draft's lists straight back to apply; a draft that apply would refuse is
// refused here, naming the limit, rather than shown to the teacher and then not saved.
void require_savable(const AppContext& app, const json& draft) {
  const json& questions = draft["questions"];
  // A draft without questions gets apply's own answer; it says what is missing.
  if (questions.empty()) return;
  json body = {{"passages", draft["passages"]}, {"questions", questions}};
  if (body.dump(-1, ' ', false, json::error_handler_t::replace).size() > app.config.max_json_bytes) {
    throw HttpError(413, "切分结果超出可保存的上限（请求最多 " + std::to_string(app.config.max_json_bytes >> 10) +
                             " KB），请分段切分");
  }
  NewReview content;
  std::string err;
  int status = 400;
  if (!parse_apply_body(body, &content, &err) || !sanitize_review_parts(&content, &err, &status)) {
    throw HttpError(status, "切分结果超出可保存的上限（" + err + "），请分段切分");
  }
}

struct Split {
  AppContext& app;

  void draft(const Guarded&, const http::Request& req, http::Response& res) {
    json body = parse_json_body(app, req);
    std::string text = require_string(body, "text");
    std::optional<split::Kind> preferred;
    if (auto type = optional_string(body, "type"); type && !type->empty()) {
      preferred = split::parse_kind(*type);
      if (!preferred) throw HttpError(400, "优先题型只能是 cloze、reading、seven_five 或 grammar");
    }
    std::size_t b = text.find_first_not_of(" \t\r\n");
    std::size_t e = text.find_last_not_of(" \t\r\n");
    std::string_view trimmed =
        b == std::string::npos ? std::string_view() : std::string_view(text).substr(b, e - b + 1);
    std::size_t length = utf16_length(trimmed);
    if (length > kMaxPaperLength) {
      throw HttpError(413, "试卷文字太长：最多 " + std::to_string(kMaxPaperLength) + " 个字符，请分段切分");
    }
    if (length < kMinText) throw HttpError(400, "请先提供试卷内容（至少 10 个字符）");
    json out = json::object();
    json draft = split::draft_json(split::split_paper(trimmed, preferred));
    require_savable(app, draft);
    out["draft"] = std::move(draft);
    send_json(res, out);
  }
};

}  // namespace

void register_split_routes(http::Router& router, AppContext& app) {
  add_routes<Split>(router, app, std::make_shared<Split>(Split{app}),
                    {{"POST", "/api/reviews/{id}/split", Guard::own_review, &Split::draft}});
}

}  // namespace velmora
