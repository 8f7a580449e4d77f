#include "shell/gtk/gtk_platform.h"

namespace velmora::gtk {
namespace {

Error from(GError* error) {
  Error e{ErrorCode::failed, error ? error->message : "unknown error"};
  if (error) g_error_free(error);
  return e;
}

}  // namespace

GtkPlatform::~GtkPlatform() {
  destroy_tray();
  for (auto& [id, pending] : replies_) {
    webkit_script_message_reply_unref(pending.reply);
    g_object_unref(pending.context);
  }
  if (http_) g_object_unref(http_);
  if (context_) g_object_unref(context_);
  if (app_) g_object_unref(app_);
}

Result<void> GtkPlatform::create_application_impl(std::string_view identifier) {
  // One instance per user session, as desktop programs are: a second start only activates the
  // first (GApplication over the session bus; without a bus every start stands alone).
  app_ = gtk_application_new(std::string(identifier).c_str(), G_APPLICATION_DEFAULT_FLAGS);
  if (!app_) return fail("cannot create the application " + std::string(identifier));
  g_set_application_name("Velmora");
  return {};
}

int GtkPlatform::run_impl(std::function<Result<void>()> on_ready) {
  on_ready_ = std::move(on_ready);
  g_signal_connect(app_, "activate", G_CALLBACK(+[](GApplication*, gpointer self) {
                     auto* p = static_cast<GtkPlatform*>(self);
                     if (p->activated_) {
                       if (p->events()) p->events()->started_again();
                       return;
                     }
                     p->activated_ = true;
                     if (!p->on_ready_()) p->exit_impl(p->exit_code_ ? p->exit_code_ : 1);
                   }),
                   this);
  // The shell takes no command-line options of its own.
  const int status = g_application_run(G_APPLICATION(app_), 0, nullptr);
  return exit_code_ != 0 ? exit_code_ : status;
}

void GtkPlatform::exit_impl(int code) {
  exit_code_ = code;
  // The icon leaves the notification area now; it is freed with the platform, since a menu
  // entry's own handler may be what is running.
  hide_tray();
  for (auto& w : windows_)
    if (w->window) gtk_widget_destroy(GTK_WIDGET(w->window));
  if (app_) g_application_quit(G_APPLICATION(app_));
}

GtkPlatform::Window* GtkPlatform::find(std::string_view label) const {
  for (const auto& w : windows_)
    if (w->label == label && w->window) return w.get();
  return nullptr;
}

Error GtkPlatform::no_window(std::string_view label) {
  return fail(ErrorCode::not_found, "window not found: " + std::string(label));
}

WebKitWebView* GtkPlatform::web_view(std::string_view label) const {
  Window* w = find(label);
  return w ? w->view : nullptr;
}

Result<void> GtkPlatform::start_window_move_impl(std::string_view label) {
  Window* w = find(label);
  if (!w) return no_window(label);
  GdkWindow* surface = gtk_widget_get_window(GTK_WIDGET(w->window));
  GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(w->window));
  GdkDevice* pointer = gdk_seat_get_pointer(gdk_display_get_default_seat(display));
  GdkModifierType state{};
  if (surface) gdk_window_get_device_position(surface, pointer, nullptr, nullptr, &state);
  // The page asks only after its press was handled; a button released by then would leave the
  // window glued to the pointer until the next click.
  const guint mask = w->press_button == 1   ? GDK_BUTTON1_MASK
                     : w->press_button == 2 ? GDK_BUTTON2_MASK
                                            : GDK_BUTTON3_MASK;
  if (!surface || w->press_button == 0 || !(state & mask)) return fail(ErrorCode::refused, "no mouse button is held");
  gtk_window_begin_move_drag(w->window, static_cast<gint>(w->press_button), static_cast<gint>(w->press_x),
                             static_cast<gint>(w->press_y), w->press_time);
  return {};
}

