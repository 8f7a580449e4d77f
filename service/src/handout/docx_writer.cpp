/*
 * Turns a handout's blocks into the bytes of a .docx file, built wholly in memory. write_docx
 * passes the blocks in order to a Writer, which appends paragraphs and tables to one XML tree, and
 * then has it finish the page setup and serialize. That text joins the fixed parts below and the
 * core properties, and zip_parts packs them all. The parts refer to each other by path,
 * relationship id and style id, so a name changed in one place must change in the others.
 */
#include "handout/docx_writer.h"

#include <zip.h>

#include <algorithm>
#include <memory>
#include <numeric>
#include <sstream>
#include <stdexcept>

#include <pugixml.hpp>

#include "textfmt.h"

namespace velmora::handout {
namespace {

// A4 with 2 cm margins, in twentieths of a point.
constexpr int kPageW = 11906, kPageH = 16838, kMargin = 1134;
// 11906 - 2 * 1134 = 9638. The HandoutRuled style in kStyles repeats this number as its right tab
// stop, so a change of page or margin must be made there too.
constexpr int kTextW = kPageW - 2 * kMargin;
// The gutter an option row keeps for the question's number.
constexpr int kOptionIndent = 420;

// Word finds the type of each part here. The .rels files are covered by their extension; the other
// parts are named by full path, which must match the names write_docx gives them.
const char* kContentTypes = R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?>
<Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types">
<Default Extension="rels" ContentType="application/vnd.openxmlformats-package.relationships+xml"/>
<Default Extension="xml" ContentType="application/xml"/>
<Override PartName="/word/document.xml" ContentType="application/vnd.openxmlformats-officedocument.wordprocessingml.document.main+xml"/>
<Override PartName="/word/styles.xml" ContentType="application/vnd.openxmlformats-officedocument.wordprocessingml.styles+xml"/>
<Override PartName="/word/settings.xml" ContentType="application/vnd.openxmlformats-officedocument.wordprocessingml.settings+xml"/>
<Override PartName="/word/footer1.xml" ContentType="application/vnd.openxmlformats-officedocument.wordprocessingml.footer+xml"/>
<Override PartName="/docProps/core.xml" ContentType="application/vnd.openxmlformats-package.core-properties+xml"/>
</Types>)";

// The entry point of the package: a reader follows rId1 from here to the main document, and rId2
// to the title and creator.
const char* kPackageRels = R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?>
<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">
<Relationship Id="rId1" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument" Target="word/document.xml"/>
<Relationship Id="rId2" Type="http://schemas.openxmlformats.org/package/2006/relationships/metadata/core-properties" Target="docProps/core.xml"/>
</Relationships>)";

// Targets are relative to the word folder. Writer::finish refers to the footer by the id rId3, so
// the two must stay equal; styles and settings are found by their type.
const char* kDocumentRels = R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?>
<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">
<Relationship Id="rId1" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/styles" Target="styles.xml"/>
<Relationship Id="rId2" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/settings" Target="settings.xml"/>
<Relationship Id="rId3" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/footer" Target="footer1.xml"/>
</Relationships>)";

// Compatibility mode 15 keeps Word from opening the file in compatibility mode, with the layout
// rules of older releases.
const char* kSettings = R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?>
<w:settings xmlns:w="http://schemas.openxmlformats.org/wordprocessingml/2006/main">
<w:defaultTabStop w:val="420"/><w:characterSpacingControl w:val="compressPunctuation"/>
<w:compat><w:compatSetting w:name="compatibilityMode" w:uri="http://schemas.microsoft.com/office/word" w:val="15"/></w:compat>
</w:settings>)";

