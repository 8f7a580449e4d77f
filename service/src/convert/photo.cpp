#include "convert/photo.h"

#include <leptonica/allheaders.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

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

std::uint16_t u16(const unsigned char* p, bool le) {
  return le ? static_cast<std::uint16_t>(p[0] | p[1] << 8) : static_cast<std::uint16_t>(p[0] << 8 | p[1]);
}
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
    case 2:
      apply(pixFlipLR(nullptr, pix.get()));
      break;
    case 3:
      apply(pixRotateOrth(pix.get(), 2));
      break;
    case 4:
      apply(pixFlipTB(nullptr, pix.get()));
      break;
    case 5:
      apply(pixRotateOrth(pix.get(), 1));
      apply(pixFlipLR(nullptr, pix.get()));
      break;
    case 6:
      apply(pixRotateOrth(pix.get(), 1));
      break;
    case 7:
      apply(pixRotateOrth(pix.get(), 3));
      apply(pixFlipLR(nullptr, pix.get()));
      break;
    case 8:
      apply(pixRotateOrth(pix.get(), 3));
      break;
    default:
      break;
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
    if (i < s.size() && (s[i] == '_' || s[i] == '~' || s[i] == '|'))
      n = 1;
    else if (s.substr(std::min(i, s.size())).starts_with("—"))
      n = 3;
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

bool underline(char32_t c) { return c == U'_' || c == U'—' || c == U'―' || c == U'－' || c == U'‗'; }
bool speck(char32_t c) {
  return c == U'.' || c == U',' || c == U'\'' || c == U'`' || c == U'~' || c == U'-' || c == U':' || c == U'·' ||
         c == U'‘' || c == U'’' || c == U' ';
}
bool ascii_digit(char32_t c) { return c >= U'0' && c <= U'9'; }
/// A digit as OCR misreads it: "O" for 0, "l" for 1 and so on; -1 for anything else.
int digit_like(char32_t c) {
  if (ascii_digit(c)) return static_cast<int>(c - U'0');
  switch (c) {
    case U'O':
    case U'o':
    case U'D':
      return 0;
    case U'I':
    case U'l':
    case U'|':
    case U'i':
      return 1;
    case U'Z':
    case U'z':
      return 2;
    case U'b':
    case U'G':
      return 6;
    case U'S':
    case U's':
      return 5;
    case U'B':
      return 8;
    case U'g':
    case U'q':
      return 9;
    default:
      return -1;
  }
}

