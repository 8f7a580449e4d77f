#include "shell/navigation.h"

#include "shell/url.h"

namespace velmora {

NavigationVerdict navigation_verdict(std::string_view uri) {
  if (is_private_origin(uri)) return NavigationVerdict::stay;
  // The interface's own downloads go through blob addresses of its origin.
  if (uri.substr(0, 5) == "blob:" && is_private_origin(uri.substr(5))) return NavigationVerdict::stay;
  Uri parsed;
  if (parse_uri(uri, &parsed) && (parsed.scheme == "http" || parsed.scheme == "https") && !parsed.host.empty())
    return NavigationVerdict::open_outside;
  return NavigationVerdict::refuse;
}

}  // namespace velmora
