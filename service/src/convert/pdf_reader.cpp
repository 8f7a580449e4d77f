/*
 * Reads a PDF with poppler in a child process and hands its pages back over a pipe. The
 * constructor puts the file into memory, spawns this same executable with it as stdin, and reads
 * the first record; next() then decodes one record per page and finish() the closing one. Both
 * sides exchange raw fields in native byte order, so each put() in pdf_reader_main needs a get()
 * of the same type at the same place in start(), next() or finish(). Whatever ends the stream
 * early, a crash included, reaches the caller as a ConvertError.
 */
#include "convert/pdf_reader.h"

#include <fcntl.h>
#include <poll.h>
#include <poppler-document.h>
#include <poppler-global.h>
#include <poppler-image.h>
#include <poppler-page-renderer.h>
#include <poppler-page.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>

extern char** environ;

namespace velmora::convert {
namespace {

// What the reader writes, in this order: 'P' pages, then per page 'T' (words), 'S' (a rendered
// page) or 'M' (no page), then 'D'; or 'E' with a refusal at any point.
enum Refusal : std::uint32_t { kBroken = 1, kLocked = 2, kTooManyPages = 3 };

constexpr double kScanDpi = 300;
constexpr double kMaxScanSide = 4200;     // pixels; more costs time without helping the OCR
constexpr std::size_t kMinTextLayer = 8;  // characters; fewer means a scanned page
constexpr rlim_t kReaderMemory = 4ull << 30;

ConvertError broken_pdf() { return ConvertError(422, "PDF 文件已损坏或不完整，无法读取，请重新下载或导出后再上传"); }

// ------------------------------------------------------------------ the reader process

void quiet(const std::string&, void*) {}

// Collects output for stdout and writes it in pieces of 64 KiB or more. The destructor sends the
// rest, so a plain return from pdf_reader_main, refusals included, loses nothing.
class Out {
 public:
  ~Out() { flush(); }
  void bytes(const void* p, std::size_t n) {
    buf_.append(static_cast<const char*>(p), n);
    if (buf_.size() >= (1u << 16)) flush();
  }
  // The argument's type fixes how many bytes go out, so the casts at the calls are part of the
  // format.
  template <typename T>
  void put(T v) {
    bytes(&v, sizeof v);
  }
  void flush() {
    std::size_t done = 0;
    while (done < buf_.size()) {
      ssize_t n = ::write(1, buf_.data() + done, buf_.size() - done);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) std::_Exit(3);  // the service gave up on this file
      done += static_cast<std::size_t>(n);
    }
    buf_.clear();
  }

 private:
  std::string buf_;
};

// The exit code stays 0 because stop() discards it; the reason travels in the record. `detail` is
// written even when it is 0, since start() reads it for every refusal.
int refuse(Out& out, Refusal why, std::uint32_t detail = 0) {
  out.put('E');
  out.put(static_cast<std::uint32_t>(why));
  out.put(detail);
  return 0;
}

std::string utf8(const poppler::ustring& s) {
  auto bytes = s.to_utf8();
  return std::string(bytes.begin(), bytes.end());
}

/// A page rendered in grey within the pixel limit; invalid when poppler could not draw it.
poppler::image render(const poppler::page& page, std::uint64_t max_pixels) {
  poppler::rectf box = page.page_rect();
  double dpi = scan_dpi(box.width(), box.height(), max_pixels);
  if (!(dpi > 0)) return {};
  poppler::page_renderer r;
  r.set_render_hint(poppler::page_renderer::antialiasing, true);
  r.set_render_hint(poppler::page_renderer::text_antialiasing, true);
  r.set_image_format(poppler::image::format_gray8);
  return r.render_page(&page, dpi, dpi);
}

// ------------------------------------------------------------------ the service's side

std::string number(std::uint64_t v) { return std::to_string(v); }

}  // namespace

