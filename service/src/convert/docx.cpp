#include "convert/docx.h"

#include <zip.h>

#include <deque>
#include <memory>
#include <optional>
#include <vector>

#include "convert/docx_numbering.h"

namespace velmora::convert {
namespace {

// The archive is only read, so it is discarded rather than closed with a write; this also releases
// the source it owns.
struct ZipCloser {
  void operator()(zip_t* z) const { zip_discard(z); }
};
using ZipPtr = std::unique_ptr<zip_t, ZipCloser>;

const ConvertError& bomb_error() {
  static const ConvertError e(413, "docx 解压后体积过大（疑似压缩炸弹），已拒绝处理");
  return e;
}

ConvertError broken_docx() { return ConvertError(422, "docx 文件已损坏，无法读取，请在 Word 中重新保存后再上传"); }

/// One entry, read with a cap: the sizes an archive declares are not to be trusted.
std::optional<std::string> read_entry(zip_t* z, const char* name, std::uint64_t cap) {
  zip_int64_t index = zip_name_locate(z, name, ZIP_FL_NOCASE);
  if (index < 0) return std::nullopt;
  zip_stat_t st;
  zip_stat_init(&st);
  bool declared = zip_stat_index(z, static_cast<zip_uint64_t>(index), 0, &st) == 0 && (st.valid & ZIP_STAT_SIZE);
  if (declared && st.size > cap) throw bomb_error();
  // The conversion's memory was reserved for the declared size: an entry that unpacks to more
  // than it declares is broken, not merely large.
  if (declared) cap = st.size;
  zip_file_t* f = zip_fopen_index(z, static_cast<zip_uint64_t>(index), 0);
  if (!f) throw broken_docx();
  std::string out;
  if (declared) out.reserve(static_cast<std::size_t>(st.size));
  char buf[64 * 1024];
  for (;;) {
    zip_int64_t n = zip_fread(f, buf, sizeof buf);
    if (n < 0) {
      zip_fclose(f);
      throw broken_docx();
    }
    if (n == 0) break;
    out.append(buf, static_cast<std::size_t>(n));
    if (out.size() > cap) {
      zip_fclose(f);
      if (declared) throw broken_docx();
      throw bomb_error();
    }
  }
  zip_fclose(f);
  return out;
}

void parse_xml(const std::string& text, pugi::xml_document& doc) {
  // Whitespace-only text nodes matter: an underlined run of spaces is a blank of the paper.
  auto r = doc.load_buffer(text.data(), text.size(), pugi::parse_default | pugi::parse_ws_pcdata);
  if (!r) throw broken_docx();
}

// The set is compared byte by byte: C2 A0 is the UTF-8 form of the no-break space. An empty view
// counts as blank too, so run() tests for that first.
bool only_blank(std::string_view s) { return s.find_first_not_of(" \t\xC2\xA0") == std::string_view::npos; }

/// Walks the body in document order with a stack of its own: how deep elements nest is the
/// file's choice (a 2 KB archive can nest 200,000 of them), and the thread's stack is not.
class Walker {
 public:
  Walker(Numbering& numbering, const Deadline& deadline) : numbering_(numbering), deadline_(deadline) {}

  /// Block content (body, cell, text box, content control) as lines.
  void blocks(pugi::xml_node body, std::vector<std::string>& lines) {
    push(Walk::blocks, body, &lines);
    while (!stack_.empty()) {
      Frame& top = stack_.back();
      pugi::xml_node n = top.next;
      while (n && n.type() != pugi::node_element) n = n.next_sibling();
      if (!n) {
        Frame done = top;
        stack_.pop_back();
        finish(done);
        continue;
      }
      top.next = n.next_sibling();
      Frame at = top;  // pushing below may move the stack
      switch (at.walk) {
        case Walk::blocks:
          block(n, at);
          break;
        case Walk::paragraph:
        case Walk::inline_content:
          inline_element(n, at);
          break;
        case Walk::run:
          run_element(n, at);
          break;
        case Walk::math:
          math_element(n, at);
          break;
        case Walk::boxes:
          box_element(n, at);
          break;
        case Walk::table:
          table_element(n, at);
          break;
        case Walk::row:
          cell(n, at);
          break;
        case Walk::cell:
          break;  // walks nothing itself: its blocks are above it
      }
    }
  }