/// Blanks of a passage as OCR leaves them: "__.36___" with a speck read inside, "_3O_" with
/// letters for digits, a blank read as nothing but its line ("______"), or a bare "37" where the
/// line was lost. Each is written "__37__" when the blanks around it say which number it is, so
/// one unreadable blank does not cut its section short.
std::u32string mend_blanks(const std::u32string& s) {
  enum class Form { numbered, number_first, letters, unnumbered, bare };
  struct Slot {
    std::size_t from, to;
    Form form;
    int value;  // -1 when unread
  };
  auto run_of = [&](std::size_t i, auto keep, std::size_t most = std::u32string::npos) {
    for (std::size_t n = 0; i < s.size() && n < most && keep(s[i]); ++n) ++i;
    return i;
  };
  auto boundary = [&](std::size_t i) { return i >= s.size() || s[i] == U' ' || s[i] == U'\n' || s[i] == U'\t'; };
  std::vector<Slot> slots;
  for (std::size_t i = 0; i < s.size();) {
    if (underline(s[i])) {
      std::size_t u = run_of(i, underline);
      // Up to two specks, one to three digits (or what OCR made of them), up to two specks, a line.
      std::size_t a = run_of(u, speck, 2), t = run_of(
                                               a, [](char32_t c) { return digit_like(c) >= 0; }, 4);
      std::size_t b = run_of(t, speck, 2), e = run_of(b, underline);
      if (t > a && t - a <= 3 && e > b) {
        int v = 0;
        bool real = true;
        for (std::size_t k = a; k < t; ++k) {
          v = v * 10 + digit_like(s[k]);
          real = real && ascii_digit(s[k]);
        }
        slots.push_back({i, e, real ? Form::numbered : Form::letters, v});
        i = e;
        continue;
      }
      if (u - i >= 3) slots.push_back({i, u, Form::unnumbered, -1});
      i = u;
      continue;
    }
    if (ascii_digit(s[i]) && (i == 0 || s[i - 1] == U' ' || s[i - 1] == U'\t')) {
      std::size_t t = run_of(i, ascii_digit);
      int v = 0;
      for (std::size_t k = i; k < t && t - i <= 3; ++k) v = v * 10 + static_cast<int>(s[k] - U'0');
      std::size_t b = run_of(t, speck, 3);
      if (t - i <= 3 && i > 0 && b < s.size() && underline(s[b])) {
        slots.push_back({i, t, Form::number_first, v});  // "61 ____": already a blank the splitter reads
      } else if (t - i <= 3 && i > 0 && boundary(t)) {
        slots.push_back({i, t, Form::bare, v});
      }
      i = t;
      continue;
    }
    ++i;
  }
  // Slots between two known blanks take the numbers missing between them, in order; after the
  // last one, only within the same stretch of text.
  constexpr std::size_t kNear = 400;
  std::vector<int> write(slots.size(), -1);
  int last = -1;
  std::size_t last_end = 0;
  std::size_t next_known = 0;
  for (std::size_t k = 0; k < slots.size(); ++k) {
    const Slot& sl = slots[k];
    bool known = sl.form == Form::numbered || sl.form == Form::number_first;
    if (known) {
      if (sl.form == Form::numbered) write[k] = sl.value;
      last = sl.value;
      last_end = sl.to;
      continue;
    }
    if (last < 0) continue;
    if (next_known <= k) {
      next_known = k + 1;
      while (next_known < slots.size() && slots[next_known].form != Form::numbered &&
             slots[next_known].form != Form::number_first) {
        ++next_known;
      }
    }
    int want = last + 1;
    bool fits = next_known < slots.size() ? want < slots[next_known].value : sl.from - last_end <= kNear;
    if (!fits) continue;
    if (sl.form == Form::bare && sl.value != want) continue;
    if (sl.form == Form::unnumbered && next_known >= slots.size()) continue;  // a line to write on, maybe
    write[k] = want;
    last = want;
    last_end = sl.to;
  }
  std::u32string out;
  out.reserve(s.size());
  std::size_t at = 0;
  for (std::size_t k = 0; k < slots.size(); ++k) {
    if (write[k] < 0) continue;
    out.append(s, at, slots[k].from - at);
    std::string n = "__" + std::to_string(write[k]) + "__";
    out.append(n.begin(), n.end());
    at = slots[k].to;
  }
  out.append(s, at, std::u32string::npos);
  return out;
}

/// "【答案】" and "【解析】" with their brackets misread ("[答案]", "I答案】", "【答案"), at a
/// line's start or after a question number, written back as printed.
std::u32string mend_marks(const std::u32string& s) {
  auto opening = [](char32_t c) {
    return c == U'【' || c == U'[' || c == U'［' || c == U'(' || c == U'（' || c == U'I' || c == U'l' || c == U'|' ||
           c == U'{' || c == U'〔' || c == U'「';
  };
  auto closing = [](char32_t c) {
    return c == U'】' || c == U']' || c == U'］' || c == U')' || c == U'）' || c == U'I' || c == U'l' || c == U'|' ||
           c == U'}' || c == U'〕' || c == U'」';
  };
  std::u32string out;
  out.reserve(s.size());
  std::size_t solid = 0;  // the end of `out` without its trailing blanks
  for (std::size_t i = 0; i < s.size();) {
    bool open = opening(s[i]);
    std::size_t w = i + (open ? 1 : 0);
    bool mark = w + 1 < s.size() && ((s[w] == U'答' && s[w + 1] == U'案') || (s[w] == U'解' && s[w + 1] == U'析'));
    // Where a mark may stand: the line's start, or after "21." and blanks.
    std::size_t b = solid;
    bool after_number = b > 1 && (out[b - 1] == U'.' || out[b - 1] == U'．') && ascii_digit(out[b - 2]);
    bool placed = b == 0 || out[b - 1] == U'\n' || after_number;
    if (mark && placed) {
      bool close = w + 2 < s.size() && closing(s[w + 2]);
      if (open || close) {
        out += U'【';
        out.append(s, w, 2);
        out += U'】';
        solid = out.size();
        i = w + 2 + (close ? 1 : 0);
        continue;
      }
    }
    out += s[i++];
    if (out.back() != U' ' && out.back() != U'\t') solid = out.size();
  }
  return out;
}

