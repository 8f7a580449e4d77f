// What makes the interface an installable app for browser users: its manifest, the worker that
// keeps it for offline use, and the icons the manifest names. The desktop shell has none of them.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace velmora::web_app {

/// The icon sizes the manifest offers, each at /icons/{size}.png, scaled from the web root's logo.
inline constexpr int kIconSizes[] = {192, 512};
inline constexpr std::string_view kLogoPath = "brand/logo.png";

/// The manifest as served at /manifest.webmanifest.
std::string manifest_json();

/// The worker's script for one version of the web root: `files` are the URL paths it keeps
/// besides the start page ("/").
std::string worker_script(std::string_view version, std::span<const std::string> files);

/// The worker's own text, before the web root's version is filled in.
std::string_view worker_template();

/// A square PNG of `size` pixels scaled from the PNG `logo`, or nothing when it cannot be read.
std::optional<std::string> scaled_icon(std::string_view logo, int size);

/// The URL path of a file under the web root (`relative` uses '/'), with bytes outside the
/// unreserved set percent-encoded.
std::string url_path(std::string_view relative);

}  // namespace velmora::web_app
