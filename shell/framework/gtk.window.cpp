/*
 * Creates GTK windows around web views and turns GTK signals into WindowEvents.
 * Desktop::create_window builds the widget, wires the callbacks to the window's Impl and stores
 * the shared Window. From then on the callbacks record state in Impl before they dispatch, so a
 * handler that queries the window sees the new values. Impl keeps the normal placement apart from
 * the last configured one, which lets geometry() describe where a maximised window will return to.
 * Destroying the widget clears Impl's window pointer, and later calls then fail or answer with
 * defaults.
 */
#include "gtk.backend.hpp"

#ifdef GDK_WINDOWING_X11
#include <gdk/gdkx.h>
#endif
#include "logging/logger.hpp"

namespace velmora::fw {

namespace {

Result<void> gone(const Window& window) {
  return fail("window " + window.label() + " is closed");
}

// Whether anything maximises the window. With no window manager on X11, GDK only pretends:
// it marks the window maximised at its normal size, drops the client-side frame's margin
// (so the page grows by it) and can never take the mark off again.
bool can_maximize(GtkWidget* widget) {
#ifdef GDK_WINDOWING_X11
  if (GDK_IS_X11_DISPLAY(gtk_widget_get_display(widget))) {
    return gdk_x11_screen_supports_net_wm_hint(
               gtk_widget_get_screen(widget),
               gdk_atom_intern_static_string("_NET_WM_STATE_MAXIMIZED_VERT")) != FALSE;
  }
#endif
  return true;
}

// GTK's position and size leave the client-side frame out only while the window is in its
// normal state; maximised, tiled or full screen they are the frame's own.
bool in_normal_state(GtkWidget* widget) {
  GdkWindow* gdk = gtk_widget_get_window(widget);
  // Before the widget is realised there is no GdkWindow, hence no state that could differ from
  // normal.
  if (gdk == nullptr) return true;
  constexpr int kNotNormal =
      GDK_WINDOW_STATE_MAXIMIZED | GDK_WINDOW_STATE_FULLSCREEN | GDK_WINDOW_STATE_TILED;
  return (gdk_window_get_state(gdk) & kNotNormal) == 0 &&
         !gtk_window_is_maximized(GTK_WINDOW(widget));
}

gboolean on_configure(GtkWidget* widget, GdkEventConfigure*, gpointer data) {
  auto* impl = static_cast<Window::Impl*>(data);
  auto window = impl->self.lock();
  // The weak pointer is empty until create_window sets it, and again once the last owner has let
  // go; no event is sent in either case.
  if (!window) return FALSE;
  int x = 0, y = 0, width = 0, height = 0;
  gtk_window_get_position(GTK_WINDOW(widget), &x, &y);
  gtk_window_get_size(GTK_WINDOW(widget), &width, &height);
  WindowGeometry& last = impl->configured;
  // The first configure event counts as both moved and resized. Later ones are compared: going
  // from 800x600 at (100, 80) to 800x600 at (120, 80) sends Moved alone.
  bool moved = !impl->have_position || x != last.x || y != last.y;
  bool resized = !impl->have_position || width != last.width || height != last.height;
  last.x = x;
  last.y = y;
  last.width = width;
  last.height = height;
  impl->have_position = true;
  // Impl's flags change with window-state events, which need not arrive before the configure
  // event, so GDK's current state is asked as well. Without these checks a maximised 1920x1080
  // would overwrite the 800x600 to return to.
  if (!impl->maximized && !impl->fullscreen && in_normal_state(widget)) {
    impl->normal.x = x;
    impl->normal.y = y;
    impl->normal.width = width;
    impl->normal.height = height;
  }
  if (moved) WindowBackend::dispatch(*window, WindowEvent::Moved);
  if (resized) WindowBackend::dispatch(*window, WindowEvent::Resized);
  return FALSE;
}

gboolean on_window_state(GtkWidget*, GdkEventWindowState* event, gpointer data) {
  auto* impl = static_cast<Window::Impl*>(data);
  auto window = impl->self.lock();
  if (!window) return FALSE;
  GdkWindowState state = event->new_window_state;
  // new_window_state holds the whole state rather than the change, so each flag can simply be
  // overwritten.
  impl->maximized = (state & GDK_WINDOW_STATE_MAXIMIZED) != 0;
  impl->fullscreen = (state & GDK_WINDOW_STATE_FULLSCREEN) != 0;
  impl->minimized = (state & GDK_WINDOW_STATE_ICONIFIED) != 0;
  // Maximising or restoring changes the size the page sees.
  if ((event->changed_mask & (GDK_WINDOW_STATE_MAXIMIZED | GDK_WINDOW_STATE_FULLSCREEN)) != 0) {
    WindowBackend::dispatch(*window, WindowEvent::Resized);
  }
  return FALSE;
}

gboolean on_focus_in(GtkWidget*, GdkEvent*, gpointer data) {
  auto* impl = static_cast<Window::Impl*>(data);
  impl->focused = true;
  if (auto window = impl->self.lock()) WindowBackend::dispatch(*window, WindowEvent::Focused);
  return FALSE;
}

gboolean on_focus_out(GtkWidget*, GdkEvent*, gpointer data) {
  // Losing focus only updates the flag; no event is dispatched for it.
  static_cast<Window::Impl*>(data)->focused = false;
  return FALSE;
}

// Runs when the user or the window manager asks to close. Returning FALSE lets GTK go on to
// destroy the widget, which leads to on_destroy.
gboolean on_delete(GtkWidget*, GdkEvent*, gpointer data) {
  auto* impl = static_cast<Window::Impl*>(data);
  if (auto window = impl->self.lock())
    WindowBackend::dispatch(*window, WindowEvent::CloseRequested);
  return FALSE;  // let it close
}

void on_destroy(GtkWidget*, gpointer data) {
  auto* impl = static_cast<Window::Impl*>(data);
  // This pointer keeps the Window, and with it impl, alive until the end of the function even if
  // forget drops the desktop's reference. When ~Window started the destruction it is empty, and
  // the function stops after releasing the view.
  auto window = impl->self.lock();
  // Cleared before any handler runs, so that a handler calling back into the window gets the
  // closed answer instead of a widget being torn down.
  impl->window = nullptr;
  if (impl->view != nullptr) {
    g_object_unref(impl->view);
    // Nulling the pointer keeps ~Impl from giving the same reference back a second time.
    impl->view = nullptr;
  }
  if (!window) return;
  WindowBackend::mark_destroyed(*window);
  WindowBackend::dispatch(*window, WindowEvent::Destroyed);
  WindowBackend::forget(*impl->desktop, window->label());
}

GdkPixbuf* icon_pixbuf(std::span<const std::uint8_t> rgba) {
  // Exactly 4096 bytes are accepted: 32 by 32 pixels of four channels. Other sizes give null.
  if (rgba.size() != std::size_t{32} * 32 * 4) return nullptr;
  // The bytes are not copied, so the caller's pixels must outlive the pixbuf, and also the default
  // icon made from it.
  GBytes* bytes = g_bytes_new_static(rgba.data(), rgba.size());
  GdkPixbuf* pixbuf = gdk_pixbuf_new_from_bytes(bytes, GDK_COLORSPACE_RGB, TRUE, 8, 32, 32, 32 * 4);
  g_bytes_unref(bytes);
  return pixbuf;
}

}  // namespace

Window::Impl::~Impl() {
  if (view != nullptr) g_object_unref(view);
  if (content != nullptr) g_object_unref(content);
}

Window::Window(std::string label, std::unique_ptr<Impl> impl)
    : label_(std::move(label)), impl_(std::move(impl)) {}

Window::~Window() {
  // Destroying the widget runs on_destroy at once, while impl_ still exists. No Destroyed event
  // follows, because the weak pointer has already expired.
  if (impl_ && impl_->window != nullptr) gtk_widget_destroy(impl_->window);
}

void Window::dispatch(WindowEvent event) {
  // A handler may add handlers; iterate over what was there when the event came.
  auto handlers = handlers_;
  for (auto& handler : handlers) handler(*this, event);
}

// Refuses a label in use and a desktop that is not running before it makes any widget. The order
// after that matters: signals are connected before the window is maximised or shown, and plugins
// see the window before it appears.
Result<std::shared_ptr<Window>> Desktop::create_window(const WindowOptions& options) {
  if (window(options.label)) return fail("a window labelled " + options.label + " exists already");
  if (!backend_ || backend_->application == nullptr) return fail("the desktop is not running");
  auto impl = std::make_unique<Window::Impl>();
  impl->desktop = this;
  impl->overlay_titlebar = options.overlay_titlebar;
  impl->resizable = options.resizable;
  // The Impl lives on the heap, so this reference and the callbacks' pointers to it stay valid
  // when the unique_ptr moves into the Window below.
  Window::Impl& raw = *impl;

  GtkWidget* widget = gtk_application_window_new(backend_->application);
  raw.window = widget;
  GtkWindow* gtk_window = GTK_WINDOW(widget);
  gtk_window_set_title(gtk_window, options.title.value_or(context_->identity.product_name).c_str());
  gtk_window_set_resizable(gtk_window, options.resizable ? TRUE : FALSE);
  auto [width, height] = options.inner_size.value_or(std::pair{800, 600});
  gtk_window_set_default_size(gtk_window, width, height);
  if (options.centered) gtk_window_set_position(gtk_window, GTK_WIN_POS_CENTER);
  // The normal placement until the window has shown one of its own (it may open maximised).
  raw.normal.width = width;
  raw.normal.height = height;
  gtk_window_get_position(gtk_window, &raw.normal.x, &raw.normal.y);
  if (options.overlay_titlebar) {
    // An empty title bar keeps the client-side frame (and its resize edges) without a caption.
    GtkWidget* empty = gtk_event_box_new();
    gtk_widget_set_size_request(empty, -1, 0);
    gtk_window_set_titlebar(gtk_window, empty);
  }

  WebKitWebView* view = create_web_view(*this, raw, options);
  // Impl's own reference, besides the container's; on_destroy gives it back.
  raw.view = WEBKIT_WEB_VIEW(g_object_ref(view));
  gtk_container_add(GTK_CONTAINER(widget), GTK_WIDGET(view));

  g_signal_connect(widget, "configure-event", G_CALLBACK(on_configure), &raw);
  g_signal_connect(widget, "window-state-event", G_CALLBACK(on_window_state), &raw);
  g_signal_connect(widget, "focus-in-event", G_CALLBACK(on_focus_in), &raw);
  g_signal_connect(widget, "focus-out-event", G_CALLBACK(on_focus_out), &raw);
  g_signal_connect(widget, "delete-event", G_CALLBACK(on_delete), &raw);
  g_signal_connect(widget, "destroy", G_CALLBACK(on_destroy), &raw);

  auto created = WindowBackend::make(options.label, std::move(impl));
  raw.self = created;
  // The map's pointer keeps the window open if the caller drops the result, since ~Window would
  // destroy the widget.
  windows_[options.label] = created;
  if (options.maximized && can_maximize(widget)) gtk_window_maximize(gtk_window);
  for (auto& plugin : plugins_) plugin->window_created(*this, *created);
  if (options.visible) gtk_widget_show_all(widget);
  // Balances the single hold taken at start-up; clearing the flag stops later windows from
  // releasing it again.
  if (backend_->holding) {
    // The window now keeps the application alive.
    backend_->holding = false;
    g_application_release(G_APPLICATION(backend_->application));
  }
  return created;
}

Result<void> Window::set_focus() {
  if (!impl_->window) return gone(*this);
  gtk_window_present(GTK_WINDOW(impl_->window));
  return {};
}
Result<void> Window::unminimize() {
  if (!impl_->window) return gone(*this);
  gtk_window_deiconify(GTK_WINDOW(impl_->window));
  return {};
}
Result<void> Window::minimize() {
  if (!impl_->window) return gone(*this);
  gtk_window_iconify(GTK_WINDOW(impl_->window));
  return {};
}
Result<void> Window::maximize() {
  if (!impl_->window) return gone(*this);
  // Where nothing can maximise the window the request is skipped, yet the call still succeeds.
  if (can_maximize(impl_->window)) gtk_window_maximize(GTK_WINDOW(impl_->window));
  return {};
}
Result<void> Window::unmaximize() {
  if (!impl_->window) return gone(*this);
  gtk_window_unmaximize(GTK_WINDOW(impl_->window));
  return {};
}
Result<void> Window::toggle_maximize() {
  if (!impl_->window) return gone(*this);
  return is_maximized() ? unmaximize() : maximize();
}
Result<void> Window::show() {
  if (!impl_->window) return gone(*this);
  gtk_widget_show_all(impl_->window);
  return {};
}
Result<void> Window::hide() {
  if (!impl_->window) return gone(*this);
  gtk_widget_hide(impl_->window);
  return {};
}
Result<void> Window::close() {
  if (!impl_->window) return gone(*this);
  // gtk_widget_destroy emits no delete-event, so on_delete does not run on this path and
  // CloseRequested has to be sent here. Destroyed follows from on_destroy.
  dispatch(WindowEvent::CloseRequested);
  gtk_widget_destroy(impl_->window);
  return {};
}

Result<void> Window::start_dragging() {
  if (!impl_->window) return gone(*this);
  GdkDisplay* display = gtk_widget_get_display(impl_->window);
  GdkSeat* seat = gdk_display_get_default_seat(display);
  GdkDevice* pointer = seat != nullptr ? gdk_seat_get_pointer(seat) : nullptr;
  if (pointer == nullptr) return fail("no pointer to drag with");
  int x = 0, y = 0;
  // These are root-window coordinates, as gtk_window_begin_move_drag expects; the 1 passed to it
  // is the primary button.
  gdk_device_get_position(pointer, nullptr, &x, &y);
  gtk_window_begin_move_drag(GTK_WINDOW(impl_->window), 1, x, y, GDK_CURRENT_TIME);
  return {};
}

Result<void> Window::set_geometry(const WindowGeometry& geometry) {
  if (!impl_->window) return gone(*this);
  GtkWindow* window = GTK_WINDOW(impl_->window);
  // A zero or negative width or height leaves the size alone, while the position still applies:
  // 0x0 at (40, 30) is a pure move.
  if (geometry.width > 0 && geometry.height > 0) {
    gtk_window_resize(window, geometry.width, geometry.height);
    impl_->normal.width = geometry.width;
    impl_->normal.height = geometry.height;
  }
  gtk_window_move(window, geometry.x, geometry.y);
  // What the window returns to when it leaves the maximised state; configure events in the
  // normal state replace it with what the window really got.
  impl_->normal.x = geometry.x;
  impl_->normal.y = geometry.y;
  if (geometry.maximized) {
    if (can_maximize(impl_->window)) gtk_window_maximize(window);
  } else {
    gtk_window_unmaximize(window);
  }
  if (geometry.fullscreen) gtk_window_fullscreen(window);
  return {};
}

bool Window::is_maximized() const {
  // Either source is enough, as Impl's flag and GTK's own need not change at the same moment.
  return impl_->window && (impl_->maximized || gtk_window_is_maximized(GTK_WINDOW(impl_->window)));
}
bool Window::is_minimized() const {
  return impl_->window && impl_->minimized;
}
bool Window::is_fullscreen() const {
  return impl_->window && impl_->fullscreen;
}
bool Window::is_visible() const {
  return impl_->window && gtk_widget_get_visible(impl_->window);
}
bool Window::is_focused() const {
  return impl_->window && impl_->focused;
}
bool Window::is_resizable() const {
  return impl_->window && gtk_window_get_resizable(GTK_WINDOW(impl_->window));
}
bool Window::is_decorated() const {
  return impl_->window && !impl_->overlay_titlebar;
}
double Window::scale_factor() const {
  return impl_->window ? gtk_widget_get_scale_factor(impl_->window) : 1.0;
}
std::string Window::title() const {
  if (!impl_->window) return {};
  const char* title = gtk_window_get_title(GTK_WINDOW(impl_->window));
  return title != nullptr ? title : "";
}

// Joins the normal placement with the present flags. A window maximised from 800x600 at (100, 80)
// reports those numbers with maximized set, and set_geometry given that value sizes and moves
// first, then maximises. After closing, the last normal placement remains and the flags are false.
WindowGeometry Window::geometry() const {
  WindowGeometry geometry = impl_->normal;
  geometry.maximized = is_maximized();
  geometry.fullscreen = is_fullscreen();
  geometry.visible = is_visible();
  return geometry;
}

void Window::evaluate_script(const std::string& script) {
  if (!impl_->window || impl_->view == nullptr) return;
  // The script runs asynchronously in the page's main world; with no callback given, its result
  // and errors are dropped.
  webkit_web_view_evaluate_javascript(impl_->view, script.c_str(),
                                      static_cast<gssize>(script.size()), nullptr, nullptr, nullptr,
                                      nullptr, nullptr);
}

std::string Window::current_uri() const {
  if (impl_->view == nullptr) return {};
  const char* uri = webkit_web_view_get_uri(impl_->view);
  return uri != nullptr ? uri : "";
}

void Window::open_devtools() {
  if (impl_->view == nullptr) return;
  webkit_web_inspector_show(webkit_web_view_get_inspector(impl_->view));
}

// Used by the desktop to give every window the product mark.
void set_default_icon(std::span<const std::uint8_t> rgba) {
  // Pixels of the wrong size leave the default icon unchanged. GTK keeps its own reference, so the
  // local one is released.
  if (GdkPixbuf* pixbuf = icon_pixbuf(rgba)) {
    gtk_window_set_default_icon(pixbuf);
    g_object_unref(pixbuf);
  }
}

}  // namespace velmora::fw
