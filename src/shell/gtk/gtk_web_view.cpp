// The main window's web view: private scheme, command channel, page scripts, dialogs, downloads.
#include <memory>
#include <system_error>

#include "shell/download_name.h"
#include "shell/gtk/gtk_platform.h"
#include "shell/navigation.h"
#include "shell/url.h"

namespace velmora::gtk {
namespace {

// WebKit's allow-list form of "any path under the private origin"; make_view() limits the page
// scripts with it.
std::string private_pattern() { return std::string(kPrivateOrigin) + "/*"; }

// The intro's first colour and the interface's canvas (its design tokens).
constexpr const char* kIntroColour = "#070505";
constexpr const char* kCanvasColour = "#faf8f7";

// Reads a request body to its end without blocking the main loop, then hands it on.
struct BodyRead {
  GtkPlatform* platform;
  // Carries the reference taken in on_scheme_request(); finish_request() gives it back.
  WebKitURISchemeRequest* request;
  // Collects the body in memory; the splice callback releases it after the bytes were copied out
  // or the read failed.
  GOutputStream* sink;
  std::function<void(WebKitURISchemeRequest*, std::string)> deliver;
};

// Ends one scheme request, with an error or a response, and drops the reference that
// on_scheme_request() took. Each request must therefore come here exactly once: a second call
// would release a reference it does not own, and without any call the page would wait for its
// answer.
void finish_request(WebKitURISchemeRequest* request, Result<SchemeResponse> answer) {
  if (!answer) {
    GError* error = g_error_new_literal(g_quark_from_static_string("velmora-scheme"), 1, answer.message().c_str());
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
    g_object_unref(request);
    return;
  }
  // Taken by reference because the body is moved out of the answer below.
  SchemeResponse& r = answer.value();
  // The stream reads the answer's own bytes: a stored file stays in the asset table, a proxied
  // body moves into the stream's keeping; neither is copied.
  auto* owner = r.shared_body
                    ? new std::shared_ptr<const std::string>(std::move(r.shared_body))
                    : new std::shared_ptr<const std::string>(std::make_shared<const std::string>(std::move(r.body)));
  // The bytes point into the string that `owner` keeps alive. WebKit may read them long after this
  // function has returned, so the owner lives on the heap and is deleted by the free function when
  // the last reference to the bytes goes.
  GBytes* bytes = g_bytes_new_with_free_func(
      (*owner)->data(), (*owner)->size(),
      +[](gpointer p) { delete static_cast<std::shared_ptr<const std::string>*>(p); }, owner);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* response =
      webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(bytes)));
  webkit_uri_scheme_response_set_status(response, static_cast<guint>(r.status), r.reason.c_str());
  // The response's content type is the bare MIME type, while the header below keeps the whole
  // value: "text/html; charset=utf-8" gives "text/html" here. Without a semicolon find() answers
  // npos and substr() takes the full text.
  if (!r.content_type.empty())
    webkit_uri_scheme_response_set_content_type(response, r.content_type.substr(0, r.content_type.find(';')).c_str());
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  // Appending rather than replacing keeps repeated headers apart, such as two Set-Cookie lines.
  for (const auto& [name, value] : r.headers) soup_message_headers_append(headers, name.c_str(), value.c_str());
  // Added only when the answer's own headers lack it, so the type is not sent twice. libsoup
  // compares header names without regard to case.
  if (!r.content_type.empty() && !soup_message_headers_get_one(headers, "Content-Type"))
    soup_message_headers_append(headers, "Content-Type", r.content_type.c_str());
  webkit_uri_scheme_response_set_http_headers(response, headers);  // takes the headers
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(bytes);
  g_object_unref(request);
}

// One grip of the frame. GTK_ALIGN_FILL in one direction marks a side; a grip with no FILL at all
// is a corner.
struct Edge {
  GdkWindowEdge edge;
  GtkAlign halign, valign;
  const char* cursor;
};

