/*
 * Splits a multipart/form-data body into its parts in one forward pass. A caller takes the
 * boundary from the Content-Type with multipart_boundary and hands it to parse_multipart, which
 * moves from delimiter to delimiter and reads each part's headers with param. Names and types are
 * copied out, but a part's body is a view, so the request body must outlive the parts.
 */
#include "http/multipart.h"

#include <cctype>

namespace velmora {
namespace {

std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

/// A parameter of a header value (`name="x"`, `boundary=y`); quoted strings may escape with "\".
std::optional<std::string> param(std::string_view value, std::string_view key) {
  // Starts at the first ";", so the value proper ("form-data") is never taken for a parameter.
  // Names are lowered before the comparison, so key must be given in lower case.
  std::size_t i = value.find(';');
  while (i != std::string_view::npos && i < value.size()) {
    ++i;
    while (i < value.size() && (value[i] == ' ' || value[i] == '\t')) ++i;
    std::size_t eq = value.find('=', i);
    if (eq == std::string_view::npos) return std::nullopt;
    std::string k = lower(trim(value.substr(i, eq - i)));
    std::size_t j = eq + 1;
    std::string v;
    if (j < value.size() && value[j] == '"') {
      // Inside quotes a ";" is plain text and a backslash is dropped in favour of the character
      // after it: "a;\"b" gives a;"b. The search for the next ";" resumes only behind the closing
      // quote.
      for (++j; j < value.size() && value[j] != '"'; ++j) {
        if (value[j] == '\\' && j + 1 < value.size()) ++j;
        v += value[j];
      }
      if (j < value.size()) ++j;  // closing quote
      i = value.find(';', j);
    } else {
      std::size_t end = value.find(';', j);
      v = std::string(trim(value.substr(j, end == std::string_view::npos ? std::string_view::npos : end - j)));
      i = end;
    }
    if (k == key) return v;
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::string> multipart_boundary(std::string_view content_type) {
  std::string type = lower(trim(content_type.substr(0, content_type.find(';'))));
  if (type != "multipart/form-data") return std::nullopt;
  auto b = param(content_type, "boundary");
  // RFC 2046: 1–70 characters.
  if (!b || b->empty() || b->size() > 70) return std::nullopt;
  return b;
}

bool parse_multipart(std::string_view body, std::string_view boundary, std::vector<FormPart>* parts, std::string* err) {
  const std::string dash = "--" + std::string(boundary);
  // The line break before a boundary belongs to the delimiter, not to the data: "x\r\n--B" holds
  // the one byte x.
  const std::string delim = "\r\n" + dash;
  parts->clear();
  // The preamble may be empty (the body starts with the boundary) or end in CRLF before it.
  std::size_t pos;
  if (body.substr(0, dash.size()) == dash) {
    pos = dash.size();
  } else {
    pos = body.find(delim);
    if (pos == std::string_view::npos) {
      *err = "上传内容格式不正确（找不到分隔标记）";
      return false;
    }
    pos += delim.size();
  }
  for (;;) {
    // Here pos is just behind a delimiter. Whatever follows the closing "--" is ignored.
    if (body.substr(pos, 2) == "--") return true;  // the closing delimiter
    // Transport padding after the delimiter, then its line end.
    while (pos < body.size() && (body[pos] == ' ' || body[pos] == '\t')) ++pos;
    if (body.substr(pos, 2) != "\r\n") {
      *err = "上传内容格式不正确（分隔标记后缺少换行）";
      return false;
    }
    pos += 2;
    std::size_t head_end = body.find("\r\n\r\n", pos);
    std::size_t next = body.find(delim, pos);
    // A part without headers has its blank line right away.
    bool no_headers = body.substr(pos, 2) == "\r\n";
    // Two back, so that head_end + 4 below lands just behind the lone blank line. The headers view
    // then has no meaningful length, which is why the header loop tests no_headers first.
    if (no_headers) head_end = pos - 2;
    // A header end beyond the next delimiter was found in a later part, so this part's own headers
    // never ended. Parts read before a failure stay in the list.
    if (head_end == std::string_view::npos || next == std::string_view::npos || head_end > next) {
      *err = next == std::string_view::npos ? "上传内容不完整（缺少结束标记），请重新上传"
                                            : "上传内容格式不正确（段落头不完整）";
      return false;
    }
    FormPart part;
    std::string_view headers = body.substr(pos, head_end - pos);
    std::size_t h = 0;
    while (!no_headers && h <= headers.size()) {
      std::size_t eol = headers.find("\r\n", h);
      std::string_view line = headers.substr(h, eol == std::string_view::npos ? std::string_view::npos : eol - h);
      // One past the end after the last line, which stops the loop; a line without a colon is
      // skipped.
      h = eol == std::string_view::npos ? headers.size() + 1 : eol + 2;
      auto colon = line.find(':');
      if (colon == std::string_view::npos) continue;
      std::string name = lower(trim(line.substr(0, colon)));
      std::string_view value = trim(line.substr(colon + 1));
      if (name == "content-disposition") {
        // A part without a name is kept with an empty one; refusing it is left to the caller.
        part.name = param(value, "name").value_or("");
        part.file_name = param(value, "filename").value_or("");
      } else if (name == "content-type") {
        part.content_type = std::string(value);
      }
    }
    std::size_t data = head_end + 4;
    part.body = body.substr(data, next - data);
    parts->push_back(std::move(part));
    pos = next + delim.size();
  }
}

}  // namespace velmora
