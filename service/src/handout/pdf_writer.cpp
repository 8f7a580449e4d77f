/*
 * Draws a handout's blocks onto A4 pages with Pango and Cairo, as a whole PDF or as a PNG of the
 * first page. One routine, run(), both measures and draws: without a Cairo context it only moves
 * the cursor and counts pages. laid_out() measures first, because the footers need the page total
 * and characters lacking a glyph must be known before anything is drawn; the drawing pass then
 * repeats the same steps. Cursor, page number and current context are shared by the methods, so
 * whatever changes spacing has to do so alike in both passes.
 */
#include "handout/pdf_writer.h"

#include <cairo-pdf.h>
#include <pango/pangocairo.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>
#include <numeric>
#include <set>
#include <stdexcept>

#include "textfmt.h"

namespace velmora::handout {
namespace {

// A4 in points, 2 cm margins.
constexpr double kPageW = 595.276, kPageH = 841.89, kMargin = 56.693;
// 595.276 less two margins of 56.693 leaves 481.89 points for text.
constexpr double kTextW = kPageW - 2 * kMargin;
// Body content ends at about 785.2; the footer is drawn below that, inside the bottom margin.
constexpr double kTop = kMargin, kBottom = kPageH - kMargin;
constexpr double kBody = 10.5;
constexpr double kLeading = 1.75;     // line height over the type size
constexpr double kOptionIndent = 21;  // two characters of the body
constexpr double kCellPad = 4;

// Pango reads the commas as a list of families in order of preference, so Latin text takes the
// first and Chinese characters fall back to the second.
const char* kSerif = "Liberation Serif, Noto Serif CJK SC";
const char* kSans = "Liberation Sans, Noto Sans CJK SC";

// Built by position, as in {kSans, 14, true}, so the order of the fields matters. Colours run from
// 0 to 1 and default to black.
struct Look {
  const char* family = kSerif;
  double size = kBody;
  bool bold = false;
  double r = 0, g = 0, b = 0;
};

// A PangoLayout is a reference-counted GObject, so it has to be released with g_object_unref and
// not with delete.
struct LayoutFree {
  void operator()(PangoLayout* l) const { g_object_unref(l); }
};
using LayoutPtr = std::unique_ptr<PangoLayout, LayoutFree>;

// Cairo hands over the output in pieces. `closure` is the target string, which must stay alive
// until the surface has finished writing.
cairo_status_t append_stream(void* closure, const unsigned char* data, unsigned int length) {
  static_cast<std::string*>(closure)->append(reinterpret_cast<const char*>(data), length);
  return CAIRO_STATUS_SUCCESS;
}

std::string page_footer(int n, int total) {
  return "第 " + std::to_string(n) + " 页 共 " + std::to_string(total) + " 页";
}

class Pdf {
 public:
  explicit Pdf(const Document& doc) : doc_(doc) {
    ctx_ = pango_font_map_create_context(pango_cairo_font_map_get_default());
    // At 72 dots per inch one point equals one Cairo unit, so type sizes and the page constants
    // share a scale.
    pango_cairo_context_set_resolution(ctx_, 72);
    pango_context_set_language(ctx_, pango_language_from_string("zh-cn"));
    // Unhinted metrics, so that what is measured is what the PDF shows.
    cairo_font_options_t* fo = cairo_font_options_create();
    cairo_font_options_set_hint_metrics(fo, CAIRO_HINT_METRICS_OFF);
    cairo_font_options_set_hint_style(fo, CAIRO_HINT_STYLE_NONE);
    pango_cairo_context_set_font_options(ctx_, fo);
    cairo_font_options_destroy(fo);
  }
  ~Pdf() { g_object_unref(ctx_); }
  // The class owns one reference to the context; a copy would release it a second time.
  Pdf(const Pdf&) = delete;
  Pdf& operator=(const Pdf&) = delete;