// An A4 page (595×842 points) could reach 359 dpi within 4200 pixels, so 300 applies; A3
// (842×1191) gets about 254.
double scan_dpi(double width_pt, double height_pt, std::uint64_t max_pixels) {
  double long_pt = std::max(width_pt, height_pt);
  // Negated so that a NaN ends here as well.
  if (!(long_pt > 0)) return 0;
  double dpi = std::min(kScanDpi, kMaxScanSide * 72.0 / long_pt);
  double px = width_pt * dpi / 72.0 * height_pt * dpi / 72.0;
  // Pixels grow with the square of the resolution, hence the root: at four times the limit the dpi
  // is halved.
  if (px > static_cast<double>(max_pixels)) dpi *= std::sqrt(static_cast<double>(max_pixels) / px);
  return dpi;
}

int pdf_reader_main(int argc, char** argv) {
  if (argc < 4) return 2;
  std::size_t max_pages = std::strtoull(argv[2], nullptr, 10);
  std::uint64_t max_pixels = std::strtoull(argv[3], nullptr, 10);
  // A file that makes poppler ask for memory without end fails here instead of in the machine.
  rlimit mem{kReaderMemory, kReaderMemory};
  ::setrlimit(RLIMIT_AS, &mem);
  poppler::set_debug_error_function(quiet, nullptr);
  // Must outlive `doc`: poppler reads from this buffer without copying it.
  std::string bytes;
  char chunk[1 << 16];
  for (;;) {
    ssize_t n = ::read(0, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return 3;
    if (n == 0) break;
    bytes.append(chunk, static_cast<std::size_t>(n));
  }
  Out out;
  // poppler takes the length as an int; a larger size would not survive the cast below.
  if (bytes.size() > static_cast<std::size_t>(INT_MAX)) return refuse(out, kBroken);
  std::unique_ptr<poppler::document> doc(
      poppler::document::load_from_raw_data(bytes.data(), static_cast<int>(bytes.size())));
  if (!doc) return refuse(out, kBroken);
  if (doc->is_locked()) return refuse(out, kLocked);
  int count = doc->pages();
  if (count <= 0) return refuse(out, kBroken);
  if (static_cast<std::size_t>(count) > max_pages) return refuse(out, kTooManyPages, static_cast<std::uint32_t>(count));
  out.put('P');
  out.put(static_cast<std::uint32_t>(count));
  // Each page yields exactly one record, even a missing one, so the caller's count of next() calls
  // stays in step.
  for (int i = 0; i < count; ++i) {
    std::unique_ptr<poppler::page> page(doc->create_page(i));
    if (!page) {
      out.put('M');
      continue;
    }
    poppler::rectf box = page->page_rect();
    std::vector<PdfWord> words;
    std::size_t chars = 0;
    for (auto& tb : page->text_list(poppler::page::text_list_include_font)) {
      std::string t = utf8(tb.text());
      // Blank boxes do not count as text, so a page holding nothing else is rendered as a scan.
      if (t.find_first_not_of(" \t\r\n") == std::string::npos) continue;
      poppler::rectf b = tb.bbox();
      // Counts UTF-8 bytes, and must come before `t` is moved from: three Chinese characters are
      // nine bytes and pass kMinTextLayer, seven Latin letters do not.
      chars += t.size();
      words.push_back(
          {b.left(), b.top(), b.right(), b.bottom(), std::move(t), tb.has_space_after(), tb.get_font_size()});
    }
    if (chars >= kMinTextLayer) {
      out.put('T');
      out.put(box.width());
      out.put(box.height());
      out.put(static_cast<std::uint32_t>(words.size()));
      for (const auto& w : words) {
        // `size` goes out with the coordinates, ahead of space_after; next() reads in this order,
        // not in that of PdfWord's fields.
        for (double v : {w.x0, w.y0, w.x1, w.y1, w.size}) out.put(v);
        out.put(static_cast<std::uint8_t>(w.space_after));
        out.put(static_cast<std::uint32_t>(w.text.size()));
        out.bytes(w.text.data(), w.text.size());
      }
      continue;
    }
    // No text layer: the page is a picture of a paper.
    poppler::image img = render(*page, max_pixels);
    // One page that cannot be drawn refuses the whole file, even after earlier pages were sent;
    // next() meets this 'E' where it expects a page.
    if (!img.is_valid() || img.width() <= 0 || img.height() <= 0) return refuse(out, kBroken);
    out.put('S');
    out.put(box.width());
    out.put(box.height());
    out.put(static_cast<std::int32_t>(img.width()));
    out.put(static_cast<std::int32_t>(img.height()));
    const char* data = img.const_data();
    for (int y = 0; y < img.height(); ++y) {
      // Rows in poppler's image may be padded. Only the pixels are sent, so a row of 1001 pixels
      // stored in 1004 bytes arrives as 1001.
      out.bytes(data + static_cast<std::ptrdiff_t>(y) * img.bytes_per_row(), static_cast<std::size_t>(img.width()));
    }
  }
  out.put('D');
  return 0;
}

// Keeps references to `limits` and `deadline`, which must outlive the reader; `bytes` is needed
// only during this call.
PdfReader::PdfReader(std::string_view bytes, const Limits& limits, const Deadline& deadline)
    : limits_(limits), deadline_(deadline), buf_(1u << 16) {
  // The file goes in through memory of its own: the reader may die before it has read it all.
  int in = ::memfd_create("velmora-pdf", MFD_CLOEXEC);
  if (in < 0) throw ConvertError(503, "PDF 读取进程无法启动，请稍后再试");
  // Writing leaves the offset at the end of the file, and the child shares that offset through its
  // stdin, hence the rewind after this loop.
  std::size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::write(in, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      ::close(in);
      throw ConvertError(503, "PDF 读取进程无法启动，请稍后再试");
    }
    done += static_cast<std::size_t>(n);
  }
  ::lseek(in, 0, SEEK_SET);
  int out[2];
  // Close-on-exec keeps both ends out of processes other threads may start; a stray copy of the
  // write end would hold the pipe open after the reader dies.
  if (::pipe2(out, O_CLOEXEC) != 0) {
    ::close(in);
    throw ConvertError(503, "PDF 读取进程无法启动，请稍后再试");
  }
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  // The duplicates at 0 and 1 lose close-on-exec and survive into the child. Everything from 3 up
  // is closed afterwards; stderr stays shared with the service.
  posix_spawn_file_actions_adddup2(&fa, in, 0);
  posix_spawn_file_actions_adddup2(&fa, out[1], 1);
  posix_spawn_file_actions_addclosefrom_np(&fa, 3);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);
  posix_spawnattr_setsigmask(&attr, &none);  // the service blocks its stop signals in every thread
  posix_spawnattr_setsigdefault(&attr, &all);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  std::string pages = number(limits.max_pages), pixels = number(limits.max_pixels);
  char name[] = "velmora-service", mode[] = "pdf-reader";
  char* args[] = {name, mode, pages.data(), pixels.data(), nullptr};
  pid_t pid = -1;
  int rc = posix_spawn(&pid, "/proc/self/exe", &fa, &attr, args, environ);
  // The service's copy of out[1] has to go too: while it is open, read() would never see the end
  // of the stream from a dead reader.
  posix_spawn_file_actions_destroy(&fa);
  posix_spawnattr_destroy(&attr);
  ::close(in);
  ::close(out[1]);
  if (rc != 0) {
    ::close(out[0]);
    throw ConvertError(503, "PDF 读取进程无法启动，请稍后再试");
  }
  pid_ = pid;
  fd_ = out[0];
  try {
    start();
  } catch (...) {
    // The destructor does not run when a constructor throws, so the child and the pipe are
    // released here.
    stop();
    throw;
  }
}

