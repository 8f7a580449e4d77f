#pragma once
// Where a download of the page lands: its real name, made safe, never over an existing file.

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

namespace velmora {

/// The web view reads a download's UTF-8 name as Latin-1 ("讲评" arrives as "è®²è¯„"); undoes that
/// when the result is UTF-8, else answers `suggested` unchanged.
std::string repair_suggested_name(std::string_view suggested);

/// The longest part before the extension a file name made from a title keeps, in UTF-8 bytes:
/// file systems take 255 bytes a name, and room is left for the extension and a " (2)".
inline constexpr std::size_t kMaxNameStemBytes = 200;

/// `name` with its part before the extension cut to kMaxNameStemBytes at a whole character.
std::string clip_file_name(std::string_view name);

/// One file name: separators, control and reserved characters become "_", leading dots and
/// trailing dots or blanks are dropped, a long name is clipped; "download" when nothing is left.
std::string safe_file_name(std::string_view name);

/// `folder / name`, or "stem (1).ext", "stem (2).ext", … when that exists.
std::filesystem::path unique_destination(const std::filesystem::path& folder, const std::string& name,
                                         const std::function<bool(const std::filesystem::path&)>& exists);

}  // namespace velmora