// 宋体 with Times New Roman for the body at 五号 (10.5 pt); headings in 黑体.
const char* kStyles = R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?>
<w:styles xmlns:w="http://schemas.openxmlformats.org/wordprocessingml/2006/main">
<w:docDefaults>
<w:rPrDefault><w:rPr><w:rFonts w:ascii="Times New Roman" w:hAnsi="Times New Roman" w:eastAsia="宋体" w:cs="Times New Roman"/><w:sz w:val="21"/><w:szCs w:val="21"/><w:lang w:val="en-US" w:eastAsia="zh-CN"/></w:rPr></w:rPrDefault>
<w:pPrDefault><w:pPr><w:spacing w:after="0" w:line="312" w:lineRule="auto"/></w:pPr></w:pPrDefault>
</w:docDefaults>
<w:style w:type="paragraph" w:default="1" w:styleId="Normal"><w:name w:val="Normal"/><w:qFormat/></w:style>
<w:style w:type="paragraph" w:styleId="Title"><w:name w:val="Title"/><w:basedOn w:val="Normal"/><w:next w:val="Subtitle"/><w:qFormat/>
<w:pPr><w:spacing w:before="120" w:after="60"/><w:jc w:val="center"/></w:pPr>
<w:rPr><w:rFonts w:ascii="Arial" w:hAnsi="Arial" w:eastAsia="黑体"/><w:b/><w:sz w:val="36"/><w:szCs w:val="36"/></w:rPr></w:style>
<w:style w:type="paragraph" w:styleId="Subtitle"><w:name w:val="Subtitle"/><w:basedOn w:val="Normal"/><w:next w:val="HandoutBody"/><w:qFormat/>
<w:pPr><w:spacing w:after="120"/><w:jc w:val="center"/></w:pPr>
<w:rPr><w:rFonts w:ascii="Arial" w:hAnsi="Arial" w:eastAsia="黑体"/><w:sz w:val="24"/><w:szCs w:val="24"/></w:rPr></w:style>
<w:style w:type="paragraph" w:styleId="Heading1"><w:name w:val="heading 1"/><w:basedOn w:val="Normal"/><w:next w:val="HandoutBody"/><w:qFormat/>
<w:pPr><w:keepNext/><w:spacing w:before="240" w:after="120"/><w:outlineLvl w:val="0"/></w:pPr>
<w:rPr><w:rFonts w:ascii="Arial" w:hAnsi="Arial" w:eastAsia="黑体"/><w:b/><w:sz w:val="28"/><w:szCs w:val="28"/></w:rPr></w:style>
<w:style w:type="paragraph" w:styleId="Heading2"><w:name w:val="heading 2"/><w:basedOn w:val="Normal"/><w:next w:val="HandoutBody"/><w:qFormat/>
<w:pPr><w:keepNext/><w:spacing w:before="120" w:after="60"/><w:outlineLvl w:val="1"/></w:pPr>
<w:rPr><w:rFonts w:ascii="Arial" w:hAnsi="Arial" w:eastAsia="黑体"/><w:b/><w:sz w:val="24"/><w:szCs w:val="24"/></w:rPr></w:style>
<w:style w:type="paragraph" w:customStyle="1" w:styleId="HandoutBody"><w:name w:val="讲义正文"/><w:basedOn w:val="Normal"/><w:qFormat/>
<w:pPr><w:spacing w:after="60"/><w:jc w:val="both"/></w:pPr></w:style>
<w:style w:type="paragraph" w:customStyle="1" w:styleId="HandoutOptions"><w:name w:val="讲义选项"/><w:basedOn w:val="HandoutBody"/>
<w:pPr><w:spacing w:after="40"/><w:ind w:left="420" w:hanging="420"/><w:jc w:val="left"/></w:pPr></w:style>
<w:style w:type="paragraph" w:customStyle="1" w:styleId="HandoutComment"><w:name w:val="讲评批注"/><w:basedOn w:val="HandoutBody"/>
<w:pPr><w:ind w:left="420"/></w:pPr><w:rPr><w:color w:val="1F3864"/></w:rPr></w:style>
<w:style w:type="paragraph" w:customStyle="1" w:styleId="HandoutRuled"><w:name w:val="书写横线"/><w:basedOn w:val="Normal"/>
<w:pPr><w:tabs><w:tab w:val="right" w:pos="9638"/></w:tabs><w:spacing w:before="160" w:line="360" w:lineRule="auto"/></w:pPr></w:style>
<w:style w:type="paragraph" w:customStyle="1" w:styleId="HandoutTableText"><w:name w:val="表格文字"/><w:basedOn w:val="Normal"/>
<w:pPr><w:spacing w:before="40" w:after="40" w:line="240" w:lineRule="auto"/></w:pPr></w:style>
<w:style w:type="paragraph" w:styleId="Footer"><w:name w:val="footer"/><w:basedOn w:val="Normal"/>
<w:pPr><w:jc w:val="center"/></w:pPr><w:rPr><w:sz w:val="18"/><w:szCs w:val="18"/></w:rPr></w:style>
<w:style w:type="table" w:default="1" w:styleId="TableNormal"><w:name w:val="Normal Table"/>
<w:tblPr><w:tblInd w:w="0" w:type="dxa"/><w:tblCellMar><w:top w:w="0" w:type="dxa"/><w:left w:w="108" w:type="dxa"/><w:bottom w:w="0" w:type="dxa"/><w:right w:w="108" w:type="dxa"/></w:tblCellMar></w:tblPr></w:style>
<w:style w:type="table" w:customStyle="1" w:styleId="HandoutTable"><w:name w:val="讲义表格"/><w:basedOn w:val="TableNormal"/>
<w:tblPr><w:tblBorders><w:top w:val="single" w:sz="6" w:space="0" w:color="000000"/><w:left w:val="single" w:sz="4" w:space="0" w:color="000000"/><w:bottom w:val="single" w:sz="6" w:space="0" w:color="000000"/><w:right w:val="single" w:sz="4" w:space="0" w:color="000000"/><w:insideH w:val="single" w:sz="4" w:space="0" w:color="000000"/><w:insideV w:val="single" w:sz="4" w:space="0" w:color="000000"/></w:tblBorders></w:tblPr>
<w:tblStylePr w:type="firstRow"><w:rPr><w:rFonts w:eastAsia="黑体"/><w:b/></w:rPr><w:tcPr><w:shd w:val="clear" w:color="auto" w:fill="E7E6E6"/></w:tcPr></w:tblStylePr>
</w:style>
</w:styles>)";