// Where the pointer can take the window's size: a strip along each side, a square at each corner.
void add_resize_edges(GtkOverlay* overlay, GtkWindow* window) {
  constexpr int kBorder = 4, kCorner = 12;
  // The corners come after the sides because later overlay children lie on top: where a 12 px
  // corner square covers the end of a 4 px strip, the corner gets the pointer.
  static const Edge edges[] = {
      {GDK_WINDOW_EDGE_NORTH, GTK_ALIGN_FILL, GTK_ALIGN_START, "n-resize"},
      {GDK_WINDOW_EDGE_SOUTH, GTK_ALIGN_FILL, GTK_ALIGN_END, "s-resize"},
      {GDK_WINDOW_EDGE_WEST, GTK_ALIGN_START, GTK_ALIGN_FILL, "w-resize"},
      {GDK_WINDOW_EDGE_EAST, GTK_ALIGN_END, GTK_ALIGN_FILL, "e-resize"},
      {GDK_WINDOW_EDGE_NORTH_WEST, GTK_ALIGN_START, GTK_ALIGN_START, "nw-resize"},
      {GDK_WINDOW_EDGE_NORTH_EAST, GTK_ALIGN_END, GTK_ALIGN_START, "ne-resize"},
      {GDK_WINDOW_EDGE_SOUTH_WEST, GTK_ALIGN_START, GTK_ALIGN_END, "sw-resize"},
      {GDK_WINDOW_EDGE_SOUTH_EAST, GTK_ALIGN_END, GTK_ALIGN_END, "se-resize"},
  };
  for (const Edge& e : edges) {
    GtkWidget* box = gtk_event_box_new();
    // The widget's name carries the cursor's name to the "realize" handler, which captures
    // nothing.
    gtk_widget_set_name(box, e.cursor);
    gtk_widget_set_halign(box, e.halign);
    gtk_widget_set_valign(box, e.valign);
    const bool corner = e.halign != GTK_ALIGN_FILL && e.valign != GTK_ALIGN_FILL;
    // A size of -1 leaves that direction to the FILL alignment. The north strip asks for -1 x 4,
    // the west strip for 4 x -1, and the north-west corner for 12 x 12.
    gtk_widget_set_size_request(box,
                                e.halign == GTK_ALIGN_FILL ? -1
                                : corner                   ? kCorner
                                                           : kBorder,
                                e.valign == GTK_ALIGN_FILL ? -1
                                : corner                   ? kCorner
                                                           : kBorder);
    gtk_widget_add_events(box, GDK_BUTTON_PRESS_MASK);
    // The edge is stored as an integer inside the pointer. GDK_WINDOW_EDGE_NORTH_WEST is 0 and so
    // stored as null, which reads back as 0, the same edge.
    g_object_set_data(G_OBJECT(box), "velmora-edge", GINT_TO_POINTER(static_cast<int>(e.edge)));
    // A cursor is set on the GdkWindow, which exists only once the widget is realized.
    g_signal_connect(box, "realize", G_CALLBACK(+[](GtkWidget* widget, gpointer) {
                       GdkCursor* cursor =
                           gdk_cursor_new_from_name(gtk_widget_get_display(widget), gtk_widget_get_name(widget));
                       // The cursor is null when the theme lacks the name; the grip then shows its
                       // parent's cursor.
                       gdk_window_set_cursor(gtk_widget_get_window(widget), cursor);
                       if (cursor) g_object_unref(cursor);
                     }),
                     nullptr);
    g_signal_connect(
        box, "button-press-event", G_CALLBACK(+[](GtkWidget* widget, GdkEventButton* event, gpointer win) -> gboolean {
          // Only a single left press starts a resize. GDK sends a double click as a further event
          // of another type, which must not start a second drag.
          if (event->button != 1 || event->type != GDK_BUTTON_PRESS) return FALSE;
          auto* window = GTK_WINDOW(win);
          // A maximized window has no size to drag, so the press is passed on unhandled.
          if (gtk_window_is_maximized(window)) return FALSE;
          const auto edge =
              static_cast<GdkWindowEdge>(GPOINTER_TO_INT(g_object_get_data(G_OBJECT(widget), "velmora-edge")));
          // The drag takes root coordinates, not those within the grip, and the time of the press
          // that started it.
          gtk_window_begin_resize_drag(window, edge, static_cast<gint>(event->button), static_cast<gint>(event->x_root),
                                       static_cast<gint>(event->y_root), event->time);
          return TRUE;
        }),
        window);
    gtk_overlay_add_overlay(overlay, box);
  }
}