/// A line of the key ("21. B 22. C", "21-25 BCADC") with specks read among its entries: the
/// specks go, so the line is read as a key and none of its entries is lost.
std::u32string mend_key_lines(const std::u32string& s) {
  auto junk = [](char32_t c) {
    return c == U'|' || c == U'~' || c == U'_' || c == U'\'' || c == U'`' || c == U'"' || c == U'“' || c == U'”' ||
           c == U'‘' || c == U'’' || c == U'*' || c == U'^' || c == U'«' || c == U'»' || c == U'©' || c == U'®' ||
           c == U'°' || c == U'¢' || c == U'!' || c == U'?' || c == U'=' || c == U'—' || c == U'·';
  };
  std::u32string out;
  out.reserve(s.size());
  for (std::size_t from = 0; from <= s.size();) {
    std::size_t to = std::min(s.find(U'\n', from), s.size());
    std::u32string_view line(s.data() + from, to - from);
    if (line.size() >= 400) {
      out.append(line);
      if (to == s.size()) break;
      out += U'\n';
      from = to + 1;
      continue;
    }
    // Entries: a number, a stop or a dash, then a capital letter standing alone or in a run.
    int entries = 0;
    std::size_t letters = 0, other = 0;
    for (std::size_t i = 0; i < line.size(); ++i) {
      char32_t c = line[i];
      if (c >= U'A' && c <= U'G')
        ++letters;
      else if (!ascii_digit(c) && c != U' ' && c != U'.' && c != U'-' && c != U',' && c != U'、' && c != U'．' &&
               !junk(c)) {
        ++other;
      }
      if (ascii_digit(c) && i + 1 < line.size() && !ascii_digit(line[i + 1])) {
        std::size_t k = i + 1;
        while (k < line.size() && (line[k] == U' ' || line[k] == U'.' || line[k] == U'．' || line[k] == U'-' ||
                                   line[k] == U'、' || junk(line[k]))) {
          ++k;
        }
        if (k < line.size() && line[k] >= U'A' && line[k] <= U'G') ++entries;
      }
    }
    bool key = entries >= 2 && other * 4 <= letters;
    if (key) {
      std::u32string kept;
      for (char32_t c : line) {
        if (junk(c)) c = U' ';
        if (c == U' ' && (kept.empty() || kept.back() == U' ')) continue;
        kept += c;
      }
      while (!kept.empty() && kept.back() == U' ') kept.pop_back();
      // A stroke read as "I" or "l" between two entries ("21. B l 22. C").
      std::u32string tidy;
      for (std::size_t i = 0; i < kept.size(); ++i) {
        bool stroke = (kept[i] == U'I' || kept[i] == U'l') && i > 0 && kept[i - 1] == U' ' && i + 2 < kept.size() &&
                      kept[i + 1] == U' ' && ascii_digit(kept[i + 2]);
        if (stroke) {
          ++i;
          continue;
        }
        tidy += kept[i];
      }
      out += tidy;
    } else {
      out.append(line);
    }
    if (to == s.size()) break;
    out += U'\n';
    from = to + 1;
  }
  return out;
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
  out = mend_key_lines(mend_blanks(mend_marks(out)));
  return mend_options(mend_numbers(drop_specks(encode_utf8(out))));
}

OcrPool::Lease acquire_or_refuse(OcrPool& ocr, const Deadline& deadline) {
  auto lease = ocr.acquire(deadline);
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
  OcrPool::Lease lease = acquire_or_refuse(ocr, deadline);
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
  if (long_side < kSmallLongSide)
    f = std::min(3.0, kSmallLongSide / long_side);
  else if (long_side > kLargeLongSide)
    f = kLargeLongSide / long_side;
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
