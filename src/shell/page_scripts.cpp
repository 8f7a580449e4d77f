#include "shell/page_scripts.h"

#include <nlohmann/json.hpp>

namespace velmora {

// The files of page_scripts/, stored at build time by cmake/embed_text.cmake.
namespace page_script_files {
extern const std::string_view channel_js;
extern const std::string_view form_bodies_js;
extern const std::string_view drag_region_js;
extern const std::string_view link_opener_js;
}  // namespace page_script_files

namespace {

// Each file is one function expression; the page runs it with the shell's settings.
std::string call(std::string_view file, std::string_view args = {}) {
  while (!file.empty() && (file.back() == '\n' || file.back() == ' ')) file.remove_suffix(1);
  std::string script(file);
  script += '(';
  script += args;
  script += ");\n";
  return script;
}

std::string json_text(std::string_view s) { return nlohmann::json(std::string(s)).dump(); }

}  // namespace

std::string channel_script(std::string_view transport, std::string_view key) {
  return call(page_script_files::channel_js, json_text(key) + ", (" + std::string(transport) + ")") +
         call(page_script_files::form_bodies_js) + call(page_script_files::drag_region_js, json_text(kDragMark));
}

std::string link_opener_script() { return call(page_script_files::link_opener_js); }

}  // namespace velmora