// 第 n 页 共 N 页, with fields Word fills in.
const char* kFooter = R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?>
<w:ftr xmlns:w="http://schemas.openxmlformats.org/wordprocessingml/2006/main">
<w:p><w:pPr><w:pStyle w:val="Footer"/></w:pPr>
<w:r><w:t xml:space="preserve">第 </w:t></w:r><w:fldSimple w:instr=" PAGE "><w:r><w:t>1</w:t></w:r></w:fldSimple>
<w:r><w:t xml:space="preserve"> 页 共 </w:t></w:r><w:fldSimple w:instr=" NUMPAGES "><w:r><w:t>1</w:t></w:r></w:fldSimple>
<w:r><w:t xml:space="preserve"> 页</w:t></w:r></w:p>
</w:ftr>)";

// XML 1.0 has no place for most control characters nor for U+FFFE and U+FFFF.
std::string xml_text(const std::string& s) {
  // Filters by code point, not by byte. A carriage return is dropped too, so "a\r\nb" becomes
  // "a\nb", and the newline is left for runs() to turn into a break.
  std::string out;
  out.reserve(s.size());
  for (char32_t c : decode_utf8(s)) {
    if ((c < 0x20 && c != '\t' && c != '\n') || c == 0xFFFE || c == 0xFFFF) continue;
    append_utf8(out, c);
  }
  return out;
}