// The colour of the frames before the page's first paint: the intro's dark one when the intro will
// play (every start is a new run; it is skipped when animations are off, which is what the page's
// reduced-motion query follows), the canvas colour otherwise.
const char* first_colour() {
  gboolean animations = TRUE;
  g_object_get(gtk_settings_get_default(), "gtk-enable-animations", &animations, nullptr);
  return animations ? kIntroColour : kCanvasColour;
}

// The window's own part: its colour behind the page, title, sizes and frame. Answers whether it is
// bare: no frame and no client-side edges, so the window brings its own.
bool dress_window(GtkWindow* window, const WindowConfig& config, const char* colour) {
  GtkWidget* widget = GTK_WIDGET(window);
  GtkCssProvider* css = gtk_css_provider_new();
  const std::string rule = std::string("window { background-color: ") + colour + "; }";
  gtk_css_provider_load_from_data(css, rule.c_str(), -1, nullptr);
  // A provider added to one widget's style context does not reach its children, so the rule
  // colours this window alone. The context keeps its own reference to the provider.
  gtk_style_context_add_provider(gtk_widget_get_style_context(widget), GTK_STYLE_PROVIDER(css),
                                 GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  g_object_unref(css);
  gtk_window_set_title(window, config.title.c_str());
  gtk_window_set_default_size(window, config.width, config.height);
  GdkGeometry hints{};
  hints.min_width = config.min_width;
  hints.min_height = config.min_height;
  // The mask names the minimum size only, so GTK ignores the zeroed fields of `hints`.
  gtk_window_set_geometry_hints(window, nullptr, &hints, GDK_HINT_MIN_SIZE);
  gtk_window_set_resizable(window, config.resizable);
  gtk_window_set_deletable(window, config.closable);
  if (config.centered) gtk_window_set_position(window, GTK_WIN_POS_CENTER);
  // Three cases: with decorations the system frame stays and the answer is false; without them, a
  // wanted shadow on a composited screen gives the empty title bar, also false; otherwise the
  // window is undecorated and the answer is true, which lets place_view() add its own grips.
  bool bare = false;
  if (!config.decorations) {
    if (config.shadow && gdk_screen_is_composited(gtk_widget_get_screen(widget))) {
      // An empty client-side title bar: no system frame, but GTK draws the shadow and the resize
      // edges outside the window's size.
      GtkWidget* bar = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 0);
      // Keeps gtk_widget_show_all() in create_window_impl() from showing the bar, which would then
      // take up room above the page.
      gtk_widget_set_no_show_all(bar, TRUE);
      // GTK wants a title bar set before the window is realized, so the window is dressed before
      // it is shown.
      gtk_window_set_titlebar(window, bar);
    } else {
      // Without a compositor there is no shadow to draw, and a drawn border would only add to
      // the window's size.
      gtk_window_set_decorated(window, FALSE);
      bare = true;
    }
  }
  gtk_window_set_skip_taskbar_hint(window, config.skip_taskbar);
  gtk_window_set_keep_above(window, config.always_on_top);
  gtk_window_set_keep_below(window, config.always_on_bottom);
  return bare;
}

// Every size, so that task bars and Alt+Tab pick theirs (GTK drops an icon over 256 x 256 px).
void set_icons(GtkWindow* window, const std::vector<std::string>& pngs) {
  GList* icons = nullptr;
  for (const std::string& png : pngs) {
    GdkPixbufLoader* loader = gdk_pixbuf_loader_new();
    // An image that cannot be decoded is left out, and the others are still used.
    if (gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(png.data()), png.size(), nullptr) &&
        gdk_pixbuf_loader_close(loader, nullptr)) {
      // The loader owns the pixbuf and is released below, so the list takes a reference of its
      // own; g_list_free_full() drops it once the window has taken the list.
      if (GdkPixbuf* icon = gdk_pixbuf_loader_get_pixbuf(loader)) icons = g_list_append(icons, g_object_ref(icon));
    }
    g_object_unref(loader);
  }
  if (icons) gtk_window_set_icon_list(window, icons);
  g_list_free_full(icons, g_object_unref);
}

