// Window visibility and the tray icon of the GTK backend. The icon is a GtkStatusIcon: on an
// XEmbed notification area it reports every button press and release, which the left-click
// toggle needs (an AppIndicator reports no left click at all).
#include <unistd.h>

#include <climits>

#include "shell/gtk/gtk_platform.h"

namespace velmora::gtk {
namespace {

// GDK numbers mouse buttons from 1: 3 is the right one, 2 the middle one, and every other number
// counts as left.
MouseButton button_of(guint button) {
  return button == 3 ? MouseButton::right : button == 2 ? MouseButton::middle : MouseButton::left;
}

}  // namespace

// Shared body of the minimize, show, hide and focus actions. `act` is a plain function pointer, so
// a lambda passed here must capture nothing. find() skips a window that has already been
// destroyed, so `act` never receives null.
Result<void> GtkPlatform::on_window(std::string_view label, void (*act)(GtkWindow*)) {
  Window* w = find(label);
  if (!w) return no_window(label);
  act(w->window);
  return {};
}

Result<void> GtkPlatform::minimize_window_impl(std::string_view label) { return on_window(label, gtk_window_iconify); }

Result<void> GtkPlatform::show_window_impl(std::string_view label) {
  return on_window(label, [](GtkWindow* w) { gtk_widget_show(GTK_WIDGET(w)); });
}

Result<void> GtkPlatform::hide_window_impl(std::string_view label) {
  return on_window(label, [](GtkWindow* w) { gtk_widget_hide(GTK_WIDGET(w)); });
}

Result<void> GtkPlatform::focus_window_impl(std::string_view label) { return on_window(label, gtk_window_present); }

// Reads the widget's own visible flag. Iconifying does not clear that flag, so a minimized window
// still counts as visible here.
Result<bool> GtkPlatform::is_visible_impl(std::string_view label) {
  Window* w = find(label);
  if (!w) return no_window(label);
  return static_cast<bool>(gtk_widget_get_visible(GTK_WIDGET(w->window)));
}

Result<std::filesystem::path> GtkPlatform::executable_path_impl() const {
  char buffer[PATH_MAX];
  // readlink() writes no terminating NUL, so the string is built from the returned length. A
  // result of -1 (failure) or 0 is refused.
  const ssize_t n = readlink("/proc/self/exe", buffer, sizeof buffer - 1);
  if (n <= 0) return fail("the executable's path is unknown");
  return std::filesystem::path(std::string(buffer, static_cast<std::size_t>(n)));
}

// GtkStatusIcon and gtk_menu_popup() are deprecated in GTK 3; the warnings stay off up to the
// matching END below.
G_GNUC_BEGIN_IGNORE_DEPRECATIONS

void GtkPlatform::hide_tray() {
  if (tray_ && tray_->icon) gtk_status_icon_set_visible(tray_->icon, FALSE);
}

// Runs from the destructor and before a new tray replaces the old one; with no tray it does
// nothing.
void GtkPlatform::destroy_tray() {
  if (!tray_) return;
  if (tray_->icon) {
    gtk_status_icon_set_visible(tray_->icon, FALSE);
    g_object_unref(tray_->icon);
  }
  if (tray_->menu) gtk_widget_destroy(tray_->menu);
  tray_.reset();
}

Result<void> GtkPlatform::create_tray_impl(const TrayDef& tray_def, TrayMenuHandler on_menu,
                                           TrayEventHandler on_event) {
  // The image is decoded before the present tray is touched, so an unreadable one leaves that tray
  // in place.
  GdkPixbufLoader* loader = gdk_pixbuf_loader_new();
  GError* error = nullptr;
  GdkPixbuf* image = nullptr;
  if (gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(tray_def.icon_png.data()),
                              tray_def.icon_png.size(), &error) &&
      gdk_pixbuf_loader_close(loader, &error))
    image = gdk_pixbuf_loader_get_pixbuf(loader);
  if (!image) {
    // The text is copied first, because g_error_free() also frees the message.
    std::string why = error ? error->message : "unknown image";
    if (error) g_error_free(error);
    g_object_unref(loader);
    return fail("the tray icon's image cannot be read: " + why);
  }

