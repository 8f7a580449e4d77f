// Paper files to plain text for the splitter: text and Markdown, docx, PDF and photos (OCR).
// Everything runs on this machine with Debian's libraries; nothing is stored.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>

#include "convert/progress.h"

namespace velmora::convert {

class OcrPool;

/// What a conversion may cost before it is refused.
struct Limits {
  std::size_t max_pages = 40;
  std::uint64_t max_pixels = 60'000'000;            // per image or rendered page, read from headers
  std::uint64_t max_docx_part_bytes = 32u << 20;    // one XML part of a docx, uncompressed
  std::uint64_t max_docx_total_bytes = 256u << 20;  // all entries of a docx as the archive declares them
  std::chrono::milliseconds time_limit{60'000};     // per conversion
};

/// A refusal with the HTTP status and the Chinese message the teacher sees.
class ConvertError : public std::runtime_error {
 public:
  ConvertError(int status, const std::string& message) : std::runtime_error(message), status(status) {}
  int status;
};

struct Result {
  std::string text;  // UTF-8, "\n" line ends
  std::string note;  // what was done, and a warning when the result is likely poor
};

/// The memory converting `bytes` is expected to take at its peak, from what the file declares
/// before anything is unpacked or decoded: the archive's sizes of the parts a docx is read from,
/// a PDF's page count and page sizes, a picture's dimensions. A file too broken to tell costs
/// little: its conversion refuses it at once.
std::uint64_t expected_memory(std::string_view bytes, const Limits& limits);

/// Converts `bytes` whose kind is decided from the bytes themselves; `file_name` only words the
/// refusal when the name promises a kind the bytes are not; `job` hears how far it has come. Throws
/// ConvertError.
Result convert_file(std::string_view bytes, std::string_view file_name, const Limits& limits, OcrPool& ocr,
                    const Job& job = {});

}  // namespace velmora::convert