void place_view(GtkWindow* window, WebKitWebView* view, bool with_edges) {
  if (with_edges) {
    // Edges a few pixels wide above the page, which the page cannot cover, so the window resizes
    // from its border on every desktop (GDK moves the edge itself without a window manager).
    GtkWidget* overlay = gtk_overlay_new();
    // The view is the overlay's main child and fills it; the grips are laid over it and take no
    // room from the page.
    gtk_container_add(GTK_CONTAINER(overlay), GTK_WIDGET(view));
    add_resize_edges(GTK_OVERLAY(overlay), window);
    gtk_container_add(GTK_CONTAINER(window), overlay);
  } else {
    gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
  }
}

}  // namespace

// Only remembers the name. ensure_context() hands the schemes to WebKit when the first window is
// made, so a scheme registered after that is not picked up.
Result<void> GtkPlatform::register_scheme_impl(std::string_view scheme) {
  schemes_.emplace_back(scheme);
  return {};
}

// One channel name is kept, and a later call replaces it. make_view() reads it, so it has to be
// set before the window is created.
Result<void> GtkPlatform::register_channel_impl(std::string_view name) {
  channel_ = std::string(name);
  return {};
}

// The source text of a JavaScript function. Because the handler is registered with a reply,
// postMessage() returns a promise: it resolves with the text given to reply_impl() and rejects
// when on_channel_message() returns an error.
std::string GtkPlatform::channel_transport_impl(std::string_view name) const {
  return "function (text) { return window.webkit.messageHandlers." + std::string(name) + ".postMessage(text); }";
}

// Builds the web context once, for all windows: the data folder of the first successful call stays
// in use, and later calls return at once. After a failure context_ is still null, so the next
// window tries again.
Result<void> GtkPlatform::ensure_context(const WindowResources& resources) {
  if (context_) return {};
  data_dir_ = resources.data_dir;
  const std::filesystem::path store = data_dir_ / "webview";
  // The cache goes under the user's cache folder, named after the last part of the data folder:
  // with a data folder ending in "share/app" and a cache folder "~/.cache" the result is
  // "~/.cache/app/webview".
  const std::filesystem::path cache = std::filesystem::path(g_get_user_cache_dir()) / data_dir_.filename() / "webview";
  std::error_code ec;
  std::filesystem::create_directories(store, ec);
  // A folder that already exists is no error; only one that cannot be made stops the window.
  if (ec) return fail("cannot create the data folder " + store.string() + ": " + ec.message());

  WebKitWebsiteDataManager* data = webkit_website_data_manager_new("base-data-directory", store.c_str(),
                                                                   "base-cache-directory", cache.c_str(), nullptr);
  // WebKit keeps cookies in memory unless given a file, so without this call they would be gone at
  // the next start.
  webkit_cookie_manager_set_persistent_storage(webkit_website_data_manager_get_cookie_manager(data),
                                               (store / "cookies.sqlite").c_str(),
                                               WEBKIT_COOKIE_PERSISTENT_STORAGE_SQLITE);
  context_ = webkit_web_context_new_with_website_data_manager(data);
  g_object_unref(data);

  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context_);
  for (const std::string& scheme : schemes_) {
    // Registration has to come before a view loads a page of the scheme. Marking it secure makes
    // WebKit treat its pages like https ones, and the CORS mark lets cross-origin requests to it
    // follow the usual CORS rules.
    webkit_web_context_register_uri_scheme(context_, scheme.c_str(), &GtkPlatform::on_scheme_request, this, nullptr);
    webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());
  }
  // Connected to the context rather than to a view, so one handler covers the downloads of every
  // window.
  g_signal_connect(context_, "download-started", G_CALLBACK(&GtkPlatform::on_download_started), this);
  return {};
}

