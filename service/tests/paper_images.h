// PDFs and page pictures that tests and benchmarks draw themselves with cairo: a two-column
// paper with running heads, a scanned paper without a text layer, and a tilted, noisy photo.
#pragma once

#include <cairo-pdf.h>
#include <cairo.h>

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

namespace velmora::paper_test {

inline const char* kPaperFont = "Noto Serif CJK SC";

/// A paragraph of a column: `indent` starts it like a passage paragraph, otherwise it is an item
/// (a question or an option) set flush left.
struct Para {
  std::string text;
  bool indent = false;
};

struct PdfPage {
  std::string title;  // across both columns; may be empty
  std::vector<Para> left, right;
};

inline cairo_status_t append_bytes(void* closure, const unsigned char* data, unsigned int length) {
  static_cast<std::string*>(closure)->append(reinterpret_cast<const char*>(data), length);
  return CAIRO_STATUS_SUCCESS;
}

inline double text_width(cairo_t* cr, const std::string& s) {
  cairo_text_extents_t e;
  cairo_text_extents(cr, s.c_str(), &e);
  return e.x_advance;
}

/// Lines of `p` set in `width` points; a long word that does not fit is hyphenated when its head
/// fits, as typesetters do.
inline std::vector<std::pair<double, std::string>> wrap(cairo_t* cr, const Para& p, double width, double em) {
  std::vector<std::string> words;
  std::size_t pos = 0;
  while (pos < p.text.size()) {
    auto sp = p.text.find(' ', pos);
    words.push_back(p.text.substr(pos, sp == std::string::npos ? std::string::npos : sp - pos));
    pos = sp == std::string::npos ? p.text.size() : sp + 1;
  }
  std::vector<std::pair<double, std::string>> lines;
  std::string cur;
  double indent = p.indent ? 2 * em : 0;
  for (std::size_t i = 0; i < words.size(); ++i) {
    std::string w = words[i];
    std::string trial = cur.empty() ? w : cur + " " + w;
    if (text_width(cr, trial) <= width - indent || cur.empty()) {
      cur = trial;
      continue;
    }
    bool hyphenated = false;
    if (w.size() >= 9) {
      for (std::size_t cut = w.size() - 3; cut >= 4; --cut) {
        std::string head = cur + " " + w.substr(0, cut) + "-";
        if (text_width(cr, head) <= width - indent) {
          lines.emplace_back(indent, head);
          cur = w.substr(cut);
          hyphenated = true;
          break;
        }
      }
    }
    if (!hyphenated) {
      lines.emplace_back(indent, cur);
      cur = w;
    }
    indent = 0;
  }
  if (!cur.empty()) lines.emplace_back(indent, cur);
  return lines;
}

inline cairo_surface_t* page_picture(const std::vector<std::string>& lines, int w, int h, double font_px,
                                     double tilt_deg, unsigned seed);

/// Paints a picture of `lines` over the whole page at 200 dots per inch, as an office scanner
/// makes a page: no text layer.
inline void scanned_page(cairo_t* cr, const std::vector<std::string>& lines, unsigned seed) {
  const double W = 595, H = 842;
  int pw = static_cast<int>(W * 200 / 72), ph = static_cast<int>(H * 200 / 72);
  cairo_surface_t* img = page_picture(lines, pw, ph, 30, 0.8, seed);
  cairo_save(cr);
  cairo_scale(cr, 72.0 / 200, 72.0 / 200);
  cairo_set_source_surface(cr, img, 0, 0);
  cairo_paint(cr);
  cairo_restore(cr);
  cairo_surface_destroy(img);
  cairo_show_page(cr);
}

/// An A4 paper in two columns with a running head, and a foot with the page number; `scans` are
/// further pages that are only pictures.
inline std::string two_column_pdf(const std::vector<PdfPage>& pages,
                                  const std::vector<std::vector<std::string>>& scans = {},
                                  const std::string& head = "2026 学年第一学期 高二期中 英语试卷") {
  std::string out;
  const double W = 595, H = 842, margin = 50, gutter = 24, size = 10.5, lead = 15;
  cairo_surface_t* s = cairo_pdf_surface_create_for_stream(append_bytes, &out, W, H);
  cairo_t* cr = cairo_create(s);
  cairo_select_font_face(cr, kPaperFont, CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_NORMAL);
  double col = (W - 2 * margin - gutter) / 2;
  for (std::size_t n = 0; n < pages.size(); ++n) {
    const PdfPage& pg = pages[n];
    cairo_set_font_size(cr, 9);
    cairo_move_to(cr, (W - text_width(cr, head)) / 2, 34);
    cairo_show_text(cr, head.c_str());
    std::string foot = "第 " + std::to_string(n + 1) + " 页 共 " + std::to_string(pages.size() + scans.size()) + " 页";
    cairo_move_to(cr, (W - text_width(cr, foot)) / 2, H - 28);
    cairo_show_text(cr, foot.c_str());
    double top = 80;
    if (!pg.title.empty()) {
      cairo_set_font_size(cr, 14);
      cairo_move_to(cr, (W - text_width(cr, pg.title)) / 2, top);
      cairo_show_text(cr, pg.title.c_str());
      top += 30;
    }
    cairo_set_font_size(cr, size);
    for (int side = 0; side < 2; ++side) {
      double x = margin + side * (col + gutter), y = top;
      for (const Para& p : side == 0 ? pg.left : pg.right) {
        for (auto& [indent, line] : wrap(cr, p, col, size)) {
          cairo_move_to(cr, x + indent, y);
          cairo_show_text(cr, line.c_str());
          y += lead;
        }
        y += 4;
      }
    }
    cairo_show_page(cr);
  }
  for (std::size_t n = 0; n < scans.size(); ++n) scanned_page(cr, scans[n], static_cast<unsigned>(n + 3));
  cairo_destroy(cr);
  cairo_surface_finish(s);
  cairo_surface_destroy(s);
  return out;
}

/// A paper set as Chinese schools print it: Noto Sans CJK at 10.5 points on a 14-point pitch (its
/// glyph boxes are taller than that), two columns whose lines do not stand level (the right one
/// starts `offset` lower), every word placed on its own as justifying typesetters do, a running
/// head just below the top band across the gutter and a page number just above the bottom one.
struct CjkPage {
  std::string title;  // across both columns; may be empty
  std::vector<Para> left, right;
};
/// A negative `gutter` sets the columns over each other, as a badly made file does.
inline std::string cjk_paper_pdf(const std::vector<CjkPage>& pages, double offset = 6, double gutter = 22,
                                 const std::string& head = "2026 学年第一学期 高二期中 英语试卷（第一卷）") {
  std::string out;
  const double W = 595, H = 842, margin = 56, size = 10.5, lead = 14;
  cairo_surface_t* s = cairo_pdf_surface_create_for_stream(append_bytes, &out, W, H);
  cairo_t* cr = cairo_create(s);
  cairo_select_font_face(cr, "Noto Sans CJK SC", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_NORMAL);
  double col = (W - 2 * margin - gutter) / 2;
  // Words one by one; a line of a paragraph that goes on is stretched to the column's width.
  auto set_line = [&](double x, double y, const std::string& line, double width) {
    std::vector<std::string> words;
    for (std::size_t pos = 0; pos <= line.size();) {
      auto sp = std::min(line.find(' ', pos), line.size());
      if (sp > pos) words.push_back(line.substr(pos, sp - pos));
      pos = sp + 1;
    }
    double used = 0;
    for (const auto& w : words) used += text_width(cr, w);
    double space = text_width(cr, " ");
    if (width > 0 && words.size() > 1) space = std::max(space, (width - used) / static_cast<double>(words.size() - 1));
    for (const auto& w : words) {
      cairo_move_to(cr, x, y);
      cairo_show_text(cr, w.c_str());
      x += text_width(cr, w) + space;
    }
  };
  for (std::size_t n = 0; n < pages.size(); ++n) {
    const CjkPage& pg = pages[n];
    cairo_set_font_size(cr, 9);
    cairo_move_to(cr, (W - text_width(cr, head)) / 2, 80);
    cairo_show_text(cr, head.c_str());
    std::string foot = "第" + std::to_string(n + 1) + "页，共" + std::to_string(pages.size()) + "页";
    cairo_move_to(cr, (W - text_width(cr, foot)) / 2, H - 74);
    cairo_show_text(cr, foot.c_str());
    double top = 108;
    if (!pg.title.empty()) {
      cairo_set_font_size(cr, 12);
      cairo_move_to(cr, (W - text_width(cr, pg.title)) / 2, top);
      cairo_show_text(cr, pg.title.c_str());
      top += 24;
    }
    cairo_set_font_size(cr, size);
    for (int side = 0; side < 2; ++side) {
      double x = margin + side * (col + gutter), y = top + side * offset;
      for (const Para& p : side == 0 ? pg.left : pg.right) {
        auto lines = wrap(cr, p, col, size);
        for (std::size_t i = 0; i < lines.size(); ++i) {
          double indent = lines[i].first;
          set_line(x + indent, y, lines[i].second, i + 1 < lines.size() ? col - indent : 0);
          y += lead;
        }
      }
    }
    cairo_show_page(cr);
  }
  cairo_destroy(cr);
  cairo_surface_finish(s);
  cairo_surface_destroy(s);
  return out;
}

/// A page of `lines` drawn as a picture: grey paper, a small tilt, and specks of noise.
inline cairo_surface_t* page_picture(const std::vector<std::string>& lines, int w, int h, double font_px,
                                     double tilt_deg, unsigned seed) {
  cairo_surface_t* img = cairo_image_surface_create(CAIRO_FORMAT_RGB24, w, h);
  cairo_t* cr = cairo_create(img);
  cairo_set_source_rgb(cr, 0.93, 0.92, 0.89);
  cairo_paint(cr);
  cairo_translate(cr, w / 2.0, h / 2.0);
  cairo_rotate(cr, tilt_deg * M_PI / 180);
  cairo_translate(cr, -w / 2.0, -h / 2.0);
  cairo_set_source_rgb(cr, 0.12, 0.12, 0.14);
  cairo_select_font_face(cr, kPaperFont, CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_NORMAL);
  cairo_set_font_size(cr, font_px);
  double y = font_px * 3;
  for (const auto& l : lines) {
    cairo_move_to(cr, font_px * 3, y);
    cairo_show_text(cr, l.c_str());
    y += font_px * 1.6;
  }
  cairo_destroy(cr);
  cairo_surface_flush(img);
  // Specks, dark and light, as a phone camera and a cheap printer leave them.
  unsigned char* data = cairo_image_surface_get_data(img);
  int stride = cairo_image_surface_get_stride(img);
  std::uint32_t r = seed * 2654435761u + 1;
  for (int i = 0; i < w * h / 200; ++i) {
    r = r * 1664525u + 1013904223u;
    int x = static_cast<int>(r % static_cast<unsigned>(w));
    r = r * 1664525u + 1013904223u;
    int yy = static_cast<int>(r % static_cast<unsigned>(h));
    auto* px = reinterpret_cast<std::uint32_t*>(data + yy * stride) + x;
    std::uint32_t v = (r >> 24) & 1 ? 0x606060 : 0xFFFFFF;
    *px = v;
  }
  cairo_surface_mark_dirty(img);
  return img;
}

inline std::string photo_png(const std::vector<std::string>& lines, int w, int h, double font_px, double tilt_deg,
                             unsigned seed = 7) {
  cairo_surface_t* img = page_picture(lines, w, h, font_px, tilt_deg, seed);
  std::string out;
  cairo_surface_write_to_png_stream(img, append_bytes, &out);
  cairo_surface_destroy(img);
  return out;
}

/// A PDF whose pages are only pictures of text (no text layer), as a scanner makes them.
inline std::string scanned_pdf(const std::vector<std::vector<std::string>>& pages) { return two_column_pdf({}, pages); }

}  // namespace velmora::paper_test
