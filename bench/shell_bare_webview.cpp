// velmora-bare-webview [--scheme DIR [OPTION]...] URI: the baseline for the shell's start-up
// benchmark. A GTK window with a plain WebKitGTK web view (1440 x 900) loading URI, printing
// "load URI" at the page's load event. With --scheme, the files of DIR are also served under
// bare://app/ (secure and CORS-enabled, as the shell's private scheme), each read once and
// answered from memory: the cost of a custom scheme itself, without the shell. The options try
// what might make such a scheme costly:
//   --plain            neither secure nor CORS-enabled
//   --reread           each request reads its file again
//   --copy             each answer is a fresh copy of the file's bytes
//   --document-viewer  the web context's smallest cache model
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <map>
#include <string>

namespace {

std::string root;
std::map<std::string, GBytes*> files;
bool reread = false, copy = false;

const char* content_type(const std::string& path) {
  const std::string ext = path.substr(path.rfind('.') + 1);
  if (ext == "html") return "text/html";
  if (ext == "js") return "text/javascript";
  if (ext == "css") return "text/css";
  if (ext == "png") return "image/png";
  if (ext == "ttf") return "font/ttf";
  return "application/octet-stream";
}

void serve(WebKitURISchemeRequest* request, gpointer) {
  std::string path = webkit_uri_scheme_request_get_path(request);
  if (path.empty() || path == "/") path = "/index.html";
  GBytes*& bytes = files[path];
  gchar* data = nullptr;
  gsize size = 0;
  if (bytes && reread) g_clear_pointer(&bytes, g_bytes_unref);
  if (!bytes && g_file_get_contents((root + path).c_str(), &data, &size, nullptr)) bytes = g_bytes_new_take(data, size);
  if (!bytes) {
    // The page's service requests: no service here, as none runs for the shell in the benchmark.
    GError* error = g_error_new_literal(g_quark_from_static_string("bare"), 1, "not found");
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
    return;
  }
  GBytes* answer = copy ? g_bytes_new(g_bytes_get_data(bytes, nullptr), g_bytes_get_size(bytes)) : g_bytes_ref(bytes);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(answer);
  g_bytes_unref(answer);
  WebKitURISchemeResponse* response =
      webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(bytes)));
  webkit_uri_scheme_response_set_content_type(response, content_type(path));
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
}

}  // namespace

int main(int argc, char** argv) {
  bool scheme = false, plain = false, document_viewer = false;
  int i = 1;
  for (; i < argc - 1; ++i) {
    const std::string arg = argv[i];
    if (arg == "--scheme" && i + 1 < argc - 1) {
      scheme = true;
      root = argv[++i];
    } else if (arg == "--plain") {
      plain = true;
    } else if (arg == "--reread") {
      reread = true;
    } else if (arg == "--copy") {
      copy = true;
    } else if (arg == "--document-viewer") {
      document_viewer = true;
    } else {
      break;
    }
  }
  if (i != argc - 1) {
    std::fprintf(stderr,
                 "usage: velmora-bare-webview [--scheme DIR [--plain] [--reread] [--copy] [--document-viewer]] URI\n");
    return 1;
  }
  gtk_init(nullptr, nullptr);
  WebKitWebContext* context = webkit_web_context_get_default();
  if (document_viewer) webkit_web_context_set_cache_model(context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
  if (scheme) {
    webkit_web_context_register_uri_scheme(context, "bare", serve, nullptr, nullptr);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
    if (!plain) {
      webkit_security_manager_register_uri_scheme_as_secure(security, "bare");
      webkit_security_manager_register_uri_scheme_as_cors_enabled(security, "bare");
    }
  }
  WebKitUserContentManager* content = webkit_user_content_manager_new();
  webkit_user_content_manager_register_script_message_handler_with_reply(content, "bench", nullptr);
  g_signal_connect(content, "script-message-with-reply-received::bench",
                   G_CALLBACK(+[](WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply*, gpointer) {
                     gchar* text = jsc_value_to_string(value);
                     std::printf("load %s\n", text);
                     std::fflush(stdout);
                     g_free(text);
                     return FALSE;
                   }),
                   nullptr);
  WebKitUserScript* script = webkit_user_script_new(
      "addEventListener('load', function () { window.webkit.messageHandlers.bench.postMessage(location.href); });",
      WEBKIT_USER_CONTENT_INJECT_TOP_FRAME, WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(content, script);
  webkit_user_script_unref(script);

  auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "user-content-manager", content, nullptr));
  WebKitSettings* settings = webkit_web_view_get_settings(view);
  // The copied page loads its script and styles from beside it.
  webkit_settings_set_allow_file_access_from_file_urls(settings, TRUE);
  webkit_settings_set_allow_universal_access_from_file_urls(settings, TRUE);

  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 1440, 900);
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  gtk_widget_show_all(window);
  webkit_web_view_load_uri(view, argv[argc - 1]);
  gtk_main();
  return 0;
}
