#pragma once
// The build step that stores the built interface inside `velmora`.

#include <filesystem>
#include <span>
#include <string>
#include <vector>

#include "shell/result.h"

namespace velmora::packer {

struct SourceFile {
  std::string key;    ///< "/assets/index-CyKXGJA8.js"
  std::string bytes;  ///< content as built
};

/// Reads exactly the files `keys` names (relative to `dist`, each starting with "/"). Fails naming
/// every missing file, or every file of `dist` that is not in the list.
Result<std::vector<SourceFile>> read_dist(const std::filesystem::path& dist, std::span<const std::string> keys);

/// Brotli at the given quality (11 for the shipped table).
Result<std::string> compress(const std::string& bytes, int quality);

/// The C++ source that defines `velmora::packed_assets()` over the compressed files.
Result<std::string> generate_source(const std::vector<SourceFile>& files, int quality);

}  // namespace velmora::packer
