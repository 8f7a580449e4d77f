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

/// OCR of an 8-bit grey page image (a leptonica PIX*, still owned by the caller): scaled,
/// binarised, deskewed, then read; the text tidied for the splitter.
OcrText ocr_page(void* gray_pix, OcrPool::Lease& lease, const Deadline& deadline);

/// A free engine of the pool (waiting for one lent to another upload's page), or the busy refusal (503).
OcrPool::Lease acquire_or_refuse(OcrPool& ocr, const Deadline& deadline);

/// The expected peak memory of photo_to_text, from the dimensions in the picture's header.
std::uint64_t photo_memory(std::string_view bytes, const Limits& limits);
/// The expected peak memory of ocr_page for a grey page of `w`×`h` pixels.
std::uint64_t ocr_memory(std::uint64_t w, std::uint64_t h);

/// The EXIF orientation (1–8) of JPEG bytes; 1 when there is none.
int exif_orientation(std::string_view jpeg);

/// OCR output made fit for the splitter: no spaces between Chinese characters, option letters and
/// question numbers with a plain full stop.
std::string clean_ocr_text(std::string_view text);

}  // namespace velmora::convert
