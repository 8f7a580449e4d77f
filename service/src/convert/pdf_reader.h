// PDFs are read by poppler in a process of its own (`velmora-service pdf-reader`): poppler
// recurses as deep as a file nests some of its parts (a calculator function of 200,000 nested
// braces is 800 KB), and a reader that runs off its stack then takes one upload down, not the
// service.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "convert/convert.h"
#include "convert/deadline.h"
#include "convert/pdf_layout.h"

namespace velmora::convert {

/// One page as the reader saw it: its words, or, for a page without a text layer, the page
/// rendered in grey for the OCR.
struct ReaderPage {
  double width = 0, height = 0;
  bool present = true;  // false: the document names no page object here
  std::vector<PdfWord> words;
  bool scanned = false;
  int pixel_width = 0, pixel_height = 0;
  std::string gray;  // rows of pixel_width bytes, top to bottom
};

/// The reader process of one PDF. Every call throws ConvertError: the file's own refusals
/// (locked, too many pages, cut), 422 when the reader died on the file, the deadline's error.
class PdfReader {
 public:
  PdfReader(std::string_view bytes, const Limits& limits, const Deadline& deadline);
  ~PdfReader();  // ends the process if it is still reading
  PdfReader(const PdfReader&) = delete;
  PdfReader& operator=(const PdfReader&) = delete;

  std::size_t pages() const { return pages_; }
  /// The next page, in order; call pages() times.
  ReaderPage next();
  /// After the last page: the reader finished without fault.
  void finish();

 private:
  void start();
  void stop();
  void read(void* into, std::size_t n);
  template <typename T>
  T get() {
    T v;
    read(&v, sizeof v);
    return v;
  }
  [[noreturn]] void fail();

  const Limits& limits_;
  const Deadline& deadline_;
  int pid_ = -1;
  int fd_ = -1;
  std::size_t pages_ = 0;
  std::vector<char> buf_;
  std::size_t at_ = 0, end_ = 0;
};

/// The resolution a page of `width_pt`×`height_pt` points is rendered at for the OCR, within
/// `max_pixels`; 0 for a page without area.
double scan_dpi(double width_pt, double height_pt, std::uint64_t max_pixels);

/// The reader process's main: the PDF on stdin, its pages on stdout. Returns the exit code.
int pdf_reader_main(int argc, char** argv);

}  // namespace velmora::convert
