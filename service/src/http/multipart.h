// multipart/form-data bodies (RFC 7578), read from the raw body and its Content-Type header.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velmora {

struct FormPart {
  std::string name;       // the form field
  std::string file_name;  // empty for a plain field
  std::string content_type;
  std::string_view body;  // a view into the request body
};

/// The boundary of a multipart/form-data Content-Type, or none for any other type.
std::optional<std::string> multipart_boundary(std::string_view content_type);

/// The parts of `body` in order. Answers false and sets `err` (Chinese, for the teacher) when the
/// body is not well-formed: no opening boundary, a part without headers' end, no closing boundary.
bool parse_multipart(std::string_view body, std::string_view boundary, std::vector<FormPart>* parts, std::string* err);

}  // namespace velmora