// Builds word/document.xml for one document. Call block() once for each block in reading order,
// then finish() once: the section properties it adds must be the last child of the body, so
// nothing may be appended after it.
class Writer {
 public:
  Writer() {
    doc_.append_child(pugi::node_declaration).append_attribute("version") = "1.0";
    auto decl = doc_.first_child();
    decl.append_attribute("encoding") = "UTF-8";
    decl.append_attribute("standalone") = "yes";
    auto root = doc_.append_child("w:document");
    // The w prefix serves the elements written below; r is needed for the id of the footer
    // reference in finish().
    root.append_attribute("xmlns:w") = "http://schemas.openxmlformats.org/wordprocessingml/2006/main";
    root.append_attribute("xmlns:r") = "http://schemas.openxmlformats.org/officeDocument/2006/relationships";
    body_ = root.append_child("w:body");
  }

  void block(const Block& b) {
    // Each kind maps to a style id, which must exist in kStyles. Looks belong to the styles; the
    // code here adds just what depends on the block, such as tab stops and column widths.
    switch (b.kind) {
      case BlockKind::title:
        runs(para(body_, "Title"), b.runs);
        break;
      case BlockKind::subtitle:
        runs(para(body_, "Subtitle"), b.runs);
        break;
      case BlockKind::heading1:
        runs(para(body_, "Heading1"), b.runs);
        break;
      case BlockKind::heading2:
        runs(para(body_, "Heading2"), b.runs);
        break;
      case BlockKind::paragraph:
        // Headings need no such flag, since their styles already carry keepNext.
        runs(para(body_, "HandoutBody", b.keep_with_next), b.runs);
        break;
      case BlockKind::comment:
        runs(para(body_, "HandoutComment"), b.runs);
        break;
      case BlockKind::options:
        options(b);
        break;
      case BlockKind::table:
        table(b);
        break;
      case BlockKind::ruled:
        // One paragraph for each line to write on: its single underlined tab runs to the right tab
        // stop of the style and so draws a rule across the text width. Zero lines add nothing.
        for (int i = 0; i < b.lines; ++i) underlined_tab(para(body_, "HandoutRuled"));
        break;
      case BlockKind::fill_line:
        fill_line(b);
        break;
    }
  }

  std::string finish() {
    auto sect = body_.append_child("w:sectPr");
    auto f = sect.append_child("w:footerReference");
    f.append_attribute("w:type") = "default";
    // The id under which kDocumentRels lists footer1.xml.
    f.append_attribute("r:id") = "rId3";
    auto size = sect.append_child("w:pgSz");
    size.append_attribute("w:w") = kPageW;
    size.append_attribute("w:h") = kPageH;
    auto mar = sect.append_child("w:pgMar");
    for (const char* side : {"w:top", "w:right", "w:bottom", "w:left"}) mar.append_attribute(side) = kMargin;
    // 567 twentieths of a point is 1 cm, so header and footer sit halfway into the 2 cm margin.
    mar.append_attribute("w:header") = 567;
    mar.append_attribute("w:footer") = 567;
    mar.append_attribute("w:gutter") = 0;
    std::ostringstream out;
    // Raw format adds no indentation or line breaks between the elements.
    doc_.save(out, "", pugi::format_raw, pugi::encoding_utf8);
    return out.str();
  }

 private:
  // The schema fixes the order of paragraph properties: pStyle, keepNext, tabs, jc. The style goes
  // in first here, and callers that add more to w:pPr append it in that order.
  pugi::xml_node para(pugi::xml_node parent, const char* style, bool keep_next = false) {
    auto p = parent.append_child("w:p");
    auto pr = p.append_child("w:pPr");
    pr.append_child("w:pStyle").append_attribute("w:val") = style;
    if (keep_next) pr.append_child("w:keepNext");
    return p;
  }

  // Run properties have to come before the run's content, so bold is set here, before the caller
  // adds text, tabs or breaks.
  static pugi::xml_node run(pugi::xml_node p, bool bold) {
    auto r = p.append_child("w:r");
    if (bold) r.append_child("w:rPr").append_child("w:b");
    return r;
  }

  static void text(pugi::xml_node r, const std::string& s) {
    auto t = r.append_child("w:t");
    // Without this, Word drops spaces at either end of the text, which would join words across
    // neighbouring runs.
    t.append_attribute("xml:space") = "preserve";
    t.text().set(s.c_str());
  }

