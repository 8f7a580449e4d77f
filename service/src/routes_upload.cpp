// POST /api/upload/file: a paper file (multipart part "file") becomes plain text for the
// splitter. Nothing is stored; the text goes back to the import panel.
#include <chrono>
#include <string>
#include <vector>

#include "app.h"
#include "convert/budget.h"
#include "convert/convert.h"
#include "http_util.h"
#include "multipart.h"
#include "routes.h"

namespace velmora {

namespace {

convert::Limits convert_limits(const Config& config) {
  convert::Limits l;
  l.time_limit = std::chrono::milliseconds(config.convert_timeout_ms);
  return l;
}

}  // namespace

void register_upload_routes(http::Router& s, AppContext& app) {
  s.Post("/api/upload/file", [&app](const http::Request& req, http::Response& res) {
    User user = require_user(app, req);
    auto boundary = multipart_boundary(req.get_header_value("Content-Type"));
    if (!boundary) throw HttpError(400, "请以表单（multipart/form-data）上传文件，文件放在字段 file 中");
    std::vector<FormPart> parts;
    std::string err;
    if (!parse_multipart(req.body, *boundary, &parts, &err)) throw HttpError(400, err);
    const FormPart* file = nullptr;
    for (const auto& p : parts) {
      if (p.name == "file") {
        file = &p;
        break;
      }
    }
    if (!file) throw HttpError(400, "没有收到文件（缺少字段 file），请重新选择文件");
    convert::Limits limits = convert_limits(app.config);
    try {
      // Reserved from what the file declares, before any of it is unpacked.
      auto held = app.conversions->reserve(user.id, convert::expected_memory(file->body, limits));
      // The worker may go on past this request's answer (see Budget::run): it owns what it reads.
      auto work = [bytes = std::string(file->body), name = file->file_name, limits, ocr = app.ocr] {
        return convert::convert_file(bytes, name, limits, *ocr);
      };
      convert::Result r = app.conversions->run(std::move(held), std::move(work), limits.time_limit);
      send_json(res, {{"text", r.text}, {"note", r.note}});
    } catch (const convert::ConvertError& e) {
      write_error(res, e.status, e.what());
      // Busy, not broken: the same file goes through once the conversions before it are done.
      if (e.status == 503) res.set_header("Retry-After", std::to_string(convert::kRetryAfterSeconds));
    }
  }, http::Lane::slow);  // a conversion may take up to its time limit
}

}  // namespace velmora
