/*
 * Names a buffer's kind by trying signatures from the most telling to the least: binary headers,
 * then HTML tags, then whether the bytes decode as text at all. The first hit wins, so the order
 * of the tests is part of the result. The extension lookup works on the name alone and shares
 * nothing with the byte tests.
 */
#include "convert/sniff.h"

#include <algorithm>
#include <cctype>
#include <string>

#include "convert/text.h"

namespace velmora::convert {
namespace {

bool starts(std::string_view b, std::string_view magic) { return b.substr(0, magic.size()) == magic; }

// `word` must be given in lower case, since only `b` is folded.
bool starts_ci(std::string_view b, std::string_view word) {
  if (b.size() < word.size()) return false;
  for (std::size_t i = 0; i < word.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(b[i])) != word[i]) return false;
  }
  return true;
}

bool looks_like_html(std::string_view b) {
  if (starts(b, "\xEF\xBB\xBF")) b.remove_prefix(3);
  std::size_t i = 0;
  while (i < b.size() && i < 1024 && std::isspace(static_cast<unsigned char>(b[i]))) ++i;
  b.remove_prefix(i);
  for (std::string_view w : {"<!doctype html", "<html", "<head", "<body", "<meta", "<script", "<!--"}) {
    if (starts_ci(b, w)) return true;
  }
  return false;
}

}  // namespace

Kind sniff(std::string_view b) {
  if (b.empty()) return Kind::Empty;
  if (starts(b, "PK\x03\x04") || starts(b, "PK\x05\x06")) return Kind::Zip;
  if (starts(b, "\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1")) return Kind::OleDoc;
  // Some generators put a few bytes before the header; readers accept it within the first KiB.
  if (b.substr(0, 1024).find("%PDF-") != std::string_view::npos) return Kind::Pdf;
  if (starts(b, "\x89PNG\r\n\x1A\n")) return Kind::Png;
  if (starts(b, "\xFF\xD8\xFF")) return Kind::Jpeg;
  if (b.size() >= 12 && starts(b, "RIFF") && b.substr(8, 4) == "WEBP") return Kind::Webp;
  if (starts(b, "GIF87a") || starts(b, "GIF89a")) return Kind::Gif;
  // Two letters can also open ordinary text, so later bytes must agree: a sentence that starts
  // with "BMW" has no zero at byte 15 and goes on to the tests below.
  if (starts(b, "BM") && b.size() > 26 && b[14] >= 12 && b[15] == 0) return Kind::Bmp;
  if (starts(b, "II*\0") || starts(b, std::string_view("MM\0*", 4))) return Kind::Tiff;
  // HTML decodes as text too, so it has to be tested first.
  if (looks_like_html(b)) return Kind::Html;
  if (decode_text(b)) return Kind::Text;
  return Kind::Unknown;
}

std::string extension_of(std::string_view name) {
  auto slash = name.find_last_of("/\\");
  // Folders go first, so that a dot in one is not taken: "v1.2/readme" gives "", "a/b.tar.GZ"
  // gives "gz".
  if (slash != std::string_view::npos) name.remove_prefix(slash + 1);
  auto dot = name.rfind('.');
  if (dot == std::string_view::npos || dot + 1 >= name.size()) return {};
  std::string ext(name.substr(dot + 1));
  for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return ext;
}

}  // namespace velmora::convert