  // Line breaks inside a block stay breaks inside its paragraph.
  static void runs(pugi::xml_node p, const std::vector<Run>& list) {
    for (const Run& x : list) {
      if (x.text.empty()) continue;
      auto r = run(p, x.bold);
      std::string s = xml_text(x.text);
      std::size_t start = 0;
      // Splits one run at its newlines: "a\nb" gives the text a, a break, then the text b, all
      // with the same bold setting. A newline at the end leaves a break followed by an empty text.
      for (;;) {
        std::size_t end = s.find('\n', start);
        text(r, s.substr(start, end == std::string::npos ? std::string::npos : end - start));
        if (end == std::string::npos) break;
        r.append_child("w:br");
        start = end + 1;
      }
    }
  }

  // A tab stretches to the next tab stop and the underline is drawn along it, so the paragraph's
  // stops decide how long the blank is, not this run.
  static void underlined_tab(pugi::xml_node p) {
    auto r = p.append_child("w:r");
    r.append_child("w:rPr").append_child("w:u").append_attribute("w:val") = "single";
    r.append_child("w:tab");
  }

  static void tab_stop(pugi::xml_node tabs, const char* kind, int pos) {
    auto t = tabs.append_child("w:tab");
    t.append_attribute("w:val") = kind;
    t.append_attribute("w:pos") = pos;
  }

  // Rows of options aligned on tab stops, as exam papers set them; the number sits in the
  // gutter before the first row.
  void options(const Block& b) {
    // At least one column, because this value divides the width and is also the loop's step; zero
    // would fail on the first and never end on the second.
    int cols = std::max(1, b.columns);
    // With 4 columns this is (9638 - 420) / 4 = 2304, which puts the stops at 420, 2724, 5028 and
    // 7332.
    int col_w = (kTextW - kOptionIndent) / cols;
    for (std::size_t i = 0; i < b.cells.size(); i += static_cast<std::size_t>(cols)) {
      auto p = para(body_, "HandoutOptions");
      auto pr = p.child("w:pPr");
      // Every row but the last holds on to the next one, so a question's options stay on one page.
      // With 4 options in 2 columns, the row at 0 gets the flag (2 < 4) and the row at 2 does not.
      if (i + static_cast<std::size_t>(cols) < b.cells.size()) pr.append_child("w:keepNext");
      auto tabs = pr.append_child("w:tabs");
      for (int c = 0; c < cols; ++c) tab_stop(tabs, "left", kOptionIndent + c * col_w);
      // The style hangs the first line back to the margin, so the number starts at 0 and the first
      // tab moves on to 420. Later rows have no number, and the same tab carries them across the
      // empty gutter.
      if (i == 0) runs(p, b.runs);
      // The second test ends a short last row: 5 options in 4 columns leave one in the second row.
      for (int c = 0; c < cols && i + static_cast<std::size_t>(c) < b.cells.size(); ++c) {
        auto r = p.append_child("w:r");
        r.append_child("w:tab");
        text(r, xml_text(b.cells[i + static_cast<std::size_t>(c)]));
      }
    }
  }