  // The blocks as printed, with the note on missing characters when some are; `pages` their count.
  std::vector<Block> laid_out(int* pages) {
    // Works on a copy, because replacing characters must leave the caller's document as it was.
    std::vector<Block> blocks = doc_.blocks;
    *pages = run(blocks, nullptr, 0);
    if (!unknown_.empty()) {
      // Pango would draw its code box, whose digits read back as text out of order; the
      // typesetter's mark for a missing character keeps the text whole and in order.
      for (Block& b : blocks) {
        for (Run& r : b.runs) r.text = mark_unknown(r.text);
        for (std::string& c : b.cells) c = mark_unknown(c);
        for (auto& row : b.rows) {
          for (std::string& c : row) c = mark_unknown(c);
        }
      }
      std::string some;
      int n = 0;
      for (char32_t c : unknown_) {
        // At most five characters are listed, the lowest code points first since the set is
        // ordered; the note still gives the full count.
        if (n++ == 5) break;
        char buf[16];
        std::snprintf(buf, sizeof buf, "%sU+%04X", some.empty() ? "" : "、", static_cast<unsigned>(c));
        some += buf;
      }
      Block note;
      note.kind = BlockKind::comment;
      note.runs.push_back({"【注】", true});
      note.runs.push_back({"本讲义有 " + std::to_string(unknown_.size()) + " 个字符（" + some +
                               "）本机字体无法显示，在 PDF 中以“〓”代替；Word 版保留了原字符。",
                           false});
      // The note takes up room and the replaced text may wrap differently, so the page total is
      // measured anew below.
      blocks.push_back(std::move(note));
      *pages = run(blocks, nullptr, 0);
    }
    return blocks;
  }

  // `scale` is pixels per point: at 2 the picture is 1191 by 1684 pixels.
  std::string first_page_png(double scale) {
    int pages = 0;
    std::vector<Block> blocks = laid_out(&pages);
    cairo_surface_t* surface =
        cairo_image_surface_create(CAIRO_FORMAT_RGB24, static_cast<int>(std::lround(kPageW * scale)),
                                   static_cast<int>(std::lround(kPageH * scale)));
    cairo_t* cr = cairo_create(surface);
    // A new image surface starts out black, so the paper has to be painted first.
    cairo_set_source_rgb(cr, 1, 1, 1);
    cairo_paint(cr);
    cairo_scale(cr, scale, scale);
    // Set before the drawing run so that new_page() stops drawing after page one.
    first_only_ = true;
    run(blocks, cr, pages);
    cairo_status_t status = cairo_status(cr);
    cairo_destroy(cr);
    std::string out;
    if (status == CAIRO_STATUS_SUCCESS) status = cairo_surface_write_to_png_stream(surface, append_stream, &out);
    // Released before the status is examined, so the throw leaks nothing.
    cairo_surface_destroy(surface);
    if (status != CAIRO_STATUS_SUCCESS) throw std::runtime_error(cairo_status_to_string(status));
    return out;
  }

  std::string write() {
    int pages = 0;
    std::vector<Block> blocks = laid_out(&pages);
    std::string out;
    cairo_surface_t* surface = cairo_pdf_surface_create_for_stream(append_stream, &out, kPageW, kPageH);
    cairo_pdf_surface_set_metadata(surface, CAIRO_PDF_METADATA_TITLE,
                                   (doc_.title + "（" + copy_name(doc_.copy) + "）").c_str());
    cairo_pdf_surface_set_metadata(surface, CAIRO_PDF_METADATA_CREATOR, "Velmora英语讲评工作台");
    cairo_t* cr = cairo_create(surface);
    run(blocks, cr, pages);
    // The status is read while the context still exists; errors during drawing are recorded there.
    cairo_status_t status = cairo_status(cr);
    cairo_destroy(cr);
    // Finishing writes out the rest of the PDF, the last page included, so `out` is complete only
    // after this call, and its errors show only in the surface status read next.
    cairo_surface_finish(surface);
    if (status == CAIRO_STATUS_SUCCESS) status = cairo_surface_status(surface);
    cairo_surface_destroy(surface);
    if (status != CAIRO_STATUS_SUCCESS) throw std::runtime_error(cairo_status_to_string(status));
    return out;
  }

 private:
  // Lays the blocks out; with `cr` it also draws them. Answers the number of pages.
  int run(const std::vector<Block>& blocks, cairo_t* cr, int total) {
    // Resets cursor and page number, which lets the same object be run several times. `unknown_`
    // is kept on purpose, as laid_out() reads it after the measuring run.
    cr_ = cr;
    total_ = total;
    page_ = 1;
    y_ = kTop;
    for (std::size_t i = 0; i < blocks.size(); ++i) block(blocks[i]);
    // Tests the member and not the parameter: a preview clears the member after page one, and the
    // last page must then get no footer on top of it.
    if (cr_) footer();
    return page_;
  }

