#include "convert/pdf.h"

namespace velmora::convert {

PdfText pdf_to_text(std::string_view, const Limits&, const Deadline&, OcrPool&) {
  throw ConvertError(501, "PDF 转换尚未开放，请先上传 docx 或文本");
}

}  // namespace velmora::convert