void GtkPlatform::settle_maximized_impl(std::string_view label, std::function<void(Result<bool>)> done) {
  Window* w = find(label);
  if (!w) return done(no_window(label));
  if (!w->pending_maximized) return done(static_cast<bool>(gtk_window_is_maximized(w->window)));
  w->settling.push_back(std::move(done));
  if (w->settle_timer) return;
  // A window manager answers within a frame or two; without one nothing ever answers.
  w->settle_timer = g_timeout_add(
      kMaximizeWaitMs,
      +[](gpointer data) -> gboolean {
        auto* win = static_cast<Window*>(data);
        win->settle_timer = 0;
        win->pending_maximized.reset();
        settle(win);
        return G_SOURCE_REMOVE;
      },
      w);
}

void GtkPlatform::settle(Window* w) {
  if (w->settle_timer) {
    g_source_remove(w->settle_timer);
    w->settle_timer = 0;
  }
  auto waiting = std::move(w->settling);
  w->settling.clear();
  // GDK's state: GtkWindow learns of the change only after the handlers of the state event ran.
  GdkWindow* surface = w->window ? gtk_widget_get_window(GTK_WIDGET(w->window)) : nullptr;
  const bool maximized = surface && (gdk_window_get_state(surface) & GDK_WINDOW_STATE_MAXIMIZED);
  for (auto& done : waiting) done(maximized);
}

Result<bool> GtkPlatform::is_maximized_impl(std::string_view label) {
  Window* w = find(label);
  if (!w) return no_window(label);
  // The window manager answers a maximize request later; until then the request is the state.
  if (w->pending_maximized) return *w->pending_maximized;
  return static_cast<bool>(gtk_window_is_maximized(w->window));
}

Result<void> GtkPlatform::set_maximized_impl(std::string_view label, bool maximized) {
  Window* w = find(label);
  if (!w) return no_window(label);
  w->pending_maximized = maximized;
  if (maximized)
    gtk_window_maximize(w->window);
  else
    gtk_window_unmaximize(w->window);
  return {};
}

Result<void> GtkPlatform::open_url_impl(std::string_view url) {
  GError* error = nullptr;
  GtkWindow* parent = windows_.empty() ? nullptr : windows_.front()->window;
  if (!gtk_show_uri_on_window(parent, std::string(url).c_str(), GDK_CURRENT_TIME, &error)) return from(error);
  return {};
}

Result<void> GtkPlatform::open_folder_impl(const std::filesystem::path& folder) {
  GError* error = nullptr;
  gchar* uri = g_filename_to_uri(folder.c_str(), nullptr, &error);
  if (!uri) return from(error);
  GtkWindow* parent = windows_.empty() ? nullptr : windows_.front()->window;
  const gboolean shown = gtk_show_uri_on_window(parent, uri, GDK_CURRENT_TIME, &error);
  g_free(uri);
  if (!shown) return from(error);
  return {};
}

bool GtkPlatform::message_box_impl(DialogKind kind, std::string_view caption, std::string_view text) {
  GtkWindow* parent = windows_.empty() ? nullptr : windows_.front()->window;
  GtkWidget* dialog = gtk_message_dialog_new(parent, GtkDialogFlags(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT),
                                             kind == DialogKind::alert ? GTK_MESSAGE_INFO : GTK_MESSAGE_QUESTION,
                                             kind == DialogKind::alert ? GTK_BUTTONS_OK : GTK_BUTTONS_OK_CANCEL, "%s",
                                             std::string(text).c_str());
  gtk_window_set_title(GTK_WINDOW(dialog), std::string(caption).c_str());
  // As a system message box does: OK is the default button.
  gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_OK);
  const gint response = gtk_dialog_run(GTK_DIALOG(dialog));
  gtk_widget_destroy(dialog);
  return response == GTK_RESPONSE_OK;
}

std::filesystem::path GtkPlatform::user_data_dir_impl() const { return g_get_user_data_dir(); }

}  // namespace velmora::gtk