  bool numbered() const { return numbered_; }

 private:
  /// A paragraph's text. An underline drawn over a question number, or over spaces in the runs
  /// either side of one, is the numbered blank "__41__": a bare number in a passage means nothing.
  struct Line {
    enum class End : unsigned char { text, blank, number, numbered_blank };
    std::string text;
    End end = End::text;
    std::size_t number_at = 0;  // End::number: where the bare number starts
    void add(std::string_view s) {
      if (s.empty()) return;
      text += s;
      end = End::text;
    }
    void blank() {
      if (end == End::number) {
        std::string n = text.substr(number_at);
        text.resize(number_at);
        numbered(n);
      } else if (end == End::text) {
        text += "____";
        end = End::blank;
      }
    }
    /// A run that holds only a number (spaces around it aside), underlined or not.
    void number(std::string_view run, std::string_view n, bool underlined) {
      if (end == End::blank) {
        text.resize(text.size() - 4);
        numbered(n);
      } else if (underlined && n.size() != run.size()) {
        numbered(n);
      } else {
        number_at = text.size() + run.find(n);
        text += run;
        end = End::number;
      }
    }

   private:
    void numbered(std::string_view n) {
      text.append("__").append(n).append("__");
      end = End::numbered_blank;
    }
  };

  /// The number a run holds alone, spaces around it aside: "41", "  41  "; empty otherwise.
  static std::string_view bare_number(std::string_view t) {
    std::size_t a = t.find_first_not_of(" \t"), b = t.find_last_not_of(" \t");
    if (a == std::string_view::npos || b - a >= 3) return {};
    std::string_view n = t.substr(a, b - a + 1);
    for (char c : n) {
      if (c < '0' || c > '9') return {};
    }
    return n;
  }
  struct Paragraph {
    Line line;
    std::vector<std::string> boxes;  // text boxes anchored in it, as lines after it
  };

  enum class Walk : unsigned char { blocks, paragraph, inline_content, run, math, boxes, table, row, cell };

  /// One element being walked: the child to look at next and where its text goes. What a
  /// paragraph, row or cell builds lives on the side stacks below, so a frame stays small.
  struct Frame {
    Walk walk;
    bool flag = false;  // blocks: a text box's content; run: underlined
    pugi::xml_node next;
    std::vector<std::string>* lines = nullptr;  // blocks, table, row, paragraph: the lines written to
    Line* line = nullptr;                       // inline content, run, math: the paragraph's line
    std::vector<std::string>* boxes = nullptr;  // inline content, run, boxes: the paragraph's boxes
  };

  void push(Walk walk, pugi::xml_node n, std::vector<std::string>* lines, bool flag = false) {
    Frame f;
    f.walk = walk;
    f.flag = flag;
    f.next = n.first_child();
    f.lines = lines;
    stack_.push_back(f);
  }

  void push_inline(Walk walk, pugi::xml_node n, const Frame& at, bool flag = false) {
    Frame f;
    f.walk = walk;
    f.flag = flag;
    f.next = n.first_child();
    f.line = at.line;
    f.boxes = at.boxes;
    stack_.push_back(f);
  }

  /// Of Word's alternatives, the first choice (the modern form) or else the fallback; never both.
  static pugi::xml_node chosen(pugi::xml_node alt) {
    pugi::xml_node c = child(alt, "Choice");
    return c ? c : child(alt, "Fallback");
  }

  void block(pugi::xml_node n, const Frame& at) {
    std::string_view name = local_name(n.name());
    if (name == "p") {
      paragraph(n, at.lines);
    } else if (name == "tbl") {
      push(Walk::table, n, at.lines);
    } else if (name == "sdt") {
      push(Walk::blocks, child(n, "sdtContent"), at.lines);
    } else if (name == "customXml" || name == "ins" || name == "moveTo" || name == "AlternateContent") {
      push(Walk::blocks, name == "AlternateContent" ? chosen(n) : n, at.lines);
    }
  }

