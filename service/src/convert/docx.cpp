/*
 * Opens the archive in memory, refuses it early on what it declares, then parses the main part and
 * walks its tree into lines. Walker recurses from blocks into paragraphs, tables and runs,
 * appending as it goes. Document order matters, because the list counters in Numbering and the
 * open fields in Walker carry over from one paragraph to the next. Numbering therefore has to be
 * loaded before the walk, and numbered() gives its final answer only after it.
 */
#include "convert/docx.h"

#include <zip.h>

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
  // A missing entry gives nullopt, so the caller decides whether the part is required; an entry
  // that exists but is empty gives an empty string.
  zip_int64_t index = zip_name_locate(z, name, ZIP_FL_NOCASE);
  if (index < 0) return std::nullopt;
  zip_stat_t st;
  zip_stat_init(&st);
  if (zip_stat_index(z, static_cast<zip_uint64_t>(index), 0, &st) == 0 && (st.valid & ZIP_STAT_SIZE) && st.size > cap) {
    throw bomb_error();
  }
  zip_file_t* f = zip_fopen_index(z, static_cast<zip_uint64_t>(index), 0);
  if (!f) throw broken_docx();
  std::string out;
  char buf[64 * 1024];
  for (;;) {
    zip_int64_t n = zip_fread(f, buf, sizeof buf);
    if (n < 0) {
      zip_fclose(f);
      throw broken_docx();
    }
    if (n == 0) break;
    out.append(buf, static_cast<std::size_t>(n));
    // Checked after each chunk, so the text never runs more than one 64 KiB buffer past the cap.
    // The handle has no owner object, which is why these ways out close it by hand.
    if (out.size() > cap) {
      zip_fclose(f);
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

// Use one Walker for one document, since its state spans paragraphs. It keeps references only, so
// the Numbering and the Deadline must outlive it.
class Walker {
 public:
  Walker(Numbering& numbering, const Deadline& deadline) : numbering_(numbering), deadline_(deadline) {}

  /// Block content (body, cell, text box, content control) as lines.
  void blocks(pugi::xml_node parent, std::vector<std::string>& lines) {
    for (pugi::xml_node n = parent.first_child(); n; n = n.next_sibling()) {
      if (n.type() != pugi::node_element) continue;
      std::string_view name = local_name(n.name());
      if (name == "p") {
        paragraph(n, lines);
      } else if (name == "tbl") {
        table(n, lines);
      } else if (name == "sdt") {
        blocks(child(n, "sdtContent"), lines);
      } else if (name == "customXml" || name == "ins" || name == "moveTo" || name == "AlternateContent") {
        blocks(name == "AlternateContent" ? chosen(n) : n, lines);
      }
    }
  }

  bool numbered() const { return numbered_; }

 private:
  // A paragraph being built. The flag merges neighbouring blanks: underlined spaces, an underlined
  // tab and more underlined spaces give one "____", but with "cm" added between them there are
  // two. Adding an empty string leaves the flag alone, so an empty text node does not split a
  // blank.
  struct Line {
    std::string text;
    bool blank_at_end = false;  // the last thing written was "____"
    void add(std::string_view s) {
      if (s.empty()) return;
      text += s;
      blank_at_end = false;
    }
    void blank() {
      if (!blank_at_end) text += "____";
      blank_at_end = true;
    }
  };

  /// Of Word's alternatives, the first choice (the modern form) or else the fallback; never both.
  static pugi::xml_node chosen(pugi::xml_node alt) {
    pugi::xml_node c = child(alt, "Choice");
    return c ? c : child(alt, "Fallback");
  }

  void paragraph(pugi::xml_node p, std::vector<std::string>& lines) {
    // Paragraphs in cells and text boxes are counted here as well, so a document that is one big
    // table still meets the time limit.
    if (++paragraphs_ % 256 == 0) deadline_.check();
    Line line;
    bool counted = false;
    // Ask once per paragraph and before its content: next_label advances the list counters, and
    // text boxes inside the paragraph may hold list items of their own.
    line.add(numbering_.next_label(child(p, "pPr"), &counted));
    numbered_ = numbered_ || counted;
    std::vector<std::string> boxes;
    inline_content(p, line, boxes);
    // Line breaks inside the paragraph become lines of their own.
    std::size_t start = 0;
    // Text "A\nB" gives the lines "A" and "B", and an empty paragraph still gives one empty line.
    // A label stands on the first line only.
    for (;;) {
      auto nl = line.text.find('\n', start);
      lines.push_back(line.text.substr(start, nl == std::string::npos ? std::string::npos : nl - start));
      if (nl == std::string::npos) break;
      start = nl + 1;
    }
    for (auto& b : boxes) lines.push_back(std::move(b));
  }

  void inline_content(pugi::xml_node parent, Line& line, std::vector<std::string>& boxes) {
    for (pugi::xml_node n = parent.first_child(); n; n = n.next_sibling()) {
      if (n.type() != pugi::node_element) continue;
      std::string_view name = local_name(n.name());
      if (name == "r") {
        run(n, line, boxes);
      } else if (name == "hyperlink" || name == "ins" || name == "moveTo" || name == "smartTag" ||
                 name == "customXml" || name == "fldSimple" || name == "dir" || name == "bdo") {
        inline_content(n, line, boxes);  // a simple field's children are its shown result
      } else if (name == "sdt") {
        inline_content(child(n, "sdtContent"), line, boxes);
      } else if (name == "AlternateContent") {
        inline_content(chosen(n), line, boxes);
      } else if (name == "oMath" || name == "oMathPara") {
        math(n, line);
      }
      // del, moveFrom (deleted revisions), comment ranges, bookmarks, proofing marks: nothing shown.
    }
  }

  void math(pugi::xml_node n, Line& line) {
    for (pugi::xml_node c = n.first_child(); c; c = c.next_sibling()) {
      if (c.type() != pugi::node_element) continue;
      if (local_name(c.name()) == "t") line.add(c.child_value());
      else math(c, line);
    }
  }

  void run(pugi::xml_node r, Line& line, std::vector<std::string>& boxes) {
    pugi::xml_node rpr = child(r, "rPr");
    // A vanish element without a val attribute means hidden, since attr then returns an empty
    // string; "0" and "false" switch it off.
    if (child(rpr, "vanish") && attr(child(rpr, "vanish"), "val") != "0" && attr(child(rpr, "vanish"), "val") != "false") {
      return;  // hidden text is not on the printed paper
    }
    pugi::xml_node u = child(rpr, "u");
    bool underlined = u && attr(u, "val") != "none" && attr(u, "val") != "0";
    for (pugi::xml_node n = r.first_child(); n; n = n.next_sibling()) {
      if (n.type() != pugi::node_element) continue;
      std::string_view name = local_name(n.name());
      // A field can span several runs: begin, instruction, separate, result, end. For a page
      // number, fields_ goes from empty to {true}, then to {false} while "3" is written, then back
      // to empty. Separate and end without an open field are ignored, so back() and pop_back()
      // never meet an empty vector.
      if (name == "fldChar") {
        std::string type = attr(n, "fldCharType");
        if (type == "begin") fields_.push_back(true);
        else if (type == "separate" && !fields_.empty()) fields_.back() = false;
        else if (type == "end" && !fields_.empty()) fields_.pop_back();
        continue;
      }
      if (in_field_code()) continue;  // a field's instruction, not its shown result
      if (name == "t") {
        std::string_view t = n.child_value();
        if (underlined && !t.empty() && only_blank(t)) line.blank();
        else line.add(t);
      } else if (name == "tab" || name == "ptab") {
        if (underlined) line.blank();
        else line.add("\t");
      } else if (name == "br" || name == "cr") {
        line.add("\n");
      } else if (name == "noBreakHyphen") {
        line.add("-");
      } else if (name == "drawing" || name == "pict" || name == "AlternateContent" || name == "object") {
        text_boxes(n, boxes);
      }
      // instrText, delText, footnote/endnote/comment references, softHyphen: not shown text.
    }
  }

  bool in_field_code() const {
    // Fields nest, so looking at the innermost one is not enough: its result stays unseen while an
    // outer field is still in its instruction.
    for (bool code : fields_) if (code) return true;
    return false;
  }

  /// Text boxes and shapes anchored in a run, in document order, as lines after its paragraph.
  void text_boxes(pugi::xml_node n, std::vector<std::string>& boxes) {
    if (local_name(n.name()) == "AlternateContent") n = chosen(n);
    for (pugi::xml_node c = n.first_child(); c; c = c.next_sibling()) {
      if (c.type() != pugi::node_element) continue;
      std::string_view name = local_name(c.name());
      if (name == "txbxContent") {
        // The depth goes up and down even when a box is skipped, so it stays balanced. Boxes
        // nested deeper than 8 are left out, which bounds the recursion through them.
        if (++box_depth_ <= 8) blocks(c, boxes);
        --box_depth_;
      } else if (name == "AlternateContent") {
        text_boxes(chosen(c), boxes);
      } else {
        text_boxes(c, boxes);
      }
    }
  }

  /// Rows as lines, cells joined by two spaces; a cell's own lines are joined by a space.
  void table(pugi::xml_node tbl, std::vector<std::string>& lines) {
    for (pugi::xml_node tr = tbl.first_child(); tr; tr = tr.next_sibling()) {
      std::string_view trname = local_name(tr.name());
      if (trname == "sdt" || trname == "customXml") {
        table(trname == "sdt" ? child(tr, "sdtContent") : tr, lines);
        continue;
      }
      if (trname != "tr") continue;
      std::string row;
      for (pugi::xml_node tc = tr.first_child(); tc; tc = tc.next_sibling()) {
        std::string_view tcname = local_name(tc.name());
        pugi::xml_node cell = tc;
        if (tcname == "sdt") cell = child(child(tc, "sdtContent"), "tc");
        else if (tcname != "tc") continue;
        std::vector<std::string> inner;
        blocks(cell, inner);
        std::string text;
        for (auto& l : inner) {
          auto a = l.find_first_not_of(" \t");
          if (a == std::string::npos) continue;
          auto b = l.find_last_not_of(" \t");
          if (!text.empty()) text += ' ';
          text += l.substr(a, b - a + 1);
        }
        // Empty cells leave no gap: "A", "" and "B" become "A  B". A row without text still adds
        // an empty line.
        if (text.empty()) continue;
        if (!row.empty()) row += "  ";
        row += text;
      }
      lines.push_back(row);
    }
  }

  Numbering& numbering_;
  const Deadline& deadline_;
  std::vector<bool> fields_;  // open fields; true while in the instruction part
  bool numbered_ = false;
  int box_depth_ = 0;
  std::size_t paragraphs_ = 0;
};

}  // namespace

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
