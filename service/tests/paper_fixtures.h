// Paper files that tests and benchmarks write themselves: docx archives (libzip), multipart bodies,
// and the texts they should turn into.
#pragma once

#include <zip.h>

#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace velmora::paper_test {

/// The text of [start, end) in UTF-16 code units of `s`: the span a question's offsets name.
inline std::string utf16_slice(const std::string& s, std::size_t start, std::size_t end) {
  std::size_t units = 0, b = std::string::npos, e = s.size();
  for (std::size_t i = 0; i <= s.size(); ++i) {
    if (i < s.size() && (static_cast<unsigned char>(s[i]) & 0xC0) == 0x80) continue;
    if (units == start && b == std::string::npos) b = i;
    if (units == end) {
      e = i;
      break;
    }
    if (i < s.size()) units += static_cast<unsigned char>(s[i]) >= 0xF0 ? 2 : 1;
  }
  return b == std::string::npos ? std::string() : s.substr(b, e - b);
}

/// A zip archive built in memory, entry by entry.
inline std::string make_zip(const std::vector<std::pair<std::string, std::string>>& entries) {
  zip_error_t err;
  zip_error_init(&err);
  zip_source_t* out = zip_source_buffer_create(nullptr, 0, 0, &err);
  zip_source_keep(out);
  zip_t* z = zip_open_from_source(out, ZIP_TRUNCATE, &err);
  if (!z) throw std::runtime_error("zip_open_from_source failed");
  for (const auto& [name, data] : entries) {
    zip_source_t* s = zip_source_buffer(z, data.data(), data.size(), 0);
    if (zip_file_add(z, name.c_str(), s, ZIP_FL_OVERWRITE) < 0) throw std::runtime_error("zip_file_add failed");
  }
  if (zip_close(z) < 0) throw std::runtime_error("zip_close failed");
  zip_source_open(out);
  zip_source_seek(out, 0, SEEK_END);
  zip_int64_t size = zip_source_tell(out);
  zip_source_seek(out, 0, SEEK_SET);
  std::string bytes(static_cast<std::size_t>(size), '\0');
  zip_source_read(out, bytes.data(), static_cast<zip_uint64_t>(size));
  zip_source_close(out);
  zip_source_free(out);
  zip_error_fini(&err);
  return bytes;
}

inline const char* kWordNs = R"(xmlns:w="http://schemas.openxmlformats.org/wordprocessingml/2006/main" )"
                             R"(xmlns:mc="http://schemas.openxmlformats.org/markup-compatibility/2006" )"
                             R"(xmlns:wps="http://schemas.microsoft.com/office/word/2010/wordprocessingShape" )"
                             R"(xmlns:v="urn:schemas-microsoft-com:vml")";

/// A docx with `body` as the inside of w:body, and the numbering and styles parts when given.
inline std::string make_docx(const std::string& body, const std::string& numbering = "",
                             const std::string& styles = "") {
  std::vector<std::pair<std::string, std::string>> e = {
      {"[Content_Types].xml",
       R"(<?xml version="1.0" encoding="UTF-8"?><Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types">)"
       R"(<Default Extension="xml" ContentType="application/xml"/></Types>)"},
      {"word/document.xml", std::string(R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?><w:document )") +
                                kWordNs + "><w:body>" + body + "</w:body></w:document>"},
      {"word/comments.xml",
       std::string("<w:comments ") + kWordNs +
           R"(><w:comment w:id="0"><w:p><w:r><w:t>COMMENT TEXT</w:t></w:r></w:p></w:comment></w:comments>)"},
      {"word/footnotes.xml",
       std::string("<w:footnotes ") + kWordNs +
           R"(><w:footnote w:id="1"><w:p><w:r><w:t>FOOTNOTE TEXT</w:t></w:r></w:p></w:footnote></w:footnotes>)"},
  };
  if (!numbering.empty()) {
    e.emplace_back("word/numbering.xml", std::string("<w:numbering ") + kWordNs + ">" + numbering + "</w:numbering>");
  }
  if (!styles.empty())
    e.emplace_back("word/styles.xml", std::string("<w:styles ") + kWordNs + ">" + styles + "</w:styles>");
  return make_zip(e);
}

