// The HTTP client behind the "/api" proxy: libsoup on the main loop, cookies in a persistent jar.
#include <memory>

#include "shell/gtk/gtk_platform.h"

namespace velmora::gtk {
namespace {

// Sends HTTP requests through one libsoup session, made on the first call and kept for the later
// ones. Each request travels with its callback in a heap record, because the sending function
// returns long before the reply is there. The completion handler takes that record back, turns the
// outcome into a response or an error, and calls the callback once. An address that cannot be
// parsed is answered at once, before anything is sent.
struct Exchange {
  SoupMessage* message;
  HttpReply done;
};

}  // namespace

void GtkPlatform::forward_http_impl(HttpRequest request, HttpReply done) {
  if (!http_) {
    // No timeout: an AI call may take long; a service that is down refuses the connection at once.
    http_ = soup_session_new_with_options("timeout", 0u, "idle-timeout", 60u, nullptr);
    // This runs only when the session is made, so data_dir_ must be set before the first request
    // for cookies to be kept on disk.
    if (!data_dir_.empty()) {
      SoupCookieJar* jar = soup_cookie_jar_db_new((data_dir_ / "service-cookies.sqlite").c_str(), FALSE);
      soup_session_add_feature(http_, SOUP_SESSION_FEATURE(jar));
      g_object_unref(jar);
    }
  }
  SoupMessage* message = soup_message_new(request.method.c_str(), request.url.c_str());
  if (!message) {
    done(fail(ErrorCode::invalid_argument, "not a valid address: " + request.url));
    return;
  }
  // The page's own request decides: a redirect goes back to it, not followed here.
  soup_message_add_flags(message, SOUP_MESSAGE_NO_REDIRECT);
  SoupMessageHeaders* headers = soup_message_get_request_headers(message);
  std::string content_type;
  for (const auto& [name, value] : request.headers) {
    if (g_ascii_strcasecmp(name.c_str(), "Content-Type") == 0) content_type = value;
    soup_message_headers_append(headers, name.c_str(), value.c_str());
  }
  // A GET or HEAD without a body is sent bare; a POST with an empty body still gets one of zero
  // bytes.
  if (!request.body.empty() || (request.method != "GET" && request.method != "HEAD")) {
    GBytes* body = g_bytes_new(request.body.data(), request.body.size());
    soup_message_set_request_body_from_bytes(message, content_type.empty() ? nullptr : content_type.c_str(), body);
    g_bytes_unref(body);
  }
  // The reference from soup_message_new stays with the record until completion, where both
  // branches release it.
  auto* exchange = new Exchange{message, std::move(done)};
  soup_session_send_and_read_async(
      http_, message, G_PRIORITY_DEFAULT, nullptr,
      +[](GObject* session, GAsyncResult* result, gpointer data) {
        std::unique_ptr<Exchange> ex(static_cast<Exchange*>(data));
        GError* error = nullptr;
        GBytes* body = soup_session_send_and_read_finish(SOUP_SESSION(session), result, &error);
        if (!body) {
          ex->done(fail(error ? error->message : "the request failed"));
          if (error) g_error_free(error);
          g_object_unref(ex->message);
          return;
        }
        HttpResponse response;
        // A status such as 404 is a normal response here; only an exchange that yields no body at
        // all is reported as a failure.
        response.status = static_cast<int>(soup_message_get_status(ex->message));
        const char* reason = soup_message_get_reason_phrase(ex->message);
        response.reason = reason ? reason : "";
        soup_message_headers_foreach(
            soup_message_get_response_headers(ex->message),
            +[](const char* name, const char* value, gpointer out) {
              static_cast<Headers*>(out)->emplace_back(name, value);
            },
            &response.headers);
        gsize size = 0;
        const auto* bytes = static_cast<const char*>(g_bytes_get_data(body, &size));
        // An empty body may come as a null pointer with size 0, and assign needs a valid pointer.
        response.body.assign(bytes ? bytes : "", size);
        g_bytes_unref(body);
        g_object_unref(ex->message);
        ex->done(std::move(response));
      },
      exchange);
}

}  // namespace velmora::gtk
