// POST /api/upload/file: a paper file (multipart part "file") becomes plain text for the
// splitter. Nothing is stored; the text goes back to the import panel.
#include <chrono>
#include <vector>

#include "app.h"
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
    require_user(app, req);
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
    try {
      convert::Result r = convert::convert_file(file->body, file->file_name, convert_limits(app.config), *app.ocr);
      send_json(res, {{"text", r.text}, {"note", r.note}});
    } catch (const convert::ConvertError& e) {
      throw HttpError(e.status, e.what());
    }
  }, http::Lane::slow);  // a conversion may take up to its time limit
}

}  // namespace velmora