  void paragraph(pugi::xml_node p, std::vector<std::string>* lines) {
    if (++paragraphs_ % 256 == 0) deadline_.check();
    Paragraph& para = paragraphs_open_.emplace_back();
    bool counted = false;
    para.line.add(numbering_.next_label(child(p, "pPr"), &counted));
    numbered_ = numbered_ || counted;
    push(Walk::paragraph, p, lines);
    stack_.back().line = &para.line;
    stack_.back().boxes = &para.boxes;
  }

  void inline_element(pugi::xml_node n, const Frame& at) {
    std::string_view name = local_name(n.name());
    if (name == "r") {
      run(n, at);
    } else if (name == "hyperlink" || name == "ins" || name == "moveTo" || name == "smartTag" || name == "customXml" ||
               name == "fldSimple" || name == "dir" || name == "bdo") {
      push_inline(Walk::inline_content, n, at);  // a simple field's children are its shown result
    } else if (name == "sdt") {
      push_inline(Walk::inline_content, child(n, "sdtContent"), at);
    } else if (name == "AlternateContent") {
      push_inline(Walk::inline_content, chosen(n), at);
    } else if (name == "oMath" || name == "oMathPara") {
      push_inline(Walk::math, n, at);
    }
    // del, moveFrom (deleted revisions), comment ranges, bookmarks, proofing marks: nothing shown.
  }

  void math_element(pugi::xml_node c, const Frame& at) {
    if (local_name(c.name()) == "t")
      at.line->add(c.child_value());
    else
      push_inline(Walk::math, c, at);
  }

  void run(pugi::xml_node r, const Frame& at) {
    pugi::xml_node rpr = child(r, "rPr");
    if (child(rpr, "vanish") && attr(child(rpr, "vanish"), "val") != "0" &&
        attr(child(rpr, "vanish"), "val") != "false") {
      return;  // hidden text is not on the printed paper
    }
    pugi::xml_node u = child(rpr, "u");
    bool underlined = u && attr(u, "val") != "none" && attr(u, "val") != "0";
    push_inline(Walk::run, r, at, underlined);
  }

  void run_element(pugi::xml_node n, const Frame& at) {
    std::string_view name = local_name(n.name());
    if (name == "fldChar") {
      std::string type = attr(n, "fldCharType");
      if (type == "begin") {
        fields_.push_back(true);
        ++field_codes_;
      } else if (type == "separate" && !fields_.empty()) {
        if (fields_.back()) --field_codes_;
        fields_.back() = false;
      } else if (type == "end" && !fields_.empty()) {
        if (fields_.back()) --field_codes_;
        fields_.pop_back();
      }
      return;
    }
    if (field_codes_ > 0) return;  // a field's instruction, not its shown result
    Line& line = *at.line;
    if (name == "t") {
      std::string_view t = n.child_value();
      if (at.flag && !t.empty() && only_blank(t))
        line.blank();
      else if (std::string_view n = bare_number(t); !n.empty())
        line.number(t, n, at.flag);
      else
        line.add(t);
    } else if (name == "tab" || name == "ptab") {
      if (at.flag)
        line.blank();
      else
        line.add("\t");
    } else if (name == "br" || name == "cr") {
      line.add("\n");
    } else if (name == "noBreakHyphen") {
      line.add("-");
    } else if (name == "drawing" || name == "pict" || name == "AlternateContent" || name == "object") {
      // Text boxes and shapes anchored in a run, in document order, as lines after its paragraph.
      push_inline(Walk::boxes, name == "AlternateContent" ? chosen(n) : n, at);
    }
    // instrText, delText, footnote/endnote/comment references, softHyphen: not shown text.
  }

  void box_element(pugi::xml_node c, const Frame& at) {
    std::string_view name = local_name(c.name());
    if (name == "txbxContent") {
      if (box_depth_ < 8) {
        ++box_depth_;
        push(Walk::blocks, c, at.boxes, true);
      }
    } else {
      push_inline(Walk::boxes, name == "AlternateContent" ? chosen(c) : c, at);
    }
  }

