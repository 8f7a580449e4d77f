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

/// One file name: separators, control and reserved characters become "_", leading dots and
/// trailing dots or blanks are dropped; "download" when nothing is left.
std::string safe_file_name(std::string_view name);

/// `folder / name`, or "stem (1).ext", "stem (2).ext", … when that exists.
std::filesystem::path unique_destination(const std::filesystem::path& folder, const std::string& name,
                                         const std::function<bool(const std::filesystem::path&)>& exists);

}  // namespace velmora
