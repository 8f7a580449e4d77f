/*
 * Compresses whole buffers in memory with zlib or Brotli and decides from an Accept-Encoding value
 * whether a coding may be used. Both compressors ask the library for a worst-case size, make one
 * call and cut the string to the length written. accepts_encoding splits the header at commas and
 * leaves the weight of an item with parameters to quality_of.
 */
#include "http/compress.h"

#include <brotli/encode.h>
#include <zlib.h>

#include <cctype>
#include <stdexcept>

namespace velmora::http {

std::string gzip(std::string_view data, int level) {
  z_stream z{};
  // 16 + 15 window bits: a gzip wrapper rather than zlib's.
  if (deflateInit2(&z, level, Z_DEFLATED, 16 + 15, 8, Z_DEFAULT_STRATEGY) != Z_OK)
    throw std::runtime_error("deflateInit2");
  // The bound depends on the settings given to deflateInit2, so it is asked after that call; with
  // this much room a single Z_FINISH call can write the whole stream.
  std::string out(deflateBound(&z, static_cast<uLong>(data.size())), '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  z.avail_in = static_cast<uInt>(data.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  int rc = deflate(&z, Z_FINISH);
  // total_out is read before deflateEnd, and rc is tested only after it, so zlib's state is freed
  // on failure too.
  out.resize(z.total_out);
  deflateEnd(&z);
  if (rc != Z_STREAM_END) throw std::runtime_error("deflate");
  return out;
}

std::string brotli(std::string_view data, int quality) {
  std::size_t size = BrotliEncoderMaxCompressedSize(data.size());
  std::string out(size ? size : data.size() + 1024, '\0');
  if (!BrotliEncoderCompress(quality, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_TEXT, data.size(),
                             reinterpret_cast<const uint8_t*>(data.data()), &size,
                             reinterpret_cast<uint8_t*>(out.data()))) {
    throw std::runtime_error("BrotliEncoderCompress");
  }
  out.resize(size);
  return out;
}

namespace {

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

bool same(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
  }
  return true;
}

// The q of one list item's parameters; 1 without one.
double quality_of(std::string_view params) {
  while (!params.empty()) {
    auto semi = params.find(';');
    std::string_view p = trim(params.substr(0, semi));
    params = semi == std::string_view::npos ? std::string_view() : params.substr(semi + 1);
    if (p.size() >= 2 && (p[0] == 'q' || p[0] == 'Q') && p[1] == '=') {
      try {
        return std::stod(std::string(p.substr(2)));
      } catch (...) {
        // A weight that does not parse counts as 0, which refuses the coding.
        return 0;
      }
    }
  }
  return 1;
}

}  // namespace

bool accepts_encoding(std::string_view header, std::string_view coding) {
  double named = -1, star = -1;
  while (!header.empty()) {
    auto comma = header.find(',');
    std::string_view item = header.substr(0, comma);
    header = comma == std::string_view::npos ? std::string_view() : header.substr(comma + 1);
    auto semi = item.find(';');
    std::string_view name = trim(item.substr(0, semi));
    double q = semi == std::string_view::npos ? 1 : quality_of(item.substr(semi + 1));
    if (same(name, coding))
      named = q;
    else if (name == "*")
      star = q;
  }
  // -1 means not listed. The coding's own entry beats "*" in either order: "gzip;q=0, *" refuses
  // gzip (named 0, star 1), while "*;q=0.5" allows it.
  return named >= 0 ? named > 0 : star > 0;
}

}  // namespace velmora::http