  /// Rows as lines, cells joined by two spaces; a cell's own lines are joined by a space.
  void table_element(pugi::xml_node tr, const Frame& at) {
    std::string_view name = local_name(tr.name());
    if (name == "sdt" || name == "customXml") {
      push(Walk::table, name == "sdt" ? child(tr, "sdtContent") : tr, at.lines);
    } else if (name == "tr") {
      rows_.emplace_back();
      push(Walk::row, tr, at.lines);
    }
  }

  void cell(pugi::xml_node tc, const Frame&) {
    std::string_view name = local_name(tc.name());
    pugi::xml_node c = tc;
    if (name == "sdt")
      c = child(child(tc, "sdtContent"), "tc");
    else if (name != "tc")
      return;
    push(Walk::cell, pugi::xml_node(), nullptr);
    push(Walk::blocks, c, &cells_.emplace_back());
  }

  void finish(const Frame& f) {
    switch (f.walk) {
      case Walk::blocks:
        if (f.flag) --box_depth_;
        break;
      case Walk::paragraph: {
        Paragraph& para = paragraphs_open_.back();
        // Line breaks inside the paragraph become lines of their own.
        const std::string& text = para.line.text;
        std::size_t start = 0;
        for (;;) {
          auto nl = text.find('\n', start);
          f.lines->push_back(text.substr(start, nl == std::string::npos ? std::string::npos : nl - start));
          if (nl == std::string::npos) break;
          start = nl + 1;
        }
        for (auto& b : para.boxes) f.lines->push_back(std::move(b));
        paragraphs_open_.pop_back();
        break;
      }
      case Walk::row:
        f.lines->push_back(std::move(rows_.back()));
        rows_.pop_back();
        break;
      case Walk::cell: {
        std::string text;
        for (auto& l : cells_.back()) {
          auto a = l.find_first_not_of(" \t");
          if (a == std::string::npos) continue;
          auto b = l.find_last_not_of(" \t");
          if (!text.empty()) text += ' ';
          text += l.substr(a, b - a + 1);
        }
        cells_.pop_back();
        std::string& row = rows_.back();
        if (text.empty()) break;
        if (!row.empty()) row += "  ";
        row += text;
        break;
      }
      default:
        break;
    }
  }