void PdfReader::start() {
  char tag = get<char>();
  if (tag == 'E') {
    auto why = get<std::uint32_t>();
    auto detail = get<std::uint32_t>();
    if (why == kLocked) throw ConvertError(422, "PDF 已加密（需要密码才能打开），请先解除密码保护后再上传");
    if (why == kTooManyPages) {
      throw ConvertError(413, "PDF 页数过多（共 " + number(detail) + " 页，上限 " + number(limits_.max_pages) +
                                  " 页），请拆分后再上传");
    }
    throw broken_pdf();
  }
  if (tag != 'P') fail();
  pages_ = get<std::uint32_t>();
  // Checked again although the child applies the same limit: its output may be nonsense, and this
  // count tells the caller how often to call next().
  if (pages_ == 0 || pages_ > limits_.max_pages) fail();
}

PdfReader::~PdfReader() { stop(); }

// Can be called twice, as both fields are reset. Killing a child that has already exited does no
// harm: its pid stays reserved until waitpid collects it.
void PdfReader::stop() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  if (pid_ > 0) {
    ::kill(pid_, SIGKILL);
    while (::waitpid(pid_, nullptr, 0) < 0 && errno == EINTR) {
    }
  }
  pid_ = -1;
}

ReaderPage PdfReader::next() {
  ReaderPage page;
  char tag = get<char>();
  // After 'P' the child refuses only with kBroken, so the reason and detail are left unread; the
  // stream is of no use after this.
  if (tag == 'E') throw broken_pdf();
  if (tag == 'M') {
    page.present = false;
    return page;
  }
  if (tag != 'T' && tag != 'S') fail();
  page.width = get<double>();
  page.height = get<double>();
  if (tag == 'T') {
    auto n = get<std::uint32_t>();
    // The count is not yet backed by data, so at most 65,536 words are reserved ahead; longer
    // pages grow the vector as words arrive.
    page.words.reserve(std::min<std::uint32_t>(n, 1u << 16));
    for (std::uint32_t i = 0; i < n; ++i) {
      PdfWord w;
      w.x0 = get<double>();
      w.y0 = get<double>();
      w.x1 = get<double>();
      w.y1 = get<double>();
      w.size = get<double>();
      w.space_after = get<std::uint8_t>() != 0;
      auto len = get<std::uint32_t>();
      if (len > (64u << 20)) fail();
      w.text.resize(len);
      read(w.text.data(), len);
      // A box at infinity (or not a number) would leave the layout's sorting without an order.
      if (std::isfinite(w.x0) && std::isfinite(w.y0) && std::isfinite(w.x1) && std::isfinite(w.y1)) {
        // The word's fields are all consumed by now, so dropping it leaves the stream in step.
        page.words.push_back(std::move(w));
      }
    }
    return page;
  }
  page.scanned = true;
  page.pixel_width = get<std::int32_t>();
  page.pixel_height = get<std::int32_t>();
  // Negative sides become 0 before the cast, which would otherwise turn -1 into a huge count.
  auto px = static_cast<std::uint64_t>(std::max(page.pixel_width, 0)) *
            static_cast<std::uint64_t>(std::max(page.pixel_height, 0));
  // Leaves slack over the limit scan_dpi aims at: with max_pixels of 40,000,000, up to 81,048,576
  // pass. It must precede the resize, which trusts `px`.
  if (page.pixel_width <= 0 || page.pixel_height <= 0 || px > 2 * limits_.max_pixels + (1u << 20)) fail();
  page.gray.resize(px);
  read(page.gray.data(), px);
  return page;
}

