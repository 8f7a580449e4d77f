// POST /api/upload/file: a paper file (multipart part "file") becomes plain text for the
// splitter. Nothing is stored; the text goes back to the import panel. With `?progress=ID` the
// panel follows the conversion at GET /api/upload/progress/ID while it waits.
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "app.h"
#include "convert/budget.h"
#include "convert/convert.h"
#include "http/multipart.h"
#include "routes/guards.h"
#include "routes/route_table.h"
#include "routes/routes.h"
#include "upload_progress.h"

namespace velmora {

namespace {

convert::Limits convert_limits(const Config& config) {
  convert::Limits l;
  l.time_limit = std::chrono::milliseconds(config.convert_timeout_ms);
  return l;
}

/// The progress of one upload, ended and left for its grace whichever way the request goes.
class Followed {
 public:
  Followed(UploadProgress* board, std::string id, std::int64_t owner) : id_(std::move(id)) {
    if (board && !id_.empty()) progress_ = board->open(id_, owner);
    if (progress_) board_ = board;
  }
  ~Followed() {
    if (!board_) return;
    progress_->end(ok_ ? "done" : "failed");
    board_->close(id_);
  }
  Followed(const Followed&) = delete;
  Followed& operator=(const Followed&) = delete;

  const std::shared_ptr<convert::Progress>& progress() const { return progress_; }
  void succeeded() { ok_ = true; }

 private:
  UploadProgress* board_ = nullptr;
  std::string id_;
  std::shared_ptr<convert::Progress> progress_;
  bool ok_ = false;
};

// The form's "file" part, its body a view into the request's.
FormPart file_part(const http::Request& req) {
  auto boundary = multipart_boundary(req.get_header_value("Content-Type"));
  if (!boundary) throw HttpError(400, "请以表单（multipart/form-data）上传文件，文件放在字段 file 中");
  std::vector<FormPart> parts;
  std::string err;
  if (!parse_multipart(req.body, *boundary, &parts, &err)) throw HttpError(400, err);
  for (auto& p : parts) {
    if (p.name == "file") return std::move(p);
  }
  throw HttpError(400, "没有收到文件（缺少字段 file），请重新选择文件");
}

// A file turned into text, and how far its conversion has come.
struct Upload {
  AppContext& app;

  void file_to_text(const Guarded& g, const http::Request& req, http::Response& res) {
    std::string progress_id = req.has_param("progress") ? req.get_param_value("progress") : std::string();
    if (req.has_param("progress") && !UploadProgress::valid_id(progress_id)) {
      throw HttpError(400, "上传进度编号无效（应为 22 到 64 个字母、数字、- 或 _），请刷新页面后重新上传");
    }
    const FormPart file = file_part(req);
    Followed followed(app.uploads, progress_id, g.user.id);
    convert::Limits limits = convert_limits(app.config);
    try {
      // Reserved from what the file declares, before any of it is unpacked.
      auto held = app.conversions->reserve(g.user.id, convert::expected_memory(file.body, limits));
      // The worker may go on past this request's answer (see Budget::run): it owns what it reads.
      auto work = [bytes = std::string(file.body), name = file.file_name, limits, ocr = app.ocr,
                   progress = followed.progress()](convert::Budget::Reservation& reservation) {
        convert::Job job;
        job.progress = progress.get();
        // Pages of a scanned PDF are read side by side only with memory held for each.
        job.grow = [&reservation](std::uint64_t more) { return reservation.grow(more); };
        return convert::convert_file(bytes, name, limits, *ocr, job);
      };
      convert::Result r = app.conversions->run(std::move(held), std::move(work), limits.time_limit);
      followed.succeeded();
      send_json(res, {{"text", r.text}, {"note", r.note}});
    } catch (const convert::ConvertError& e) {
      write_error(res, e.status, e.what());
      // Busy, not broken: the same file goes through once the conversions before it are done.
      if (e.status == 503) res.set_header("Retry-After", std::to_string(convert::kRetryAfterSeconds));
    }
  }

  // Only the teacher who sent the upload sees it; anyone else's id is as unknown as a wrong one.
  void progress_of(const Guarded& g, const http::Request& req, http::Response& res) {
    auto seen = app.uploads ? app.uploads->seen(req.matches[1].str(), g.user.id) : std::nullopt;
    if (!seen) throw HttpError(404, "没有这次上传的进度（上传已结束或编号不对）");
    send_json(res, {{"stage", seen->stage}, {"page", seen->page}, {"pages", seen->pages}});
  }
};

}  // namespace

void register_upload_routes(http::Router& router, AppContext& app) {
  add_routes<Upload>(router, app, std::make_shared<Upload>(Upload{app}),
                     {
                         // A conversion may take up to its time limit.
                         {"POST", "/api/upload/file", Guard::user, &Upload::file_to_text, http::Lane::slow},
                         {"GET", "/api/upload/progress/{id}", Guard::user, &Upload::progress_of},
                     });
}

}  // namespace velmora