  // Joins the runs into one paragraph so that wrapping works across them, with boldness laid over
  // byte ranges. The caller owns the layout.
  LayoutPtr layout(const std::vector<Run>& runs, const Look& look, double width,
                   PangoAlignment align = PANGO_ALIGN_LEFT, bool justify = false) {
    LayoutPtr l(pango_layout_new(ctx_));
    std::string text;
    PangoAttrList* attrs = pango_attr_list_new();
    for (const Run& r : runs) {
      std::size_t start = text.size();
      text += r.text;
      if (r.bold && !look.bold) {
        PangoAttribute* a = pango_attr_weight_new(PANGO_WEIGHT_BOLD);
        // Pango counts attribute positions in UTF-8 bytes, which is what the string size gives;
        // the end is exclusive.
        a->start_index = static_cast<guint>(start);
        a->end_index = static_cast<guint>(text.size());
        pango_attr_list_insert(attrs, a);
      }
    }
    PangoFontDescription* fd = pango_font_description_from_string(look.family);
    // Pango measures in units of 1/1024 point, so 10.5 becomes 10752; the width below is converted
    // the same way.
    pango_font_description_set_size(fd, static_cast<gint>(look.size * PANGO_SCALE));
    if (look.bold) pango_font_description_set_weight(fd, PANGO_WEIGHT_BOLD);
    pango_layout_set_font_description(l.get(), fd);
    pango_font_description_free(fd);
    pango_layout_set_text(l.get(), text.data(), static_cast<int>(text.size()));
    pango_layout_set_attributes(l.get(), attrs);
    // The layout holds its own reference to the list, so this one can go.
    pango_attr_list_unref(attrs);
    pango_layout_set_width(l.get(), static_cast<int>(width * PANGO_SCALE));
    // Breaks between words where possible and inside a word only when it is too long for a line.
    pango_layout_set_wrap(l.get(), PANGO_WRAP_WORD_CHAR);
    pango_layout_set_alignment(l.get(), align);
    pango_layout_set_justify(l.get(), justify);
    return l;
  }

  LayoutPtr plain(const std::string& text, const Look& look, double width, PangoAlignment align = PANGO_ALIGN_LEFT) {
    return layout({{text, false}}, look, width, align);
  }

  // Every line of a look is as high as every other, whichever faces it mixes, so that a Latin
  // line and a Chinese one sit on the same grid (in a table row too).
  static double line_height(const Look& look) { return look.size * kLeading; }
  // Centres the type in its line and puts the baseline 0.88 of the size below the top of the type.
  // For the body that is (18.375 - 10.5) / 2 + 9.24, about 13.18 points.
  static double baseline(const Look& look) { return (line_height(look) - look.size) / 2 + 0.88 * look.size; }

  // Has to agree with flow() and draw_at(), which advance by the same line height; Pango's own
  // line heights are not used.
  static double height(PangoLayout* l, const Look& look) {
    return line_height(look) * std::max(1, pango_layout_get_line_count(l));
  }

  void new_page() {
    if (cr_) {
      // The footer belongs to the page being left, so it is drawn before the page is shown and
      // before the number goes up.
      footer();
      // A preview draws the first page only, and lays out the rest for the page count.
      if (first_only_)
        cr_ = nullptr;
      else
        cairo_show_page(cr_);
    }
    ++page_;
    y_ = kTop;
  }

  void need(double h) {
    // Content already at the top of a page stays there even if it is too tall, as a new page would
    // offer no more room. The half point absorbs rounding in the cursor. At y 770 a height of 22
    // would reach 792, past 785.2, and so opens a new page.
    if (y_ + h > kBottom && y_ > kTop + 0.5) new_page();
  }

  std::string mark_unknown(const std::string& text) const {
    std::string out;
    out.reserve(text.size());
    for (char32_t c : decode_utf8(text)) append_utf8(out, unknown_.count(c) ? U'\u3013' : c);
    return out;
  }