  void table(const Block& b) {
    auto tbl = body_.append_child("w:tbl");
    auto pr = tbl.append_child("w:tblPr");
    pr.append_child("w:tblStyle").append_attribute("w:val") = "HandoutTable";
    auto w = pr.append_child("w:tblW");
    // A width of type pct counts fiftieths of a percent, so 5000 is the full text width.
    w.append_attribute("w:w") = 5000;
    w.append_attribute("w:type") = "pct";
    auto look = pr.append_child("w:tblLook");
    // 0020 is the first-row bit; it switches on the shaded, bold heading row that the HandoutTable
    // style defines.
    look.append_attribute("w:val") = "0020";
    look.append_attribute("w:firstRow") = 1;
    int total = std::accumulate(b.widths.begin(), b.widths.end(), 0);
    std::vector<int> twips;
    // The widths are shares, not lengths: 1, 2, 1 give 2409, 4819 and 2409 of 9638. Multiplying
    // first keeps the precision, and rounding down loses less than one unit a column. The floor of
    // 1 avoids a division by zero when the shares add up to nothing.
    for (int x : b.widths) twips.push_back(kTextW * x / std::max(1, total));
    auto grid = tbl.append_child("w:tblGrid");
    for (int x : twips) grid.append_child("w:gridCol").append_attribute("w:w") = x;
    bool first = true;
    for (const auto& row : b.rows) {
      auto tr = tbl.append_child("w:tr");
      auto trpr = tr.append_child("w:trPr");
      // Keeps a row whole instead of letting it break across two pages.
      trpr.append_child("w:cantSplit");
      // The first row repeats at the top of each page the table reaches. It is tested first, so an
      // empty first row is still a heading and not writing space.
      if (first)
        trpr.append_child("w:tblHeader");
      else if (std::all_of(row.begin(), row.end(), [](const std::string& c) { return c.empty(); })) {
        // Empty rows are room to write in.
        auto h = trpr.append_child("w:trHeight");
        // 680 is 34 points, about 1.2 cm; atLeast lets the row grow when more is typed into it.
        h.append_attribute("w:val") = 680;
        h.append_attribute("w:hRule") = "atLeast";
      }
      for (std::size_t c = 0; c < row.size(); ++c) {
        auto tc = tr.append_child("w:tc");
        auto tcw = tc.append_child("w:tcPr").append_child("w:tcW");
        // A row may have more cells than there are widths; the extra ones get 0 instead of reading
        // past the end.
        tcw.append_attribute("w:w") = c < twips.size() ? twips[c] : 0;
        tcw.append_attribute("w:type") = "dxa";
        // Made for empty cells as well, because a table cell without a paragraph is invalid and
        // Word reports the file as damaged.
        auto p = para(tc, "HandoutTableText");
        if (!row[c].empty()) runs(p, {{row[c], false}});
      }
      first = false;
    }
    // Word wants a paragraph between a table and whatever follows.
    para(body_, "HandoutBody");
  }

  // Sets labels side by side, each followed by a colon and a blank to write on. The blank is an
  // underlined tab that ends at the label's own stop, so a label has to be shorter than its slot;
  // a longer one would push its blank on to a later stop.
  void fill_line(const Block& b) {
    auto p = para(body_, "HandoutBody");
    auto tabs = p.child("w:pPr").append_child("w:tabs");
    int n = static_cast<int>(b.cells.size());
    int slot = kTextW / std::max(1, n);
    // Each stop lies 400 short of its slot's end, which leaves a gap before the next label. Three
    // labels give slots of 3212 and stops at 2812, 6024 and 9236.
    for (int i = 0; i < n; ++i) tab_stop(tabs, "left", slot * i + slot - 400);
    auto jc = p.child("w:pPr").append_child("w:jc");
    // Overrides the justified alignment of HandoutBody, which could stretch the spaces between
    // labels and blanks.
    jc.append_attribute("w:val") = "left";
    for (int i = 0; i < n; ++i) {
      auto r = p.append_child("w:r");
      text(r, (i ? "    " : "") + xml_text(b.cells[static_cast<std::size_t>(i)]) + "：");
      underlined_tab(p);
    }
  }

  pugi::xml_document doc_;
  // A light handle into the tree that doc_ owns, set in the constructor and valid as long as doc_
  // lives.
  pugi::xml_node body_;
};

std::string core_properties(const Document& d) {
  pugi::xml_document doc;
  auto decl = doc.append_child(pugi::node_declaration);
  decl.append_attribute("version") = "1.0";
  decl.append_attribute("encoding") = "UTF-8";
  decl.append_attribute("standalone") = "yes";
  auto root = doc.append_child("cp:coreProperties");
  root.append_attribute("xmlns:cp") = "http://schemas.openxmlformats.org/package/2006/metadata/core-properties";
  root.append_attribute("xmlns:dc") = "http://purl.org/dc/elements/1.1/";
  // The copy's name goes in full-width brackets after the title, so that copies of the same
  // handout can be told apart by their properties. The title gets the same character filter as the
  // body text.
  root.append_child("dc:title").text().set(xml_text(d.title + "（" + copy_name(d.copy) + "）").c_str());
  root.append_child("dc:creator").text().set("Velmora英语讲评工作台");
  std::ostringstream out;
  doc.save(out, "", pugi::format_raw, pugi::encoding_utf8);
  return out.str();
}