// Tells a complete run from a reader that died after its last page, which would show as the end of
// the stream here.
void PdfReader::finish() {
  if (get<char>() != 'D') fail();
}

// Fills `into` completely or throws. A field may straddle two refills: with 3 bytes left in buf_,
// a double takes those 3, then 5 from the next read.
void PdfReader::read(void* into, std::size_t n) {
  auto* dst = static_cast<char*>(into);
  while (n > 0) {
    if (at_ == end_) {
      pollfd p{fd_, POLLIN, 0};
      int r = ::poll(&p, 1, deadline_.left_ms());
      if (r < 0 && errno == EINTR) continue;
      if (r == 0) {
        // A timeout counts only once the deadline agrees; otherwise the wait starts again with the
        // time left.
        if (deadline_.passed()) throw deadline_.expired();
        continue;
      }
      ssize_t got = ::read(fd_, buf_.data(), buf_.size());
      if (got < 0 && errno == EINTR) continue;
      // Zero means the child closed the pipe while bytes were still owed.
      if (got <= 0) fail();
      at_ = 0;
      end_ = static_cast<std::size_t>(got);
    }
    std::size_t take = std::min(n, end_ - at_);
    std::memcpy(dst, buf_.data() + at_, take);
    at_ += take;
    dst += take;
    n -= take;
  }
}

void PdfReader::fail() {
  // The reader died on the file (or wrote nonsense): the file is what poppler cannot read.
  throw broken_pdf();
}

}  // namespace velmora::convert