// Scripts and channel are set on the content manager before the view exists, so the first page
// already finds them. The channel handler keeps the address of `w`, which must not move
// afterwards; create_window_impl() therefore allocates it on the heap.
Result<void> GtkPlatform::make_view(Window& w, const WindowResources& resources, const char* colour) {
  w.content = webkit_user_content_manager_new();
  const std::string pattern = private_pattern();
  const gchar* allow[] = {pattern.c_str(), nullptr};
  // Only our own pages get the scripts: a page of another origin never learns the channel key.
  for (const std::string& source : resources.page_scripts) {
    // Injected at document start, so the scripts run before the page's own, and in the top frame
    // only, so an embedded frame does not get them.
    WebKitUserScript* script = webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                      WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow, nullptr);
    webkit_user_content_manager_add_script(w.content, script);
    webkit_user_script_unref(script);
  }
  if (!channel_.empty()) {
    // The null world name is the page's normal script world, where the page's own code can reach
    // the handler.
    if (!webkit_user_content_manager_register_script_message_handler_with_reply(w.content, channel_.c_str(), nullptr))
      return fail("cannot open the command channel " + channel_);
    // The signal's detail, the part after "::", limits the handler to messages of this channel.
    const std::string signal = "script-message-with-reply-received::" + channel_;
    g_signal_connect(w.content, signal.c_str(), G_CALLBACK(&GtkPlatform::on_channel_message), &w);
  }

  // Context and content manager are construct-only properties, so they have to be given when the
  // view is created.
  w.view = WEBKIT_WEB_VIEW(
      g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context_, "user-content-manager", w.content, nullptr));
  GdkRGBA first{};
  gdk_rgba_parse(&first, colour);
  // WebKit paints this behind the page until the page has a background; it is the colour
  // dress_window() gives the window, so the two do not differ during the start.
  webkit_web_view_set_background_color(w.view, &first);
  WebKitSettings* settings = webkit_web_view_get_settings(w.view);
  webkit_settings_set_javascript_can_access_clipboard(settings, TRUE);
  webkit_settings_set_enable_developer_extras(settings, FALSE);
  // WebKitGTK has no zoom shortcuts of its own (config.zoom_hotkeys is off), and no extensions.
  g_signal_connect(w.view, "script-dialog", G_CALLBACK(&GtkPlatform::on_script_dialog), this);
  // No page of another origin may run in the window: its requests would reach the service as the
  // teacher. The shell decides for every frame (a file dropped outside the drop zone, a link, a
  // script, a redirect); the answer's check is a second line for what a decision let through.
  g_signal_connect(w.view, "decide-policy", G_CALLBACK(&GtkPlatform::on_decide_policy), this);
  return {};
}

void GtkPlatform::watch_window(Window* w) {
  // Closing by the system (Alt+F4) is not intercepted: the window goes, and with it the application.
  g_signal_connect(w->window, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer data) {
                     auto* win = static_cast<Window*>(data);
                     // With both pointers cleared, find() passes over this entry, so later actions
                     // answer "window not found" and the label may be used again. The entry itself
                     // stays in windows_, because signal handlers hold its address.
                     win->window = nullptr;
                     win->view = nullptr;
                   }),
                   w);
  g_signal_connect(w->window, "window-state-event",
                   G_CALLBACK(+[](GtkWidget*, GdkEventWindowState* event, gpointer data) -> gboolean {
                     auto* win = static_cast<Window*>(data);
                     // The event also reports focus, iconify and other changes. Only a change of
                     // the maximized bit answers a pending request; anything else leaves the
                     // waiting callbacks alone.
                     if (event->changed_mask & GDK_WINDOW_STATE_MAXIMIZED) {
                       win->pending_maximized.reset();
                       settle(win);
                     }
                     return FALSE;
                   }),
                   w);
  // Seen before the web view handles it: a window move asked for by the page starts from here.
  g_signal_connect(w->view, "button-press-event",
                   G_CALLBACK(+[](GtkWidget*, GdkEventButton* event, gpointer data) -> gboolean {
                     auto* win = static_cast<Window*>(data);
                     // start_window_move_impl() needs the button, time and root position of the
                     // press that began the move. Each press overwrites the last, and 0 means
                     // there was none yet. Returning FALSE lets the page receive the press too.
                     win->press_button = event->button;
                     win->press_time = event->time;
                     win->press_x = event->x_root;
                     win->press_y = event->y_root;
                     return FALSE;
                   }),
                   w);
  g_signal_connect(w->view, "load-changed", G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer data) {
                     auto* win = static_cast<Window*>(data);
                     // Every later navigation finishes as well; `loaded` limits this to the first.
                     // WebKit also reports a failed load as finished, so the waiting callbacks run
                     // in that case too.
                     if (event != WEBKIT_LOAD_FINISHED || win->loaded) return;
                     win->loaded = true;
                     // An idle below GTK's redraw: the frame of the loaded page goes out first.
                     g_idle_add_full(
                         G_PRIORITY_DEFAULT_IDLE,
                         +[](gpointer data) -> gboolean {
                           auto* win = static_cast<Window*>(data);
                           // Set before the callbacks run: one that calls after_first_paint_impl()
                           // again is then served at once instead of joining a list that nothing
                           // empties any more.
                           win->painted = true;
                           auto waiting = std::move(win->after_paint);
                           win->after_paint.clear();
                           for (auto& then : waiting) then();
                           return G_SOURCE_REMOVE;
                         },
                         win, nullptr);
                   }),
                   w);
}

