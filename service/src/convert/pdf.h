// PDF documents: text in reading order, columns kept apart, running heads and page numbers
// dropped, and pages without a text layer read by OCR.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "convert/convert.h"
#include "convert/deadline.h"

namespace velmora::convert {

struct PdfText {
  std::string text;
  std::size_t pages = 0;
  std::size_t scanned = 0;               // pages that were read by OCR
  int confidence = 100;                  // the lowest OCR confidence among scanned pages
  std::vector<std::size_t> overlapping;  // pages (from 1) whose columns stand over each other
};

/// Scanned pages are read on as many of the pool's engines as are free and as `job` may grow its
/// memory for; the text keeps the pages' order.
PdfText pdf_to_text(std::string_view bytes, const Limits& limits, const Deadline& deadline, OcrPool& ocr,
                    const Job& job = {});

/// The expected peak memory of pdf_to_text: the document, and one page rendered and read by OCR.
std::uint64_t pdf_memory(std::string_view bytes, const Limits& limits);

}  // namespace velmora::convert
