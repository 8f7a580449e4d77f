// Content codings: gzip and Brotli, and what a client's Accept-Encoding allows.
#pragma once

#include <string>
#include <string_view>

namespace velmora::http {

/// gzip at `level` (1 fast … 9 small).
std::string gzip(std::string_view data, int level);
/// Brotli at `quality` (0 … 11), for text.
std::string brotli(std::string_view data, int quality);
/// Whether an Accept-Encoding value allows `coding` ("gzip", "br"): named, or "*", with q > 0.
bool accepts_encoding(std::string_view accept_encoding, std::string_view coding);

/// Dynamic answers smaller than this go out as they are: compressing them saves less than it costs.
inline constexpr std::size_t kCompressMinBytes = 4096;

}  // namespace velmora::http
