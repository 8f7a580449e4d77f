#pragma once
// Pieces of the addresses the shell deals in: its private origin and the paths requested under it.

#include <string>
#include <string_view>

namespace velmora {

/// The private origin the interface is served from; pages of no other origin reach the host.
inline constexpr std::string_view kPrivateScheme = "velmora";
inline constexpr std::string_view kPrivateHost = "app";
inline constexpr std::string_view kPrivateOrigin = "velmora://app";

struct Uri {
  std::string scheme;  ///< lower-cased
  std::string host;    ///< lower-cased, without user info or port
  std::string path;    ///< still percent-encoded, "/" when absent
  std::string query;   ///< without the "?", empty when absent
};

/// Splits an absolute address; false when it has no "scheme://" part.
bool parse_uri(std::string_view text, Uri* out);

/// True when `uri` names a page or file of the private origin.
bool is_private_origin(std::string_view uri);

/// Decodes "%XX" escapes to bytes; an escape that is not two hex digits stays as written.
std::string percent_decode(std::string_view text);

/// Re-escapes control bytes and bytes that are not well-formed UTF-8, so a decoded path can be
/// shown in a message.
std::string printable_path(std::string_view bytes);

}  // namespace velmora