// Refuses what it can before anything is made, then builds the context, the view and the window in
// that order, so a channel that cannot be opened leaves no empty window behind. Nothing is loaded
// here: the page comes with navigate_impl().
Result<void> GtkPlatform::create_window_impl(const WindowConfig& config, const WindowResources& resources) {
  if (!app_) return fail("the application does not exist yet");
  if (find(config.label)) return fail(ErrorCode::invalid_argument, "window " + config.label + " exists already");
  if (config.private_browsing) return fail(ErrorCode::invalid_argument, "private browsing is not supported");
  if (auto made = ensure_context(resources); !made) return made;

  auto w = std::make_unique<Window>();
  w->platform = this;
  w->label = config.label;
  const char* colour = first_colour();
  if (auto made = make_view(*w, resources, colour); !made) return made;
  w->window = GTK_WINDOW(gtk_application_window_new(app_));
  const bool bare = dress_window(w->window, config, colour);
  set_icons(w->window, resources.icons);
  // Grips are needed only where nothing else offers a resize edge, and only if the size may change
  // at all.
  place_view(w->window, w->view, bare && config.resizable);
  // The handlers keep this raw pointer. Moving the unique_ptr into windows_ below does not move
  // the Window it points to.
  watch_window(w.get());
  if (view_observer_) view_observer_(w->view);
  // Asked for before the window is shown, so that it appears in this state instead of changing to
  // it in view.
  if (config.maximized) gtk_window_maximize(w->window);
  if (config.fullscreen) gtk_window_fullscreen(w->window);
  if (config.visible) {
    gtk_widget_show_all(GTK_WIDGET(w->window));
    if (config.focused) gtk_window_present(w->window);
  }
  // Until this line find() does not know the window, so an observer that calls web_view() with its
  // label gets nullptr and should use the view it was given.
  windows_.push_back(std::move(w));
  return {};
}

// Success means that the load was started, not that the page arrived. The load still passes
// on_decide_policy(), which may refuse it.
Result<void> GtkPlatform::navigate_impl(std::string_view label, std::string_view url) {
  Window* w = find(label);
  if (!w) return no_window(label);
  webkit_web_view_load_uri(w->view, std::string(url).c_str());
  return {};
}

void GtkPlatform::after_first_paint_impl(std::string_view label, std::function<void()> then) {
  Window* w = find(label);
  // For a window that is not there, `then` is dropped without being run.
  if (!w) return;
  if (!w->painted) {
    w->after_paint.push_back(std::move(then));
    return;
  }
  then();
}