  void collect_unknown(PangoLayoutLine* line) {
    // Gathers only while nothing is being drawn, which is early enough for laid_out() to replace
    // the characters before the drawing run.
    if (cr_) return;
    for (GSList* r = line->runs; r; r = r->next) {
      auto* item = static_cast<PangoGlyphItem*>(r->data);
      for (int i = 0; i < item->glyphs->num_glyphs; ++i) {
        PangoGlyph g = item->glyphs->glyphs[i].glyph;
        // Pango's empty glyph for a line break or a space of zero width is not a missing face.
        if ((g & PANGO_GLYPH_UNKNOWN_FLAG) && g != PANGO_GLYPH_EMPTY) {
          // Pango stores the code point of a character without a glyph in the glyph number itself,
          // next to the flag.
          char32_t c = g & ~PANGO_GLYPH_UNKNOWN_FLAG;
          if (c >= 0x20) unknown_.insert(c);
        }
      }
    }
  }

  void set_colour(const Look& look) {
    if (cr_) cairo_set_source_rgb(cr_, look.r, look.g, look.b);
  }

  // Sets `l` line by line from the cursor at `x`, going on to the next page where one ends.
  void flow(PangoLayout* l, double x, const Look& look) {
    double lh = line_height(look);
    PangoLayoutIter* it = pango_layout_get_iter(l);
    do {
      PangoLayoutLine* line = pango_layout_iter_get_line_readonly(it);
      PangoRectangle logical;
      pango_layout_iter_get_line_extents(it, nullptr, &logical);
      // The check is made for each line, which lets a long paragraph split across pages; draw_at()
      // has no such check.
      if (y_ + lh > kBottom && y_ > kTop + 0.5) new_page();
      collect_unknown(line);
      // Tested after the page break on purpose, since new_page() may just have cleared the
      // context.
      if (cr_) {
        set_colour(look);
        // Only the horizontal offset comes from Pango, as it carries the alignment; the vertical
        // position follows the fixed line grid.
        cairo_move_to(cr_, x + logical.x / static_cast<double>(PANGO_SCALE), y_ + baseline(look));
        pango_cairo_show_layout_line(cr_, line);
      }
      y_ += lh;
    } while (pango_layout_iter_next_line(it));
    pango_layout_iter_free(it);
  }

  // Draws `l` whole with its top at (x, y), lines spaced as flow() spaces them.
  void draw_at(PangoLayout* l, double x, double y, const Look& look) {
    double lh = line_height(look);
    PangoLayoutIter* it = pango_layout_get_iter(l);
    do {
      PangoLayoutLine* line = pango_layout_iter_get_line_readonly(it);
      collect_unknown(line);
      if (cr_) {
        PangoRectangle logical;
        pango_layout_iter_get_line_extents(it, nullptr, &logical);
        set_colour(look);
        cairo_move_to(cr_, x + logical.x / static_cast<double>(PANGO_SCALE), y + baseline(look));
        pango_cairo_show_layout_line(cr_, line);
      }
      y += lh;
    } while (pango_layout_iter_next_line(it));
    pango_layout_iter_free(it);
  }

  void rule(double x0, double y, double x1, double width = 0.5) {
    if (!cr_) return;
    cairo_set_source_rgb(cr_, 0, 0, 0);
    cairo_set_line_width(cr_, width);
    cairo_move_to(cr_, x0, y);
    cairo_line_to(cr_, x1, y);
    cairo_stroke(cr_);
  }

  void footer() {
    Look look{kSans, 9};
    auto l = plain(page_footer(page_, total_), look, kTextW, PANGO_ALIGN_CENTER);
    // Goes through draw_at() because flow() would see the cursor limit passed and open another
    // page.
    draw_at(l.get(), kMargin, kBottom + 18, look);
  }

