#include "convert/photo.h"

#include <leptonica/allheaders.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <mutex>

#include "convert/scan.h"
#include "textfmt.h"

namespace velmora::convert {
namespace {

constexpr int kMinSide = 16;          // below this no line of text fits
constexpr int kSmallLongSide = 3000;  // small pictures are enlarged towards this
constexpr int kLargeLongSide = 4200;  // larger ones are reduced: no gain, much more time

struct PixDeleter {
  void operator()(Pix* p) const { pixDestroy(&p); }
};
using PixPtr = std::unique_ptr<Pix, PixDeleter>;

std::uint16_t u16(const unsigned char* p, bool le) { return le ? static_cast<std::uint16_t>(p[0] | p[1] << 8) : static_cast<std::uint16_t>(p[0] << 8 | p[1]); }
std::uint32_t u32(const unsigned char* p, bool le) {
  return le ? static_cast<std::uint32_t>(p[0] | p[1] << 8 | p[2] << 16 | static_cast<std::uint32_t>(p[3]) << 24)
            : static_cast<std::uint32_t>(static_cast<std::uint32_t>(p[0]) << 24 | p[1] << 16 | p[2] << 8 | p[3]);
}

/// A grey picture turned upright as its EXIF orientation says (2–8 flip and/or turn).
PixPtr orient(PixPtr pix, int orientation) {
  auto apply = [&](Pix* next) {
    if (next) pix.reset(next);
  };
  switch (orientation) {
    case 2: apply(pixFlipLR(nullptr, pix.get())); break;
    case 3: apply(pixRotateOrth(pix.get(), 2)); break;
    case 4: apply(pixFlipTB(nullptr, pix.get())); break;
    case 5: apply(pixRotateOrth(pix.get(), 1)); apply(pixFlipLR(nullptr, pix.get())); break;
    case 6: apply(pixRotateOrth(pix.get(), 1)); break;
    case 7: apply(pixRotateOrth(pix.get(), 3)); apply(pixFlipLR(nullptr, pix.get())); break;
    case 8: apply(pixRotateOrth(pix.get(), 3)); break;
    default: break;
  }
  return pix;
}

// Refusals are ours to word; leptonica's own messages would only fill the log.
void quiet_leptonica() {
  static std::once_flag quiet;
  std::call_once(quiet, [] { setMsgSeverity(L_SEVERITY_NONE); });
}

bool is_cjk(char32_t c) {
  return (c >= 0x4E00 && c <= 0x9FFF) || (c >= 0x3400 && c <= 0x4DBF) || (c >= 0x3000 && c <= 0x303F) ||
         (c >= 0xFF00 && c <= 0xFFEF) || c == 0x201C || c == 0x201D;
}

using scan::blank;
using scan::npos;
using scan::skip;

/// The length of the stop read after a question number or an option letter at `i` (".", ",",
/// "，", "．" or "、"), or 0.
std::size_t stop_at(std::string_view s, std::size_t i) {
  if (i < s.size() && (s[i] == '.' || s[i] == ',')) return 1;
  for (std::string_view wide : {"，", "．", "、"}) {
    if (s.substr(std::min(i, s.size())).starts_with(wide)) return wide.size();
  }
  return 0;
}

/// A speck read as a lone "_", "—", "~" or "|" between words; blanks of the paper are longer.
std::string drop_specks(std::string_view s) {
  auto speck_at = [&](std::size_t i) -> std::size_t {
    std::size_t n = 0;
    if (i < s.size() && (s[i] == '_' || s[i] == '~' || s[i] == '|')) n = 1;
    else if (s.substr(std::min(i, s.size())).starts_with("—")) n = 3;
    return n > 0 && (i + n == s.size() || blank(s[i + n])) ? n : 0;
  };
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size();) {
    if (std::size_t n = i == 0 ? speck_at(0) : 0) {
      i = n;
    } else if (blank(s[i]) && (n = speck_at(i + 1)) > 0) {
      out += s[i];
      i += 1 + n;
    } else {
      out += s[i++];
    }
  }
  return out;
}

/// A question number read with a comma or a full-width stop at a line's start, written "21. ".
std::string mend_numbers(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  std::string_view number;
  // The end of "  21 ，  " from `i`, or npos.
  auto number_at = [&](std::size_t i) {
    std::size_t d = skip(s, i, blank), e = skip(s, d, scan::digit);
    std::size_t stop = skip(s, e, blank), n = stop_at(s, stop);
    if (e == d || e - d > 3 || n == 0) return npos;
    number = s.substr(d, e - d);
    return skip(s, stop + n, blank);
  };
  for (std::size_t i = 0; i < s.size();) {
    std::size_t end = i == 0 ? number_at(0) : npos;
    if (end == npos && s[i] == '\n' && (end = number_at(i + 1)) != npos) out += '\n';
    if (end != npos) {
      out.append(number).append(". ");
      i = end;
    } else {
      out += s[i++];
    }
  }
  return out;
}

/// An option letter read with a comma or a full-width stop, written "B. ": at a line's start, or
/// after a wide gap or a tab, with something written after it.
std::string mend_options(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  // The end of "B ，  " from `i`, or npos.
  auto option_at = [&](std::size_t i) {
    if (i >= s.size() || s[i] < 'A' || s[i] > 'G') return npos;
    std::size_t stop = skip(s, i + 1, blank), n = stop_at(s, stop);
    std::size_t end = n == 0 ? npos : skip(s, stop + n, blank);
    return end == npos || end == s.size() || scan::space(s[end]) ? npos : end;
  };
  for (std::size_t i = 0; i < s.size();) {
    std::size_t from = i, end = i == 0 ? option_at(0) : npos;
    if (end == npos && s[i] == '\n') end = option_at(from = i + 1);
    if (end == npos && blank(s[i])) {
      // The whole gap comes before the letter: two blanks or more, or one tab.
      std::size_t gap = skip(s, i, blank);
      if (gap - i >= 2 || s[i] == '\t') end = option_at(from = gap);
      if (end == npos) {
        out.append(s.substr(i, gap - i));
        i = gap;
        continue;
      }
    }
    if (end != npos) {
      out.append(s.substr(i, from - i)).append(1, s[from]).append(". ");
      i = end;
    } else {
      out += s[i++];
    }
  }
  return out;
}

}  // namespace