// Entry point for every request to a registered scheme. A request without a body is delivered at
// once; one with a body is first read to its end in the background.
void GtkPlatform::on_scheme_request(WebKitURISchemeRequest* request, gpointer self) {
  auto* p = static_cast<GtkPlatform*>(self);
  // WebKit only lends the request for this call, while the answer may come later; finish_request()
  // releases this reference.
  g_object_ref(request);
  GInputStream* body = webkit_uri_scheme_request_get_http_body(request);
  if (!body) {
    p->deliver_scheme_request(request, {});
    return;
  }
  auto* read =
      new BodyRead{p, request, g_memory_output_stream_new_resizable(),
                   [p](WebKitURISchemeRequest* r, std::string b) { p->deliver_scheme_request(r, std::move(b)); }};
  // Both streams are closed when the copy ends. The callback runs on the main loop, so the request
  // reaches the shell on the same thread as one without a body.
  g_output_stream_splice_async(
      read->sink, body,
      GOutputStreamSpliceFlags(G_OUTPUT_STREAM_SPLICE_CLOSE_SOURCE | G_OUTPUT_STREAM_SPLICE_CLOSE_TARGET),
      G_PRIORITY_DEFAULT, nullptr,
      +[](GObject* source, GAsyncResult* result, gpointer data) {
        // Takes the struct back from the raw pointer, so it is freed on both branches.
        std::unique_ptr<BodyRead> read(static_cast<BodyRead*>(data));
        GError* error = nullptr;
        // A negative count means failure, and `error` is set then. finish_request() ends the
        // request in that case; otherwise deliver() takes it over, so the request's reference is
        // not touched here.
        if (g_output_stream_splice_finish(G_OUTPUT_STREAM(source), result, &error) < 0) {
          finish_request(read->request, fail(std::string("cannot read the request body: ") + error->message));
          g_error_free(error);
        } else {
          auto* sink = G_MEMORY_OUTPUT_STREAM(read->sink);
          std::string bytes(static_cast<const char*>(g_memory_output_stream_get_data(sink)),
                            g_memory_output_stream_get_data_size(sink));
          read->deliver(read->request, std::move(bytes));
        }
        g_object_unref(read->sink);
      },
      read);
  // The running splice holds its own reference to the stream.
  g_object_unref(body);
}

// Returning FALSE leaves the decision to WebKit, which goes ahead; ignoring it and returning TRUE
// stops the load. A navigation is put to the shell through events(), while an answer or a new
// window is measured against navigation_verdict() alone.
gboolean GtkPlatform::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                       gpointer self) {
  auto* p = static_cast<GtkPlatform*>(self);
  WebKitURIRequest* request = nullptr;
  if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE)
    request = webkit_response_policy_decision_get_request(WEBKIT_RESPONSE_POLICY_DECISION(decision));
  else
    request = webkit_navigation_action_get_request(
        webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision)));
  const gchar* uri = request ? webkit_uri_request_get_uri(request) : nullptr;
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
    // An answer was decided on when its navigation began, and a new window opens nowhere (the
    // shell has one): both are only refused here, never handed on.
    if (uri && navigation_verdict(uri) == NavigationVerdict::stay) return FALSE;
  } else if (uri && p->events() && p->events()->navigation(uri)) {
    return FALSE;
  }
  // A missing address and a shell that is already gone end here too: what cannot be judged is
  // refused.
  webkit_policy_decision_ignore(decision);
  return TRUE;
}

void GtkPlatform::deliver_scheme_request(WebKitURISchemeRequest* request, std::string body) {
  SchemeRequest r;
  // The address of the page shown when the request is made, not the one requested. It stays empty
  // when the request has no view or the view has no page yet.
  if (WebKitWebView* view = webkit_uri_scheme_request_get_web_view(request))
    if (const gchar* page = webkit_web_view_get_uri(view)) r.page_uri = page;
  const char* method = webkit_uri_scheme_request_get_http_method(request);
  r.method = method ? method : "GET";
  r.uri = webkit_uri_scheme_request_get_uri(request);
  if (SoupMessageHeaders* headers = webkit_uri_scheme_request_get_http_headers(request)) {
    // The callback is a C function and cannot capture, so the header list travels as the data
    // pointer. A header sent twice is visited twice and gives two entries.
    soup_message_headers_foreach(
        headers,
        +[](const char* name, const char* value, gpointer out) {
          static_cast<Headers*>(out)->emplace_back(name, value);
        },
        &r.headers);
  }
  r.body = std::move(body);
  if (!events()) {
    finish_request(request, fail("the shell is shutting down"));
    return;
  }
  // The callback holds nothing but the request, kept alive by the reference from
  // on_scheme_request(), so the shell may answer now or later, but only once.
  events()->scheme_request(std::move(r),
                           [request](Result<SchemeResponse> answer) { finish_request(request, std::move(answer)); });
}

