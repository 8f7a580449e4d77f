// Photos and scans of a printed paper: decoded within the pixel limit, oriented, cleaned up, OCRed.
#pragma once

#include <string_view>

#include "convert/convert.h"
#include "convert/deadline.h"
#include "convert/ocr.h"

namespace velmora::convert {

/// Throws ConvertError for images over the pixel limit (read from the header, before decoding),
/// images too small to hold text, and a busy OCR pool (503).
OcrText photo_to_text(std::string_view bytes, const Limits& limits, const Deadline& deadline, OcrPool& ocr);

}  // namespace velmora::convert
