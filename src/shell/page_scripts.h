#pragma once
// The scripts the shell places into every page of the main window, before the page's own. Their
// text is in page_scripts/*.js.

#include <string>
#include <string_view>

namespace velmora {

/// The attribute that marks a window drag region ("true"/"" on the element itself, "deep", "false").
inline constexpr std::string_view kDragMark = "data-velmora-drag-region";

/// The shell's own script: `window.__velmora.invoke(cmd, args)` over `transport` (a JavaScript
/// expression for a function text => Promise<text>) signed with `key`, fetch bodies the web view
/// cannot send turned into bytes, and the drag region.
std::string channel_script(std::string_view transport, std::string_view key);

/// Hands links that open a new window (or are clicked with Ctrl or Shift) to the system's handler.
std::string link_opener_script();

}  // namespace velmora
