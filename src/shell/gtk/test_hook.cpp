// velmora-smoke only. Standard input takes lines "ID BODY", each BODY the body of an async
// JavaScript function run in the main window's page; standard output answers "ID ok JSON" or
// "ID error TEXT", and reports every page's load event as "load URI" and, once, the colours
// shown before the first paint as "background VIEW WINDOW".
#include "shell/gtk/test_hook.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace velmora::gtk {
namespace {

// State shared by the input watch and the scripts it starts. The view pointer is borrowed, with no
// reference taken here.
struct Hook {
  WebKitWebView* view;
  GIOChannel* input;
  std::string pending;
};

// Flushes after each line, because output to a pipe is otherwise held in a buffer and a reader
// waiting for an answer would not see it.
void say(const std::string& line) {
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

// Splits at the first space only, so the body may hold more of them: "7 return 1 + 1" gives the id
// "7" and the body "return 1 + 1", answered as "7 ok 2". A line without a space is dropped with no
// answer.
void run_line(Hook* hook, const std::string& line) {
  const auto space = line.find(' ');
  if (space == std::string::npos) return;
  // On the heap because the call below returns before the script ends. Scripts may overlap and
  // finish in another order than they came, so the id is what ties an answer to its line.
  auto* id = new std::string(line.substr(0, space));
  const std::string body = line.substr(space + 1);
  webkit_web_view_call_async_javascript_function(
      hook->view, body.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
      +[](GObject* view, GAsyncResult* result, gpointer data) {
        // Takes the id back, so that it is freed on the error path as well as on success.
        std::unique_ptr<std::string> id(static_cast<std::string*>(data));
        GError* error = nullptr;
        JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(view), result, &error);
        if (!value) {
          std::string text = error ? error->message : "failed";
          // An error message may span several lines, while an answer must stay on one.
          for (char& c : text)
            if (c == '\n') c = ' ';
          say(*id + " error " + text);
          if (error) g_error_free(error);
          return;
        }
        // JSON has no undefined, so a script that returns nothing is answered with "null". Indent
        // 0 keeps the JSON on one line.
        gchar* json = jsc_value_is_undefined(value) ? nullptr : jsc_value_to_json(value, 0);
        say(*id + " ok " + (json ? json : "null"));
        g_free(json);
        g_object_unref(value);
      },
      id);
}

// Scales channels from 0..1 to 0..255 and rounds: 0.5 becomes 127.5, then 128, printed as 80. The
// buffer fits "#", six digits and the closing NUL exactly, so channels must stay within 0..1.
std::string hex(const GdkRGBA& c) {
  char text[8];
  std::snprintf(text, sizeof text, "#%02x%02x%02x", static_cast<unsigned>(std::lround(c.red * 255)),
                static_cast<unsigned>(std::lround(c.green * 255)), static_cast<unsigned>(std::lround(c.blue * 255)));
  return text;
}

// What the window shows before the page's first paint: the web view's own background and the
// window's behind it.
std::string first_colours(WebKitWebView* view) {
  GdkRGBA view_colour{};
  webkit_web_view_get_background_color(view, &view_colour);
  GdkRGBA* window_colour = nullptr;
  GtkStyleContext* style = gtk_widget_get_style_context(gtk_widget_get_toplevel(GTK_WIDGET(view)));
  // GTK allocates the colour it returns here, so it has to be freed once it has been formatted.
  gtk_style_context_get(style, gtk_style_context_get_state(style), "background-color", &window_colour, nullptr);
  std::string line = "background " + hex(view_colour) + " " + (window_colour ? hex(*window_colour) : "none");
  if (window_colour) gdk_rgba_free(window_colour);
  return line;
}

// Called by the main loop when input is ready, and takes one line per call. The return value
// decides whether the watch stays.
gboolean on_input(GIOChannel* channel, GIOCondition condition, gpointer data) {
  auto* hook = static_cast<Hook*>(data);
  if (condition & (G_IO_HUP | G_IO_ERR)) return G_SOURCE_REMOVE;
  gchar* line = nullptr;
  gsize length = 0;
  const GIOStatus status = g_io_channel_read_line(channel, &line, &length, nullptr, nullptr);
  if (status == G_IO_STATUS_NORMAL && line) {
    std::string text(line, length);
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    run_line(hook, text);
  }
  g_free(line);
  // End of input or a read error ends the watch; a read that has nothing yet keeps it.
  return status == G_IO_STATUS_EOF || status == G_IO_STATUS_ERROR ? G_SOURCE_REMOVE : G_SOURCE_CONTINUE;
}

}  // namespace

std::string variant_service_url(std::string compiled) {
  const char* chosen = std::getenv("VELMORA_SMOKE_SERVICE_URL");
  // A variable that is set but empty counts as unset.
  return chosen && *chosen ? chosen : compiled;
}

void add_variant_commands(CommandTable& table) {
  table.add("smoke_echo", [](const Json& args, CommandContext& ctx) -> Result<Json> {
    // Returns the arguments and the calling window's label, which shows that both reached the
    // command.
    return Json{{"args", args}, {"window", ctx.window_label}};
  });
}

void prepare_variant_hook(GtkPlatform& platform) {
  platform.set_view_observer([](WebKitWebView* view) {
    // Console messages then share standard output with the hook's own lines, so a reader has to
    // tell them apart.
    webkit_settings_set_enable_write_console_messages_to_stdout(webkit_web_view_get_settings(view), TRUE);
    WebKitUserContentManager* content = webkit_web_view_get_user_content_manager(view);
    webkit_user_content_manager_register_script_message_handler_with_reply(content, "velmoraHook", nullptr);
    // The signal's detail must match the handler name registered above and the one the script
    // posts to, or no load is reported.
    g_signal_connect(content, "script-message-with-reply-received::velmoraHook",
                     G_CALLBACK(+[](WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply*, gpointer) {
                       gchar* text = jsc_value_to_string(value);
                       say(std::string("load ") + (text ? text : ""));
                       g_free(text);
                       return FALSE;
                     }),
                     nullptr);
    // Injected at document start so that the listener is in place before the load event fires, and
    // in the top frame only, so embedded frames report nothing.
    WebKitUserScript* script = webkit_user_script_new(
        "addEventListener('load', function () { window.webkit.messageHandlers.velmoraHook.postMessage(location.href); "
        "});",
        WEBKIT_USER_CONTENT_INJECT_TOP_FRAME, WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(content, script);
    webkit_user_script_unref(script);
  });
}

Result<void> start_variant_hook(GtkPlatform& platform) {
  WebKitWebView* view = platform.web_view("main");
  if (!view) return fail("the smoke hook needs the main window");
  auto* hook = new Hook{view, g_io_channel_unix_new(0), {}};  // lives as long as the process
  // Lines are read only when the main loop runs, so the colours and "hook ready" go out before any
  // script's answer.
  g_io_add_watch(hook->input, GIOCondition(G_IO_IN | G_IO_HUP | G_IO_ERR), on_input, hook);
  say(first_colours(view));
  say("hook ready");
  return {};
}

}  // namespace velmora::gtk
