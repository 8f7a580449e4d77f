// The kind of an uploaded file, decided from its first bytes.
#pragma once

#include <string>
#include <string_view>

namespace velmora::convert {

enum class Kind { Empty, Text, Html, Zip, OleDoc, Pdf, Png, Jpeg, Webp, Gif, Bmp, Tiff, Unknown };

Kind sniff(std::string_view bytes);

/// The lower-case extension of a file name without the dot ("docx"), or empty.
std::string extension_of(std::string_view file_name);

}  // namespace velmora::convert
