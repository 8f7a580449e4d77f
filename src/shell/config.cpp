/*
 * Builds the configuration from constants and a copy of the caller's service address; what is not
 * set here keeps its WindowConfig default, so the one window is frameless.
 */
#include "shell/config.h"

namespace velmora {

AppConfig compiled_config(std::string_view service_url) {
  WindowConfig main;
  main.label = "main";
  main.title = "Velmora英语讲评工作台";
  main.start_page = "index.html";
  main.width = 1440;
  main.height = 900;
  main.min_width = 1024;
  main.min_height = 680;

  AppConfig config;
  config.product_name = "Velmora英语讲评工作台";
  config.version = "1.0.0";
  config.identifier = "com.velmora.workbench";
  config.service_url = std::string(service_url);
  config.windows.push_back(main);
  return config;
}

}  // namespace velmora
