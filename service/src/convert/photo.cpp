/*
 * Reads the text in a picture, either an uploaded photo or a page already in grey. An upload is
 * checked from its header, decoded, made grey and turned upright, and then takes the same path as
 * a page: scaling, background flattening, deskewing, recognition and tidying of the text. The
 * engine is claimed before decoding, so a busy pool refuses before that work is spent. The
 * deadline is checked between steps, as the leptonica calls are not given it.
 */
#include "convert/photo.h"

#include <leptonica/allheaders.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <mutex>
#include <regex>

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
  // The top byte is made unsigned before its shift: 0x80 or more moved up 24 bits would not fit an
  // int.
  return le ? static_cast<std::uint32_t>(p[0] | p[1] << 8 | p[2] << 16 | static_cast<std::uint32_t>(p[3]) << 24)
            : static_cast<std::uint32_t>(static_cast<std::uint32_t>(p[0]) << 24 | p[1] << 16 | p[2] << 8 | p[3]);
}

/// A grey picture turned upright as its EXIF orientation says (2–8 flip and/or turn).
PixPtr orient(PixPtr pix, int orientation) {
  auto apply = [&](Pix* next) {
    // When leptonica returns null the picture stays as it was, so a failed turn does not lose the
    // page.
    if (next) pix.reset(next);
  };
  switch (orientation) {
    case 2: apply(pixFlipLR(nullptr, pix.get())); break;
    case 3: apply(pixRotateOrth(pix.get(), 2)); break;
    case 4: apply(pixFlipTB(nullptr, pix.get())); break;
    // The flip works on the picture already turned; the other order would give the result of case
    // 7.
    case 5: apply(pixRotateOrth(pix.get(), 1)); apply(pixFlipLR(nullptr, pix.get())); break;
    case 6: apply(pixRotateOrth(pix.get(), 1)); break;
    case 7: apply(pixRotateOrth(pix.get(), 3)); apply(pixFlipLR(nullptr, pix.get())); break;
    case 8: apply(pixRotateOrth(pix.get(), 3)); break;
    default: break;
  }
  return pix;
}

bool is_cjk(char32_t c) {
  return (c >= 0x4E00 && c <= 0x9FFF) || (c >= 0x3400 && c <= 0x4DBF) || (c >= 0x3000 && c <= 0x303F) ||
         (c >= 0xFF00 && c <= 0xFFEF) || c == 0x201C || c == 0x201D;
}

}  // namespace

int exif_orientation(std::string_view jpeg) {
  const auto* b = reinterpret_cast<const unsigned char*>(jpeg.data());
  // Starts after the two-byte start marker. Each segment is 0xFF, a marker byte and a big-endian
  // length that counts its own two bytes but not the marker, hence the step of 2 + len.
  std::size_t n = jpeg.size(), pos = 2;
  while (pos + 4 <= n && b[pos] == 0xFF) {
    unsigned marker = b[pos + 1];
    std::size_t len = static_cast<std::size_t>(b[pos + 2] << 8 | b[pos + 3]);
    if (marker == 0xDA || len < 2) break;  // image data begins: no EXIF before it
    if (marker == 0xE1 && len >= 16 && pos + 2 + len <= n && std::memcmp(b + pos + 4, "Exif\0\0", 6) == 0) {
      const unsigned char* t = b + pos + 10;
      // What is left after the length field (2) and the Exif tag (6); offsets in the block count
      // from t.
      std::size_t tn = len - 8;
      bool le = t[0] == 'I';
      if ((t[0] != 'I' && t[0] != 'M') || tn < 8) return 1;
      std::size_t ifd = u32(t + 4, le);
      if (ifd + 2 > tn) return 1;
      std::size_t count = u16(t + ifd, le);
      for (std::size_t i = 0; i < count && ifd + 2 + (i + 1) * 12 <= tn; ++i) {
        const unsigned char* e = t + ifd + 2 + i * 12;
        if (u16(e, le) == 0x0112) {
          // The value sits at byte 8 of the 12-byte entry, and a 16-bit one fills the first two
          // bytes there in either byte order.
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
    // A run of spaces goes only when both neighbours are CJK: "你 好" becomes "你好", while "第 3 题"
    // keeps its spaces.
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
  std::string t = encode_utf8(out);
  // A question number or option letter read with a comma or a full-width stop.
  static const std::regex number(R"((^|\n)[ \t]*(\d{1,3})[ \t]*(?:\.|,|，|．|、)[ \t]*)");
  // The marks are alternatives because the regex works on bytes: a bracket class would match one
  // byte of "，". A letter counts at a line start or after a wide gap, so the A in "see A, B" is
  // left alone.
  static const std::regex option(R"((^|\n|[ \t]{2,}|\t)([A-G])[ \t]*(?:\.|,|，|．|、)[ \t]*(?=\S))");
  // A speck read as a lone "_" or "—" between words; blanks of the paper are longer.
  static const std::regex speck(R"((^|[ \t])(?:_|—|~|\|)(?=[ \t]|$))");
  // Specks go first, since one in front of a number would hide it: "_ 12，" becomes " 12，" and then
  // "12. ".
  t = std::regex_replace(t, speck, "$1");
  t = std::regex_replace(t, number, "$1$2. ");
  t = std::regex_replace(t, option, "$1$2. ");
  return t;
}

OcrPool::Lease acquire_or_refuse(OcrPool& ocr) {
  auto lease = ocr.try_acquire();
  if (!lease) {
    throw ConvertError(503, "文字识别正忙（同时最多处理 " + std::to_string(ocr.slots()) + " 个），请稍后再试");
  }
  // The emptied lease left in the optional no longer points at the pool, so destroying it does not
  // free the slot.
  return std::move(*lease);
}

OcrText ocr_page(void* gray_ptr, OcrPool::Lease& lease, const Deadline& deadline) {
  Pix* gray = static_cast<Pix*>(gray_ptr);
  int w = pixGetWidth(gray), h = pixGetHeight(gray);
  int long_side = std::max(w, h);
  PixPtr scaled;
  if (long_side < kSmallLongSide) {
    // A long side of 1200 grows by 2.5 to 3000; 600 would need 5 but stops at 3, giving 1800.
    float f = std::min(3.0f, static_cast<float>(kSmallLongSide) / static_cast<float>(long_side));
    scaled.reset(pixScaleGrayLI(gray, f, f));
  } else if (long_side > kLargeLongSide) {
    float f = static_cast<float>(kLargeLongSide) / static_cast<float>(long_side);
    scaled.reset(pixScaleAreaMap(gray, f, f));
  }
  // g only borrows: the PixPtr locals own their pictures until the return, after recognise has
  // read them. A step that yields null is skipped and the picture before it is used.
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
  // Refusals are ours to word; leptonica's own messages would only fill the log.
  static std::once_flag quiet;
  std::call_once(quiet, [] { setMsgSeverity(L_SEVERITY_NONE); });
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
  // The signature is tested here because exif_orientation steps over the first two bytes without
  // looking at them.
  if (bytes.substr(0, 3) == "\xFF\xD8\xFF") gray = orient(std::move(gray), exif_orientation(bytes));
  return ocr_page(gray.get(), lease, deadline);
}

}  // namespace velmora::convert