gboolean GtkPlatform::on_channel_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                                         gpointer data) {
  auto* w = static_cast<Window*>(data);
  GtkPlatform* p = w->platform;
  // A null view means the window was destroyed, and a null events() that no shell is listening.
  // The page's promise is rejected in these cases instead of staying open.
  if (!jsc_value_is_string(value) || !p->events() || !w->view) {
    webkit_script_message_reply_return_error_message(reply, "the command channel takes one JSON text");
    return TRUE;
  }
  gchar* text = jsc_value_to_string(value);
  const CallId id = p->next_call_++;
  // Stored before the shell hears of the message, because it may reply from inside
  // channel_message(). Both objects are only lent for this call, so each gets a reference;
  // reply_impl() releases them, or the destructor if no reply ever came.
  p->replies_[id] = {webkit_script_message_reply_ref(reply),
                     static_cast<JSCContext*>(g_object_ref(jsc_value_get_context(value)))};
  // The sender's origin is that of the page shown; the page script adds this run's key.
  const gchar* page = webkit_web_view_get_uri(w->view);
  p->events()->channel_message(id, page ? page : "", text);
  g_free(text);
  return TRUE;
}

void GtkPlatform::reply_impl(CallId id, std::string json) {
  auto it = replies_.find(id);
  // An id is erased once answered, so a second reply to the same message, or one with an unknown
  // id, does nothing.
  if (it == replies_.end()) return;
  // The page receives the JSON as one string and has to parse it. The value must belong to the
  // context the message came from, which is why that was kept.
  JSCValue* value = jsc_value_new_string(it->second.context, json.c_str());
  webkit_script_message_reply_return_value(it->second.reply, value);
  g_object_unref(value);
  webkit_script_message_reply_unref(it->second.reply);
  g_object_unref(it->second.context);
  replies_.erase(it);
}

// TRUE tells WebKit that the dialog has been dealt with, so it shows none of its own.
gboolean GtkPlatform::on_script_dialog(WebKitWebView*, WebKitScriptDialog* dialog, gpointer self) {
  auto* p = static_cast<GtkPlatform*>(self);
  if (!p->events()) return FALSE;
  const char* message = webkit_script_dialog_get_message(dialog);
  switch (webkit_script_dialog_get_dialog_type(dialog)) {
    case WEBKIT_SCRIPT_DIALOG_ALERT:
      p->events()->script_dialog(DialogKind::alert, message ? message : "");
      return TRUE;
    case WEBKIT_SCRIPT_DIALOG_CONFIRM:
      // The shell's answer becomes the result of confirm() in the page: true for OK, false for
      // cancel.
      webkit_script_dialog_confirm_set_confirmed(
          dialog, p->events()->script_dialog(DialogKind::confirm, message ? message : ""));
      return TRUE;
    // Prompts and before-unload questions are left to WebKit's own dialogs.
    default:
      return FALSE;
  }
}

void GtkPlatform::on_download_started(WebKitWebContext*, WebKitDownload* download, gpointer) {
  g_signal_connect(
      download, "decide-destination", G_CALLBACK(+[](WebKitDownload* d, gchar* suggested, gpointer) -> gboolean {
        // Null when the user has no download folder configured; "Downloads" in the home folder
        // takes its place.
        const char* special = g_get_user_special_dir(G_USER_DIRECTORY_DOWNLOAD);
        const std::filesystem::path folder =
            special ? std::filesystem::path(special) : std::filesystem::path(g_get_home_dir()) / "Downloads";
        std::error_code ec;
        std::filesystem::create_directories(folder, ec);
        const std::string name = safe_file_name(repair_suggested_name(suggested ? suggested : ""));
        // The predicate tells which paths are taken. The error_code form of exists() answers false
        // instead of throwing when a path cannot be examined.
        const auto target = unique_destination(folder, name, [](const std::filesystem::path& path) {
          std::error_code e;
          return std::filesystem::exists(path, e);
        });
        // This WebKitGTK API takes the destination as a file URI, not as a path.
        gchar* uri = g_filename_to_uri(target.c_str(), nullptr, nullptr);
        if (!uri) return FALSE;
        // A file of the same name may appear after the check above; with overwriting off the
        // download fails instead of replacing it.
        webkit_download_set_allow_overwrite(d, FALSE);
        webkit_download_set_destination(d, uri);
        g_free(uri);
        return TRUE;
      }),
      nullptr);
}

}  // namespace velmora::gtk