  void block(const Block& b) {
    switch (b.kind) {
      case BlockKind::title:
        text_block(b, {kSans, 18, true}, PANGO_ALIGN_CENTER, 4, 4);
        break;
      case BlockKind::subtitle:
        text_block(b, {kSans, 12}, PANGO_ALIGN_CENTER, 0, 8);
        break;
      case BlockKind::heading1:
        text_block(b, {kSans, 14, true}, PANGO_ALIGN_LEFT, 10, 4);
        break;
      case BlockKind::heading2:
        text_block(b, {kSans, 12, true}, PANGO_ALIGN_LEFT, 6, 2);
        break;
      case BlockKind::paragraph:
        text_block(b, {}, PANGO_ALIGN_LEFT, 0, 3, 0, true);
        break;
      case BlockKind::comment:
        text_block(b, {kSerif, kBody, false, 0.12, 0.22, 0.39}, PANGO_ALIGN_LEFT, 0, 2, kOptionIndent, true);
        break;
      case BlockKind::options:
        options(b);
        break;
      case BlockKind::table:
        table(b);
        break;
      case BlockKind::ruled:
        for (int i = 0; i < b.lines; ++i) {
          // Room is asked for line by line, so a group of ruled lines may split over two pages.
          need(22);
          y_ += 22;
          rule(kMargin, y_ - 3, kMargin + kTextW);
        }
        y_ += 4;
        break;
      case BlockKind::fill_line:
        fill_line(b);
        break;
    }
  }

  void text_block(const Block& b, const Look& look, PangoAlignment align, double before, double after,
                  double indent = 0, bool justify = false) {
    auto l = layout(b.runs, look, kTextW - indent, align, justify);
    bool keep = b.keep_with_next || b.kind == BlockKind::heading1 || b.kind == BlockKind::heading2;
    // A heading keeps a table's head and first rows, or a few lines of text, below it.
    if (keep)
      need(before + height(l.get(), look) +
           (b.keep_with_next && b.kind == BlockKind::paragraph ? 2 : 5) * kBody * kLeading);
    // The space before is dropped at the top of a page, so text there starts at the margin.
    if (y_ > kTop + 0.5) y_ += before;
    flow(l.get(), kMargin + indent, look);
    y_ += after;
  }

  void options(const Block& b) {
    Look look;
    int cols = std::max(1, b.columns);
    double x0 = kMargin + kOptionIndent;
    double col_w = (kTextW - kOptionIndent) / cols;
    // The question number sits in the indent to the left of the first option; the extra 20 points
    // let it reach beyond the indent before it wraps.
    LayoutPtr lead = b.runs.empty() ? nullptr : layout(b.runs, look, kOptionIndent + 20);
    for (std::size_t i = 0; i < b.cells.size(); i += static_cast<std::size_t>(cols)) {
      if (cols == 1) {
        auto l = plain(b.cells[i], look, kTextW - kOptionIndent);
        // Makes sure of the first line before the number is drawn; otherwise flow() could turn the
        // page and leave the number behind.
        need(line_height(look));
        if (i == 0 && lead) draw_at(lead.get(), kMargin, y_, look);
        flow(l.get(), x0, look);
        continue;
      }
      std::vector<LayoutPtr> row;
      double h = 0;
      for (int c = 0; c < cols && i + static_cast<std::size_t>(c) < b.cells.size(); ++c) {
        // Six points stay free between columns. With four columns each is about 115 points wide,
        // and 18 half-width cells at 5.25 points take 94.5, so options that short fit on one line.
        row.push_back(plain(b.cells[i + static_cast<std::size_t>(c)], look, col_w - 6));
        h = std::max(h, height(row.back().get(), look));
      }
      // A row of several columns is reserved by its tallest cell and kept whole, as draw_at() does
      // not break pages.
      need(h);
      if (i == 0 && lead) draw_at(lead.get(), kMargin, y_, look);
      for (std::size_t c = 0; c < row.size(); ++c) draw_at(row[c].get(), x0 + static_cast<double>(c) * col_w, y_, look);
      y_ += h;
    }
    y_ += 3;
  }