int exif_orientation(std::string_view jpeg) {
  const auto* b = reinterpret_cast<const unsigned char*>(jpeg.data());
  std::size_t n = jpeg.size(), pos = 2;
  while (pos + 4 <= n && b[pos] == 0xFF) {
    unsigned marker = b[pos + 1];
    std::size_t len = static_cast<std::size_t>(b[pos + 2] << 8 | b[pos + 3]);
    if (marker == 0xDA || len < 2) break;  // image data begins: no EXIF before it
    if (marker == 0xE1 && len >= 16 && pos + 2 + len <= n && std::memcmp(b + pos + 4, "Exif\0\0", 6) == 0) {
      const unsigned char* t = b + pos + 10;
      std::size_t tn = len - 8;
      bool le = t[0] == 'I';
      if ((t[0] != 'I' && t[0] != 'M') || tn < 8) return 1;
      std::size_t ifd = u32(t + 4, le);
      if (ifd + 2 > tn) return 1;
      std::size_t count = u16(t + ifd, le);
      for (std::size_t i = 0; i < count && ifd + 2 + (i + 1) * 12 <= tn; ++i) {
        const unsigned char* e = t + ifd + 2 + i * 12;
        if (u16(e, le) == 0x0112) {
          int v = u16(e + 8, le);
          return v >= 1 && v <= 8 ? v : 1;
        }
      }
      return 1;
    }
    pos += 2 + len;
  }
  return 1;
}

std::string clean_ocr_text(std::string_view text) {
  std::u32string s = decode_utf8(text);
  std::u32string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == U' ' && !out.empty() && is_cjk(out.back())) {
      std::size_t j = i;
      while (j < s.size() && s[j] == U' ') ++j;
      if (j < s.size() && is_cjk(s[j])) {
        i = j - 1;
        continue;
      }
    }
    out += s[i];
  }
  return mend_options(mend_numbers(drop_specks(encode_utf8(out))));
}

OcrPool::Lease acquire_or_refuse(OcrPool& ocr) {
  auto lease = ocr.try_acquire();
  if (!lease) {
    throw ConvertError(503, "文字识别正忙（同时最多处理 " + std::to_string(ocr.slots()) + " 个），请稍后再试");
  }
  return std::move(*lease);
}