  Numbering& numbering_;
  const Deadline& deadline_;
  std::vector<Frame> stack_;
  // What open paragraphs, rows and cells have built so far, innermost last; a deque, because
  // frames point into it while it grows.
  std::deque<Paragraph> paragraphs_open_;
  std::deque<std::string> rows_;
  std::deque<std::vector<std::string>> cells_;
  std::vector<bool> fields_;     // open fields; true while in the instruction part
  std::size_t field_codes_ = 0;  // how many of them are
  bool numbered_ = false;
  int box_depth_ = 0;
  std::size_t paragraphs_ = 0;
};

/// The parts docx_to_text reads; each is parsed whole.
constexpr const char* kReadParts[] = {"word/document.xml", "word/numbering.xml", "word/styles.xml"};

}  // namespace

std::uint64_t docx_memory(std::string_view bytes, const Limits& limits) {
  // pugixml's DOM with the text it was parsed from, per byte of XML (bench/convert, 31 MiB of
  // each): 4.8 for Word's usual markup, 9.4 for a letter a run, 17 for empty one-letter
  // elements, the most nodes a byte can hold. The declared size cannot tell them apart.
  constexpr std::uint64_t kXmlFactor = 18;
  std::uint64_t total = 2 * static_cast<std::uint64_t>(bytes.size());  // the request and the worker's copy
  zip_error_t err;
  zip_error_init(&err);
  zip_source_t* src = zip_source_buffer_create(bytes.data(), bytes.size(), 0, &err);
  if (!src) return total;
  ZipPtr zip(zip_open_from_source(src, ZIP_RDONLY, &err));
  zip_error_fini(&err);
  if (!zip) {
    zip_source_free(src);
    return total;
  }
  for (const char* part : kReadParts) {
    zip_int64_t index = zip_name_locate(zip.get(), part, ZIP_FL_NOCASE);
    if (index < 0) continue;
    zip_stat_t st;
    zip_stat_init(&st);
    bool declared =
        zip_stat_index(zip.get(), static_cast<zip_uint64_t>(index), 0, &st) == 0 && (st.valid & ZIP_STAT_SIZE);
    // A part over the limit is refused before it is read, at no cost.
    std::uint64_t size =
        declared ? std::min<std::uint64_t>(st.size, limits.max_docx_part_bytes) : limits.max_docx_part_bytes;
    total += size * kXmlFactor;
  }
  return total;
}

DocxText docx_to_text(std::string_view bytes, const Limits& limits, const Deadline& deadline) {
  zip_error_t err;
  zip_error_init(&err);
  // The zero means that libzip does not take over the buffer, so bytes must stay alive as long as
  // the archive.
  zip_source_t* src = zip_source_buffer_create(bytes.data(), bytes.size(), 0, &err);
  if (!src) throw broken_docx();
  ZipPtr zip(zip_open_from_source(src, ZIP_RDONLY, &err));
  zip_error_fini(&err);
  if (!zip) {
    // The archive owns the source only after a successful open; on failure it has to be freed
    // here.
    zip_source_free(src);
    throw ConvertError(415, "文件不是有效的 docx（压缩包无法打开），请在 Word 中另存为 docx 后再上传");
  }
  // What the archive declares decides before anything is unpacked.
  zip_int64_t entries = zip_get_num_entries(zip.get(), 0);
  if (entries > 10000) throw bomb_error();
  std::uint64_t declared = 0;
  for (zip_int64_t i = 0; i < entries; ++i) {
    zip_stat_t st;
    zip_stat_init(&st);
    // Entries without a declared size add nothing to the sum; for the parts that are read, the cap
    // in read_entry still holds.
    if (zip_stat_index(zip.get(), static_cast<zip_uint64_t>(i), 0, &st) == 0 && (st.valid & ZIP_STAT_SIZE)) {
      declared += st.size;
    }
    if (declared > limits.max_docx_total_bytes) throw bomb_error();
  }

  auto document = read_entry(zip.get(), "word/document.xml", limits.max_docx_part_bytes);
  if (!document) {
    if (zip_name_locate(zip.get(), "xl/workbook.xml", ZIP_FL_NOCASE) >= 0 ||
        zip_name_locate(zip.get(), "ppt/presentation.xml", ZIP_FL_NOCASE) >= 0) {
      throw ConvertError(415, "这是 Excel 或 PowerPoint 文件，请把试卷另存为 docx 或 PDF 后再上传");
    }
    if (zip_name_locate(zip.get(), "[Content_Types].xml", 0) >= 0) {
      throw ConvertError(422, "docx 文件缺少正文（word/document.xml），文件可能已损坏，请在 Word 中重新保存后再上传");
    }
    throw ConvertError(415, "压缩包不是 Word 文档（docx），请上传 docx、PDF、文本或图片");
  }
  deadline.check();
  pugi::xml_document doc, numbering_doc, styles_doc;
  parse_xml(*document, doc);
  // pugixml parsed its own copy, so the raw XML can go before the other parts are unpacked.
  document->clear();
  document->shrink_to_fit();
  // Both parts are optional. Without numbering.xml no list is known and paragraphs get no label;
  // without styles.xml only a paragraph's own numPr counts.
  if (auto n = read_entry(zip.get(), "word/numbering.xml", limits.max_docx_part_bytes)) parse_xml(*n, numbering_doc);
  if (auto s = read_entry(zip.get(), "word/styles.xml", limits.max_docx_part_bytes)) parse_xml(*s, styles_doc);
  Numbering numbering;
  numbering.load(numbering_doc, styles_doc);

  pugi::xml_node body = child(doc.document_element(), "body");
  if (!body) throw ConvertError(422, "docx 文件缺少正文，文件可能已损坏，请在 Word 中重新保存后再上传");
  Walker walker(numbering, deadline);
  std::vector<std::string> lines;
  walker.blocks(body, lines);
  deadline.check();
  DocxText out;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i) out.text += '\n';
    out.text += lines[i];
  }
  out.numbering = walker.numbered();
  return out;
}

}  // namespace velmora::convert
