#pragma once
// Where the web view may go: it shows pages of the private origin only, so that no page of another
// origin ever runs inside the window, where its requests would reach the service as the teacher.

#include <string_view>

namespace velmora {

enum class NavigationVerdict {
  stay,          ///< a page or file of the private origin: loaded in the web view
  open_outside,  ///< an http or https address: handed to the system's browser instead
  refuse,        ///< anything else (file:, data:, about:srcdoc, other schemes): not loaded at all
};

/// The verdict for a navigation of any frame of the window to `uri`.
NavigationVerdict navigation_verdict(std::string_view uri);

}  // namespace velmora