inline std::string para(const std::string& runs, const std::string& ppr = "") {
  return "<w:p>" + (ppr.empty() ? "" : "<w:pPr>" + ppr + "</w:pPr>") + runs + "</w:p>";
}
inline std::string run(const std::string& text, const std::string& rpr = "") {
  return "<w:r>" + (rpr.empty() ? "" : "<w:rPr>" + rpr + "</w:rPr>") + R"(<w:t xml:space="preserve">)" + text +
         "</w:t></w:r>";
}
inline std::string listed(int num, int ilvl) {
  return R"(<w:numPr><w:ilvl w:val=")" + std::to_string(ilvl) + R"("/><w:numId w:val=")" + std::to_string(num) +
         R"("/></w:numPr>)";
}

/// Questions numbered from 21 with lettered options under them, as Word writes a list.
inline std::string question_numbering() {
  return R"(<w:abstractNum w:abstractNumId="0">)"
         R"(<w:lvl w:ilvl="0"><w:start w:val="21"/><w:numFmt w:val="decimal"/><w:lvlText w:val="%1."/></w:lvl>)"
         R"(<w:lvl w:ilvl="1"><w:start w:val="1"/><w:numFmt w:val="upperLetter"/><w:lvlText w:val="%2."/><w:suff w:val="space"/></w:lvl>)"
         R"(</w:abstractNum>)"
         R"(<w:abstractNum w:abstractNumId="1">)"
         R"(<w:lvl w:ilvl="0"><w:start w:val="1"/><w:numFmt w:val="chineseCounting"/><w:lvlText w:val="%1、"/><w:suff w:val="nothing"/></w:lvl>)"
         R"(</w:abstractNum>)"
         R"(<w:num w:numId="1"><w:abstractNumId w:val="0"/></w:num>)"
         R"(<w:num w:numId="2"><w:abstractNumId w:val="1"/></w:num>)";
}

/// A docx whose elements nest `depth` deep (`open` … `inside` … `close`, `open` repeated), as a
/// hostile 2 KB archive does; `text` is what the paper should read.
struct DeepDocx {
  const char* what;
  std::string bytes;
  const char* text;
};
inline std::vector<DeepDocx> deep_docx_cases(int depth = 200'000) {
  auto nest = [depth](const std::string& open, const std::string& inside, const std::string& close, int per = 1) {
    std::string s;
    int n = depth / per;
    s.reserve(static_cast<std::size_t>(n) * (open.size() + close.size()) + inside.size());
    for (int i = 0; i < n; ++i) s += open;
    s += inside;
    for (int i = 0; i < n; ++i) s += close;
    return s;
  };
  std::string deep = para(run("deep end"));
  std::vector<DeepDocx> out;
  out.push_back(
      {"content controls", make_docx(nest("<w:sdt><w:sdtContent>", deep, "</w:sdtContent></w:sdt>")), "deep end"});
  out.push_back({"alternatives",
                 make_docx(nest("<mc:AlternateContent><mc:Choice>", deep, "</mc:Choice></mc:AlternateContent>")),
                 "deep end"});
  out.push_back({"tables", make_docx(nest("<w:tbl><w:tr><w:tc>", deep, "</w:tc></w:tr></w:tbl>", 3)), "deep end"});
  out.push_back({"hyperlinks", make_docx("<w:p>" + nest("<w:hyperlink>", run("deep end"), "</w:hyperlink>") + "</w:p>"),
                 "deep end"});
  out.push_back(
      {"inline content controls",
       make_docx("<w:p>" + nest("<w:sdt><w:sdtContent>", run("deep end"), "</w:sdtContent></w:sdt>") + "</w:p>"),
       "deep end"});
  out.push_back(
      {"math",
       make_docx("<w:p><m:oMath>" + nest("<m:e>", "<m:r><m:t>deep end</m:t></m:r>", "</m:e>") + "</m:oMath></w:p>"),
       "deep end"});
  out.push_back({"drawing",
                 make_docx("<w:p>" + run("anchor") + "<w:r><w:drawing>" +
                           nest("<wp:anchor>", "<wps:txbx><w:txbxContent>" + deep + "</w:txbxContent></wps:txbx>",
                                "</wp:anchor>") +
                           "</w:drawing></w:r></w:p>"),
                 "anchor\ndeep end"});
  out.push_back({"unknown elements", make_docx(deep + nest("<w:unknown>", "", "</w:unknown>")), "deep end"});
  return out;
}