  void table(const Block& b) {
    int total = std::max(1, std::accumulate(b.widths.begin(), b.widths.end(), 0));
    // Holds the column edges, one more than there are columns. Widths 3, 1 and 6 put them at about
    // 56.7, 201.3, 249.4 and 538.6.
    std::vector<double> xs{kMargin};
    for (int w : b.widths) xs.push_back(xs.back() + kTextW * w / total);
    Look head{kSans, kBody, true}, body;
    auto lay_row = [&](const std::vector<std::string>& row, const Look& look, std::vector<LayoutPtr>* out) {
      double h = 0;
      for (std::size_t c = 0; c < row.size() && c + 1 < xs.size(); ++c) {
        out->push_back(plain(row[c], look, xs[c + 1] - xs[c] - 2 * kCellPad));
        // An empty cell adds no height, so a row without text is only padding and the minimum of
        // 34 points takes over, leaving room for handwriting.
        h = std::max(h, row[c].empty() ? 0.0 : height(out->back().get(), look));
      }
      bool empty = std::all_of(row.begin(), row.end(), [](const std::string& s) { return s.empty(); });
      return std::max(h + 2 * kCellPad, empty ? 34.0 : 0.0);
    };
    auto draw_row = [&](const std::vector<LayoutPtr>& cells, const std::vector<std::string>& row, double h,
                        const Look& look, bool shaded) {
      // The shading goes first because whatever is drawn later covers it.
      if (cr_ && shaded) {
        cairo_set_source_rgb(cr_, 0.906, 0.902, 0.902);
        cairo_rectangle(cr_, xs.front(), y_, xs.back() - xs.front(), h);
        cairo_fill(cr_);
      }
      for (std::size_t c = 0; c < cells.size(); ++c) {
        if (!row[c].empty()) draw_at(cells[c].get(), xs[c] + kCellPad, y_ + kCellPad, look);
      }
      if (cr_) {
        cairo_set_source_rgb(cr_, 0, 0, 0);
        cairo_set_line_width(cr_, 0.5);
        cairo_rectangle(cr_, xs.front(), y_, xs.back() - xs.front(), h);
        for (std::size_t c = 1; c + 1 < xs.size(); ++c) {
          cairo_move_to(cr_, xs[c], y_);
          cairo_line_to(cr_, xs[c], y_ + h);
        }
        cairo_stroke(cr_);
      }
      y_ += h;
    };
    if (b.rows.empty()) return;
    std::vector<LayoutPtr> header;
    double hh = lay_row(b.rows.front(), head, &header);
    // Keeps the header together with room for about two body lines, so it does not end a page
    // alone.
    need(hh + 2 * kBody * kLeading);
    draw_row(header, b.rows.front(), hh, head, true);
    for (std::size_t r = 1; r < b.rows.size(); ++r) {
      std::vector<LayoutPtr> cells;
      double h = lay_row(b.rows[r], body, &cells);
      // Needs no test for the top of a page, because a header always stands above the row. The
      // header's layouts are made once and drawn again on each page.
      if (y_ + h > kBottom) {
        // A row goes whole to the next page, under the header again.
        new_page();
        draw_row(header, b.rows.front(), hh, head, true);
      }
      draw_row(cells, b.rows[r], h, body, false);
    }
    y_ += 8;
  }

  void fill_line(const Block& b) {
    Look look;
    double slot = kTextW / std::max<std::size_t>(1, b.cells.size());
    need(24);
    y_ += 6;
    for (std::size_t i = 0; i < b.cells.size(); ++i) {
      double x = kMargin + slot * static_cast<double>(i);
      auto l = plain(b.cells[i] + "：", look, slot);
      PangoRectangle logical;
      pango_layout_get_extents(l.get(), nullptr, &logical);
      double w = logical.width / static_cast<double>(PANGO_SCALE);
      draw_at(l.get(), x, y_, look);
      // The line starts two points after the measured label and ends 20 short of the slot, which
      // separates it from the next label. Two labels get slots of about 241 points.
      rule(x + w + 2, y_ + baseline(look) + 2, x + slot - 20);
    }
    y_ += 24;
  }

  // A reference, so the document must outlive this object.
  const Document& doc_;
  PangoContext* ctx_ = nullptr;
  // Null while measuring; the drawing helpers test it and then do nothing but track positions.
  cairo_t* cr_ = nullptr;
  int page_ = 1, total_ = 0;
  double y_ = kTop;
  std::set<char32_t> unknown_;
  bool first_only_ = false;
};

}  // namespace

// Uses a fresh object per call, so no cursor or character state carries over. Throws
// std::runtime_error with Cairo's message when drawing or writing fails.
std::string write_pdf(const Document& doc) {
  Pdf pdf(doc);
  return pdf.write();
}

std::string first_page_png(const Document& doc, double scale) {
  Pdf pdf(doc);
  return pdf.first_page_png(scale);
}

}  // namespace velmora::handout