OcrText ocr_page(void* gray_ptr, OcrPool::Lease& lease, const Deadline& deadline) {
  Pix* gray = static_cast<Pix*>(gray_ptr);
  int w = pixGetWidth(gray), h = pixGetHeight(gray);
  int long_side = std::max(w, h);
  PixPtr scaled;
  if (long_side < kSmallLongSide) {
    float f = std::min(3.0f, static_cast<float>(kSmallLongSide) / static_cast<float>(long_side));
    scaled.reset(pixScaleGrayLI(gray, f, f));
  } else if (long_side > kLargeLongSide) {
    float f = static_cast<float>(kLargeLongSide) / static_cast<float>(long_side);
    scaled.reset(pixScaleAreaMap(gray, f, f));
  }
  Pix* g = scaled ? scaled.get() : gray;
  deadline.check();
  // Phone photos are lit unevenly: the background is flattened to white first. Tesseract's own
  // threshold then reads the grey page better than a fixed one of ours would.
  PixPtr flat(pixBackgroundNormSimple(g, nullptr, nullptr));
  if (flat) g = flat.get();
  deadline.check();
  PixPtr upright(pixDeskew(g, 0));
  deadline.check();
  OcrText t = lease.recognise(upright ? upright.get() : g, deadline);
  t.text = clean_ocr_text(t.text);
  return t;
}

OcrText photo_to_text(std::string_view bytes, const Limits& limits, const Deadline& deadline, OcrPool& ocr) {
  quiet_leptonica();
  const auto* data = reinterpret_cast<const l_uint8*>(bytes.data());
  l_int32 format = 0, w = 0, h = 0, bps = 0, spp = 0, cmap = 0;
  if (pixReadHeaderMem(data, bytes.size(), &format, &w, &h, &bps, &spp, &cmap) != 0 || w <= 0 || h <= 0) {
    throw ConvertError(422, "图片文件已损坏或不完整，无法读取，请重新拍照或导出后再上传");
  }
  auto pixels = static_cast<std::uint64_t>(w) * static_cast<std::uint64_t>(h);
  if (pixels > limits.max_pixels) {
    throw ConvertError(413, "图片像素过多（" + std::to_string(w) + "×" + std::to_string(h) + "，上限 " +
                                std::to_string(limits.max_pixels / 10'000) + " 万像素），请缩小后再上传");
  }
  if (w < kMinSide || h < kMinSide) {
    throw ConvertError(422, "图片太小（" + std::to_string(w) + "×" + std::to_string(h) +
                                " 像素），无法识别文字，请上传清晰的试卷照片");
  }
  OcrPool::Lease lease = acquire_or_refuse(ocr);
  deadline.check();
  PixPtr pix(pixReadMem(data, bytes.size()));
  if (!pix) throw ConvertError(422, "图片文件已损坏或不完整，无法读取，请重新拍照或导出后再上传");
  PixPtr gray(pixConvertTo8(pix.get(), 0));
  pix.reset();
  if (!gray) throw ConvertError(422, "图片无法处理，请换一张清晰的照片再试");
  if (bytes.substr(0, 3) == "\xFF\xD8\xFF") gray = orient(std::move(gray), exif_orientation(bytes));
  return ocr_page(gray.get(), lease, deadline);
}

std::uint64_t ocr_memory(std::uint64_t w, std::uint64_t h) {
  // ocr_page scales, flattens and deskews a copy each (a byte a pixel), and tesseract keeps its
  // own grey, binary and layout pictures of the page: about 10 bytes a pixel in all, measured.
  constexpr double kPerPixel = 10;
  auto long_side = static_cast<double>(std::max(w, h));
  if (long_side <= 0) return 0;
  double f = 1;
  if (long_side < kSmallLongSide) f = std::min(3.0, kSmallLongSide / long_side);
  else if (long_side > kLargeLongSide) f = kLargeLongSide / long_side;
  return static_cast<std::uint64_t>(static_cast<double>(w) * static_cast<double>(h) * f * f * kPerPixel);
}

std::uint64_t photo_memory(std::string_view bytes, const Limits& limits) {
  quiet_leptonica();
  const auto* data = reinterpret_cast<const l_uint8*>(bytes.data());
  l_int32 format = 0, w = 0, h = 0, bps = 0, spp = 0, cmap = 0;
  auto size = 2 * static_cast<std::uint64_t>(bytes.size());  // the request and the worker's copy
  if (pixReadHeaderMem(data, bytes.size(), &format, &w, &h, &bps, &spp, &cmap) != 0 || w <= 0 || h <= 0) return size;
  auto pixels = static_cast<std::uint64_t>(w) * static_cast<std::uint64_t>(h);
  if (pixels > limits.max_pixels) return size;  // refused before it is decoded
  // Decoded at four bytes a pixel, then turned grey.
  return size + pixels * 5 + ocr_memory(static_cast<std::uint64_t>(w), static_cast<std::uint64_t>(h));
}

}  // namespace velmora::convert