// Gives back one reference; libzip frees the source itself when the last one is gone.
struct SourceFree {
  void operator()(zip_source_t* s) const { zip_source_free(s); }
};

// Packs the parts, in the order given, into a zip archive held in memory. The archive is written
// to a growing buffer source, closed, and then read back from that source as a string. Any failing
// step throws, so the caller gets a complete archive or none.
std::string zip_parts(const std::vector<std::pair<const char*, std::string>>& parts) {
  zip_error_t err;
  zip_error_init(&err);
  std::unique_ptr<zip_source_t, SourceFree> src(zip_source_buffer_create(nullptr, 0, 0, &err));
  if (!src) throw std::runtime_error("zip source");
  // Truncating starts a new archive instead of trying to read one from the empty source.
  zip_t* z = zip_open_from_source(src.get(), ZIP_TRUNCATE, &err);
  if (!z) throw std::runtime_error("zip open");
  // The archive takes the source with it when it closes; the bytes must outlive that.
  zip_source_keep(src.get());
  for (const auto& [name, bytes] : parts) {
    // The last argument 0 means libzip neither copies nor frees the bytes. It reads them no
    // earlier than zip_close, so parts must stay unchanged until then.
    zip_source_t* s = zip_source_buffer(z, bytes.data(), bytes.size(), 0);
    if (!s || zip_file_add(z, name, s, ZIP_FL_ENC_UTF_8) < 0) {
      // Adding a file hands its source to the archive only on success; after a failure it is still
      // ours to free.
      if (s) zip_source_free(s);
      zip_discard(z);
      throw std::runtime_error("zip add");
    }
  }
  if (zip_close(z) < 0) {
    // A failed close leaves the archive open, so it has to be discarded here or it would leak.
    zip_discard(z);
    throw std::runtime_error("zip close");
  }
  std::string out;
  if (zip_source_open(src.get()) < 0) throw std::runtime_error("zip read");
  // Seeking to the end and asking for the position gives the archive's size; the second seek
  // returns to the start for reading.
  zip_source_seek(src.get(), 0, SEEK_END);
  zip_int64_t size = zip_source_tell(src.get());
  zip_source_seek(src.get(), 0, SEEK_SET);
  out.resize(static_cast<std::size_t>(size < 0 ? 0 : size));
  zip_int64_t got = zip_source_read(src.get(), out.data(), out.size());
  zip_source_close(src.get());
  // A short read throws, since a truncated archive would not open.
  if (got != size) throw std::runtime_error("zip read");
  return out;
}

}  // namespace

std::string write_docx(const Document& d) {
  Writer w;
  for (const Block& b : d.blocks) w.block(b);
  // Holds the bytes of all parts until zip_parts returns, as libzip reads them in place; the names
  // are string literals and need no owner.
  std::vector<std::pair<const char*, std::string>> parts;
  parts.emplace_back("[Content_Types].xml", kContentTypes);
  parts.emplace_back("_rels/.rels", kPackageRels);
  parts.emplace_back("docProps/core.xml", core_properties(d));
  // Comes after the loop over the blocks, because finish() closes the body with the page setup.
  parts.emplace_back("word/document.xml", w.finish());
  parts.emplace_back("word/_rels/document.xml.rels", kDocumentRels);
  parts.emplace_back("word/styles.xml", kStyles);
  parts.emplace_back("word/settings.xml", kSettings);
  parts.emplace_back("word/footer1.xml", kFooter);
  return zip_parts(parts);
}

}  // namespace velmora::handout