/// A PDF written by hand from its objects (numbered from 1, the catalog first), with its
/// cross-reference table; `trailer` adds to the trailer dictionary.
inline std::string raw_pdf(const std::vector<std::string>& objs, const std::string& trailer = "") {
  std::string pdf = "%PDF-1.4\n";
  std::vector<std::size_t> at;
  for (std::size_t i = 0; i < objs.size(); ++i) {
    at.push_back(pdf.size());
    pdf += std::to_string(i + 1) + " 0 obj\n" + objs[i] + "\nendobj\n";
  }
  std::size_t xref = pdf.size();
  pdf += "xref\n0 " + std::to_string(objs.size() + 1) + "\n0000000000 65535 f \n";
  for (auto off : at) {
    std::string n = std::to_string(off);
    pdf += std::string(10 - n.size(), '0') + n + " 00000 n \n";
  }
  pdf += "trailer\n<</Size " + std::to_string(objs.size() + 1) + "/Root 1 0 R" + trailer + ">>\n";
  pdf += "startxref\n" + std::to_string(xref) + "\n%%EOF\n";
  return pdf;
}

inline std::string pdf_stream(const std::string& dict, const std::string& data) {
  return "<<" + dict + "/Length " + std::to_string(data.size()) + ">>\nstream\n" + data + "\nendstream";
}

/// One page of text and a shading whose calculator function nests `depth` braces: poppler
/// (as Debian ships it) parses such a function recursively and runs off its stack.
inline std::string deep_function_pdf(int depth = 200'000) {
  std::string code;
  for (int i = 0; i < depth; ++i) code += "{ ";
  code += "pop 0.5";
  for (int i = 0; i < depth; ++i) code += " }";
  return raw_pdf({
      "<</Type/Catalog/Pages 2 0 R>>",
      "<</Type/Pages/Kids[3 0 R]/Count 1>>",
      "<</Type/Page/Parent 2 0 R/MediaBox[0 0 595 842]/Contents 4 0 R"
      "/Resources<</Font<</F1 5 0 R>>/Shading<</Sh1 6 0 R>>>>>>",
      pdf_stream("", "BT /F1 12 Tf 72 760 Td (21. Where does Tom live?) Tj ET /Sh1 sh"),
      "<</Type/Font/Subtype/Type1/BaseFont/Helvetica>>",
      "<</ShadingType 1/ColorSpace/DeviceGray/Function 7 0 R>>",
      pdf_stream("/FunctionType 4/Domain[0 1 0 1]/Range[0 1]", code),
  });
}

/// One part of a multipart/form-data body, with the boundary "----velmora".
inline std::string multipart_file(const std::string& file_name, const std::string& bytes,
                                  const std::string& field = "file") {
  return "------velmora\r\nContent-Disposition: form-data; name=\"" + field + "\"; filename=\"" + file_name +
         "\"\r\nContent-Type: application/octet-stream\r\n\r\n" + bytes + "\r\n------velmora--\r\n";
}
inline const char* kMultipartType = "multipart/form-data; boundary=----velmora";

}  // namespace velmora::paper_test