  destroy_tray();
  tray_ = std::make_unique<Tray>();
  tray_->on_menu = std::move(on_menu);
  tray_->on_event = std::move(on_event);
  tray_->menu = gtk_menu_new();
  g_object_ref_sink(tray_->menu);
  for (const TrayMenuEntry& entry : tray_def.menu) {
    GtkWidget* item = gtk_menu_item_new_with_label(entry.text.c_str());
    // The entry's id travels as the widget's name; the "activate" handler reads it back and passes
    // it to the menu handler.
    gtk_widget_set_name(item, entry.id.c_str());
    g_signal_connect(item, "activate", G_CALLBACK(+[](GtkMenuItem* item, gpointer self) {
                       auto* p = static_cast<GtkPlatform*>(self);
                       if (!p->tray_) return;
                       const TrayMenuHandler handler = p->tray_->on_menu;  // outlives a tray torn down inside
                       handler(gtk_widget_get_name(GTK_WIDGET(item)));
                     }),
                     this);
    gtk_menu_shell_append(GTK_MENU_SHELL(tray_->menu), item);
  }
  gtk_widget_show_all(tray_->menu);

  tray_->icon = gtk_status_icon_new_from_pixbuf(image);
  // The pixbuf belongs to the loader, which therefore has to live until the icon has taken its own
  // reference.
  g_object_unref(loader);
  gtk_status_icon_set_name(tray_->icon, tray_def.id.c_str());
  gtk_status_icon_set_tooltip_text(tray_->icon, tray_def.tooltip.c_str());

  // One function serves presses and releases. GDK reports a double click as press, release, press,
  // double press, release, so the handler sees click down, click up, click down, double_click
  // down, click up.
  auto on_button = +[](GtkStatusIcon*, GdkEventButton* event, gpointer self) -> gboolean {
    auto* p = static_cast<GtkPlatform*>(self);
    if (!p->tray_) return FALSE;
    TrayEvent e;
    e.kind = event->type == GDK_2BUTTON_PRESS ? TrayEvent::Kind::double_click : TrayEvent::Kind::click;
    e.button = button_of(event->button);
    e.state = event->type == GDK_BUTTON_RELEASE ? ButtonState::up : ButtonState::down;
    // Copied like the menu handler: the call may replace the tray, and the stored function with
    // it.
    const TrayEventHandler handler = p->tray_->on_event;
    handler(e);
    return FALSE;  // the right button still opens the menu
  };
  g_signal_connect(tray_->icon, "button-press-event", G_CALLBACK(on_button), this);
  g_signal_connect(tray_->icon, "button-release-event", G_CALLBACK(on_button), this);
  if (!tray_def.menu_on_left_click) {
    g_signal_connect(
        tray_->icon, "popup-menu", G_CALLBACK(+[](GtkStatusIcon* icon, guint button, guint time, gpointer self) {
          auto* p = static_cast<GtkPlatform*>(self);
          if (!p->tray_) return;
          gtk_menu_popup(GTK_MENU(p->tray_->menu), nullptr, nullptr, gtk_status_icon_position_menu, icon, button, time);
        }),
        this);
  }
  gtk_status_icon_set_visible(tray_->icon, TRUE);
  return {};
}

bool GtkPlatform::tray_shown_impl() const {
  // The visible flag only says that the icon is wanted; being embedded says that a notification
  // area has taken it. Both must hold, so the answer can be false shortly after the tray was made.
  return tray_ && tray_->icon && gtk_status_icon_get_visible(tray_->icon) && gtk_status_icon_is_embedded(tray_->icon);
}

G_GNUC_END_IGNORE_DEPRECATIONS

void GtkPlatform::notify_impl(std::string_view title, std::string_view text) {
  // GApplication sends notifications only once it is registered; before that the message is
  // dropped.
  if (!app_ || !g_application_get_is_registered(G_APPLICATION(app_))) return;
  GNotification* notification = g_notification_new(std::string(title).c_str());
  g_notification_set_body(notification, std::string(text).c_str());
  // The fixed id makes a later notification replace the earlier one instead of piling up beside
  // it.
  g_application_send_notification(G_APPLICATION(app_), "hidden-to-tray", notification);
  g_object_unref(notification);
}

}  // namespace velmora::gtk
