/*
 * Turns an uploaded file into plain text plus a note for the teacher about how it was read and
 * what to check. The kind is decided from the bytes, both for the memory estimate and for the
 * conversion, so the two follow the same path for the same file. The file name only helps to
 * recognise Markdown and to word refusals. Content that cannot be converted ends in a ConvertError
 * with a status and a message for the teacher.
 */
#include "convert/convert.h"

#include <malloc.h>

#include <map>

#include "convert/deadline.h"
#include "convert/docx.h"
#include "convert/ocr.h"
#include "convert/pdf.h"
#include "convert/photo.h"
#include "convert/sniff.h"
#include "convert/text.h"
#include "textfmt.h"

namespace velmora::convert {
namespace {

constexpr std::size_t kLittleText = 200;  // UTF-16 units; a one-page paper has thousands
constexpr int kLowConfidence = 70;

/// What a name's extension promises, as the teacher would call it.
const char* promised(const std::string& ext) {
  // Null for an extension not listed, which `convert_file` takes to mean that the name promised
  // nothing.
  static const std::map<std::string, const char*> names = {
      {"docx", "Word 文档（docx）"}, {"pdf", "PDF"},        {"png", "PNG 图片"}, {"jpg", "JPG 图片"},
      {"jpeg", "JPG 图片"},          {"webp", "WebP 图片"}, {"txt", "文本"},     {"md", "Markdown 文本"},
      {"markdown", "Markdown 文本"}};
  auto it = names.find(ext);
  return it == names.end() ? nullptr : it->second;
}

// Takes the tidied text, so what `tidy` removed does not count. 199 units give a warning with the
// number, 200 give none, and 0 has its own wording.
std::string little_text_warning(const std::string& text) {
  std::size_t n = utf16_length(text);
  if (n == 0) return "；没有提取到文字，请确认文件内容";
  if (n < kLittleText) return "；提取到的文字很少（" + std::to_string(n) + " 字符），请核对原文件";
  return {};
}

// Exactly 70 gives no warning, 69 does.
std::string confidence_warning(int confidence) {
  if (confidence >= kLowConfidence) return {};
  return "；识别置信度较低（约 " + std::to_string(confidence) + "%），请仔细核对";
}

}  // namespace

// An estimate made without converting the file. Plain text of 1 MB counts as 8 MB; kinds that
// `convert_file` refuses count only as their own size.
std::uint64_t expected_memory(std::string_view bytes, const Limits& limits) {
  std::uint64_t size = bytes.size();
  switch (sniff(bytes)) {
    case Kind::Zip:
      return docx_memory(bytes, limits);
    case Kind::Pdf:
      return pdf_memory(bytes, limits);
    case Kind::Png:
    case Kind::Jpeg:
    case Kind::Webp:
      return photo_memory(bytes, limits);
    case Kind::Text:
      return size * 8;  // decoded, tidied and answered as JSON, a few copies at once
    default:
      return size;
  }
}

namespace {

/// A conversion may build hundreds of megabytes (a docx part's tree) in the arena of the thread
/// it ran on; each handler thread kept its own peak, so the service grew with every thread that
/// converted a large file. The memory goes back to the system when the conversion ends.
struct GiveBackMemory {
  ~GiveBackMemory() { ::malloc_trim(0); }
};

}  // namespace

Result convert_file(std::string_view bytes, std::string_view file_name, const Limits& limits, OcrPool& ocr,
                    const Job& job) {
  // Declared first so that it is destroyed last, after the buffers of the locals below have been
  // freed and can be handed back.
  GiveBackMemory give_back;
  // The time runs from here, and the docx, PDF and photo steps are handed this same deadline; the
  // text branch does not consult it.
  Deadline deadline(limits.time_limit);
  std::string ext = extension_of(file_name);
  const char* claim = promised(ext);
  Result out;
  switch (sniff(bytes)) {
    case Kind::Empty:
      throw ConvertError(400, "上传的文件是空的（0 字节），请重新选择文件");
    case Kind::Text: {
      // Dereferenced without a check, so `decode_text` must succeed on whatever `sniff` calls
      // Text. A change to one has to keep this true of the other.
      Decoded d = *decode_text(bytes);
      // Either sign is enough: a `.txt` file that looks like Markdown is reduced as well, and an
      // `.md` file is reduced whatever it looks like.
      bool markdown = ext == "md" || ext == "markdown" || looks_like_markdown(d.text);
      out.text = tidy(markdown ? reduce_markdown(d.text) : d.text);
      out.note = markdown ? "已读取 Markdown 文本并去除排版标记" : "已读取文本";
      // Plain UTF-8 adds nothing to the note; any other encoding is named so that the teacher can
      // look for wrongly converted characters.
      if (d.encoding == "GB18030")
        out.note += "（GBK/GB18030 编码已转换）";
      else if (d.encoding != "UTF-8")
        out.note += "（" + d.encoding + " 编码已转换）";
      out.note += little_text_warning(out.text);
      return out;
    }
    // A zip is read as docx whatever its name says.
    case Kind::Zip: {
      job.report("read", 0, 0);
      DocxText d = docx_to_text(bytes, limits, deadline);
      out.text = tidy(d.text);
      out.note = d.numbering ? "已从 docx 提取文字（含自动编号）" : "已从 docx 提取文字";
      out.note += little_text_warning(out.text);
      return out;
    }
    case Kind::Pdf: {
      // `job` goes along because the PDF step does its own progress reporting, unlike the docx and
      // photo branches, which report once here.
      PdfText p = pdf_to_text(bytes, limits, deadline, ocr, job);
      out.text = tidy(p.text);
      out.note = "PDF 共 " + std::to_string(p.pages) + " 页";
      out.note += p.scanned == 0 ? "，已提取文字" : "，" + std::to_string(p.scanned) + " 页为扫描件已识别";
      // The confidence comes from recognition, so it is mentioned only when at least one page was
      // a scan.
      if (p.scanned > 0) out.note += confidence_warning(p.confidence);
      if (!p.overlapping.empty()) {
        out.note += "；第 ";
        // Joins the page numbers with a separator before each but the first: 2, 5 and 6 become
        // `2、5、6`.
        for (std::size_t k = 0; k < p.overlapping.size(); ++k)
          out.note += (k ? "、" : "") + std::to_string(p.overlapping[k]);
        out.note += " 页的文字互相重叠（分栏交叠），已逐行读出，顺序可能有误，请核对原文件";
      }
      out.note += little_text_warning(out.text);
      return out;
    }
    case Kind::Png:
    case Kind::Jpeg:
    case Kind::Webp: {
      job.report("photo", 0, 0);
      OcrText o = photo_to_text(bytes, limits, deadline, ocr);
      out.text = tidy(o.text);
      // The little-text warning goes last, as in the other branches.
      out.note = "图片文字识别完成，请核对" + confidence_warning(o.confidence) + little_text_warning(out.text);
      return out;
    }
    case Kind::OleDoc:
      throw ConvertError(415, "不支持旧版 Word 文档（.doc），请在 Word 中另存为 docx 或 PDF 后再上传");
    case Kind::Html:
      // With a known extension the message also says what the file is not, so an HTML page saved
      // as `.docx` is told apart from a Word document.
      throw ConvertError(415, std::string("这是网页文件（HTML）") + (claim ? std::string("，不是") + claim : "") +
                                  "，请把试卷另存为 docx 或 PDF 后再上传");
    case Kind::Gif:
    case Kind::Bmp:
    case Kind::Tiff:
      throw ConvertError(415, "不支持这种图片格式，请上传 PNG、JPG 或 WebP 图片");
    // Leaves the switch for the two refusals below, the only way to reach them among the kinds
    // listed.
    case Kind::Unknown:
      break;
  }
  // A known extension over unrecognised bytes suggests a damaged or renamed file, so the message
  // names the extension; otherwise the teacher gets the list of accepted formats.
  if (claim) {
    throw ConvertError(415, "文件名是 ." + ext + "，但内容不是有效的" + claim + "，文件可能已损坏或并非该格式");
  }
  throw ConvertError(415, "无法识别的文件类型，请上传 md、txt、docx、PDF 或图片（png、jpg、webp）");
}

}  // namespace velmora::convert
