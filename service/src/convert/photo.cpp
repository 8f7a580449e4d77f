#include "convert/photo.h"

namespace velmora::convert {

OcrText photo_to_text(std::string_view, const Limits&, const Deadline&, OcrPool&) {
  throw ConvertError(501, "图片识别尚未开放，请先上传 docx 或文本");
}

}  // namespace velmora::convert
