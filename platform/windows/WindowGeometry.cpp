// Window frames in screen coordinates, the title bar's buttons, zoom, moves
// the program starts, resize hooks, and the application's hiding and
// activation. GDK counts from the screen's top left; the window layer, as the
// system it stands in for, from the bottom left.
#include <gtk/gtk.h>

#include <algorithm>
#include <cmath>

#include "platform/dialogs/Dialogs.h"
#include "platform/guard/Guarded.h"
#include "platform/windows/Controls.h"
#include "platform/windows/Internal.h"
#include "platform/windows/Windows.h"

namespace lumora::platform::windows {
namespace {

std::vector<Window*>& liveWindows() {
  static auto* windows = new std::vector<Window*>;
  return *windows;
}

GtkWindow* gtkWindow(void* native) { return GTK_WINDOW(native); }

double screenHeight() { return dialogs::mainScreen().height; }

// GDK's top edge of a rectangle with bottom-left origin `y` and `height`.
int gdkTop(double y, double height) { return static_cast<int>(std::lround(screenHeight() - y - height)); }

void installButtonStyle() {
  static bool installed = false;
  if (installed) return;
  installed = true;
  GtkCssProvider* provider = gtk_css_provider_new();
  gtk_css_provider_load_from_data(provider,
                                  "button.lumora-window-button { min-width: 0; min-height: 0; padding: 0;"
                                  " border-radius: 50%; border: none; box-shadow: none; }"
                                  "button.lumora-close { background: #e06c5a; }"
                                  "button.lumora-miniaturize { background: #e8b04a; }"
                                  "button.lumora-zoom { background: #6cbf5a; }"
                                  "window.lumora-clear, window.lumora-clear > * { background-color: transparent; }",
                                  -1, nullptr);
  gtk_style_context_add_provider_for_screen(gdk_screen_get_default(), GTK_STYLE_PROVIDER(provider),
                                            GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  g_object_unref(provider);
}

// The height of the application window's own menu bar, when it shows one.
int menuBarHeight(GtkWidget* native) {
  int height = 0;
  gtk_container_forall(
      GTK_CONTAINER(native),
      +[](GtkWidget* child, gpointer out) {
        if (!GTK_IS_MENU_BAR(child) || !gtk_widget_get_visible(child)) return;
        int minimum = 0;
        gtk_widget_get_preferred_height(child, &minimum, nullptr);
        *static_cast<int*>(out) = std::max(*static_cast<int*>(out), minimum);
      },
      &height);
  return height;
}

}  // namespace

namespace internal {

void windowMade(Window* window) { liveWindows().push_back(window); }

void windowGone(Window* window) {
  auto& windows = liveWindows();
  windows.erase(std::remove(windows.begin(), windows.end(), window), windows.end());
}

void connectNativeGeometry(Window* window) {
  auto configured = +[](GtkWidget* native, GdkEventConfigure* event, gpointer self) -> gboolean {
    int x = event->x, y = event->y;
    if (GdkWindow* gdk = gtk_widget_get_window(native)) gdk_window_get_origin(gdk, &x, &y);
    int width = event->width, height = event->height;
    // A window GTK decorates itself spans its shadow too: the content lies
    // inside it by the decoration's margins.
    GtkAllocation whole, content;
    GtkWidget* child = gtk_bin_get_child(GTK_BIN(native));
    int left = 0, top = 0;
    if (gtk_window_get_titlebar(GTK_WINDOW(native)) && child && gtk_widget_get_realized(native) &&
        gtk_widget_translate_coordinates(child, native, 0, 0, &left, &top)) {
      gtk_widget_get_allocation(native, &whole);
      gtk_widget_get_allocation(child, &content);
      x += left;
      y += top;
      width -= whole.width - content.width;
      height -= whole.height - content.height;
    }
    // The menu bar's rows are the window's, not the content's: taken as
    // content, each configure would grow the content by them, without end.
    const int bar = std::min(menuBarHeight(native), height);
    const dialogs::Screen screen = dialogs::mainScreen();
    const bool wholeScreen = x <= 0 && y <= 0 && width >= screen.width && height >= screen.height;
    lumora::runGuarded("window configure", [&] {
      static_cast<Window*>(self)->nativeConfigured(x, y + bar, width, height - bar, wholeScreen);
    });
    return FALSE;
  };
  g_signal_connect(window->nativeWindow(), "configure-event", G_CALLBACK(configured), window);
}

void connectNativeState(Window* window) {
  GtkWidget* native = GTK_WIDGET(window->nativeWindow());
  g_signal_connect(native, "window-state-event",
                   G_CALLBACK(+[](GtkWidget*, GdkEventWindowState* event, gpointer self) -> gboolean {
                     lumora::runGuarded("window state", [&] {
                       static_cast<Window*>(self)->nativeStateChanged(
                           (event->new_window_state & GDK_WINDOW_STATE_FULLSCREEN) != 0);
                     });
                     return FALSE;
                   }),
                   window);
  gtk_widget_add_events(native, GDK_BUTTON_PRESS_MASK);
  // Presses that no view inside took reach the window itself.
  g_signal_connect(native, "button-press-event",
                   G_CALLBACK(+[](GtkWidget*, GdkEventButton* event, gpointer self) -> gboolean {
                     if (event->type != GDK_BUTTON_PRESS) return FALSE;
                     return lumora::callGuarded<gboolean>("window press", FALSE, [&]() -> gboolean {
                       return static_cast<Window*>(self)->nativeBackgroundPressed(
                           static_cast<int>(event->button), event->x_root, event->y_root, event->time);
                     });
                   }),
                   window);
}

}  // namespace internal

void Window::setFullScreenAllowed(bool allowed) {
  fullScreenAllowed_ = allowed;
  if (!allowed && fullScreen_) toggleFullScreen();
}

void Window::toggleFullScreen() {
  if (!fullScreen_ && !fullScreenAllowed_) return;
  if (!native_) {
    fullScreen_ = !fullScreen_;
    return;
  }
  // The window manager decides; the state event tells.
  if (fullScreen_)
    gtk_window_unfullscreen(gtkWindow(native_));
  else
    gtk_window_fullscreen(gtkWindow(native_));
}

void Window::nativeStateChanged(bool fullScreen) {
  const bool wasFullScreen = fullScreen_;
  fullScreen_ = fullScreen;
  if (fullScreenAllowed_) return;
  // Asked by someone else than the program (a key of the window manager).
  if (fullScreen) {
    gtk_window_unfullscreen(gtkWindow(native_));
  } else if (wasFullScreen) {
    // Out of it again, the window asks for its own size back: a busy
    // window manager may leave it at the screen's.
    const Rect frame = content_.frame();
    requestNativeSize({frame.width, frame.height});
  }
}

void Window::setMovableByBackground(bool movable) { movableByBackground_ = movable; }

bool Window::nativeBackgroundPressed(int button, double rootX, double rootY, uint32_t time) {
  if (!movableByBackground_ || button != 1) return false;
  ++moveDrags_;
  gtk_window_begin_move_drag(gtkWindow(native_), button, static_cast<int>(rootX), static_cast<int>(rootY), time);
  return true;
}

void Window::setHasShadow(bool shadow) {
  hasShadow_ = shadow;
  applyDecorations();
}

void Window::applyDecorations() {
  if (!native_) return;
  GtkWindow* native = gtkWindow(native_);
  // A borderless window with a shadow is decorated by GTK itself with an
  // empty title bar that never shows: GTK then draws its shadow where a
  // compositing manager runs, and a thin solid frame where none does. The
  // window manager draws nothing around it either way.
  const bool clientDecorated = borderless_ && hasShadow_;
  if (clientDecorated != (gtk_window_get_titlebar(native) != nullptr)) {
    GtkWidget* titlebar = nullptr;
    if (clientDecorated) {
      titlebar = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 0);
      gtk_widget_set_no_show_all(titlebar, TRUE);
    }
    // GTK takes a new title bar only on an unrealized window.
    GtkWidget* widget = GTK_WIDGET(native);
    const bool shown = gtk_widget_get_visible(widget);
    if (gtk_widget_get_realized(widget)) {
      gtk_widget_hide(widget);
      gtk_widget_unrealize(widget);
    }
    gtk_window_set_titlebar(native, titlebar);
    gtk_window_set_decorated(native, !borderless_ || clientDecorated);
    // GTK places a window by its content only once it knows the margins
    // around it: the place asked for before goes again.
    gtk_window_move(native, static_cast<int>(std::lround(originX_)),
                    gdkTop(originY_, content_.frame().height + titleBarHeight()));
    if (shown) gtk_widget_show(widget);
  }
  gtk_window_set_decorated(native, !borderless_ || clientDecorated);
}

void Window::requestNativeSize(Size size) {
  if (!native_) return;
  pendingNative_ = {std::trunc(size.width), std::trunc(size.height)};
  staleConfigures_ = 4;
  gtk_window_resize(gtkWindow(native_), static_cast<int>(size.width), static_cast<int>(size.height));
}

void Window::nativeConfigured(double x, double top, double width, double height, bool wholeScreen) {
  const Size now{width, height};
  if (staleConfigures_ > 0) {
    // A few events may still tell of the size before our own request.
    if (now != pendingNative_) {
      --staleConfigures_;
      return;
    }
    staleConfigures_ = 0;
  }
  originX_ = x;
  originY_ = screenHeight() - top - height;
  if (now == Size{std::trunc(content_.frame().width), std::trunc(content_.frame().height)}) return;
  // A full screen the window refuses is on its way out: the content keeps
  // its size, so that the window returns to it. The state tells as well as
  // the place: the first configure of a full screen still gives the old one.
  if ((wholeScreen || fullScreen_) && !fullScreenAllowed_) return;
  const Size wanted = willResize_ ? willResize_(now) : now;
  applyContentSize(wanted);
  if (wanted != now) requestNativeSize(wanted);
}

void Window::applyContentSize(Size size) {
  Rect frame = content_.frame();
  const bool changed = frame.width != size.width || frame.height != size.height;
  frame.width = size.width;
  frame.height = size.height;
  content_.setFrame(frame);
  if (changed && didResize_) didResize_();
}

void Window::setBorderless(bool borderless) {
  borderless_ = borderless;
  applyDecorations();
}

Button& Window::standardButton(WindowButton which) {
  const int index = static_cast<int>(which);
  std::unique_ptr<Button>& button = buttons_[index];
  if (button) return *button;
  // Until the caller places it, the button sits in the title bar's left end.
  button = std::make_unique<Button>(
      Rect{7 + 20.0 * index, 6, kWindowButtonWidth, kWindowButtonHeight});
  switch (which) {
    case WindowButton::kClose:
      button->setAction([this] { performClose(); });
      button->setEnabled(closeEnabled_);
      break;
    case WindowButton::kMiniaturize:
      button->setAction([this] { miniaturize(); });
      button->setEnabled(miniaturizeEnabled_);
      break;
    case WindowButton::kZoom:
      button->setAction([this] { zoom(); });
      button->setHidden(zoomHidden_);
      break;
  }
  if (void* native = button->nativeWidget()) {
    installButtonStyle();
    static const char* const kinds[] = {"lumora-close", "lumora-miniaturize", "lumora-zoom"};
    GtkStyleContext* style = gtk_widget_get_style_context(GTK_WIDGET(native));
    gtk_style_context_add_class(style, "lumora-window-button");
    gtk_style_context_add_class(style, kinds[index]);
    gtk_widget_set_focus_on_click(GTK_WIDGET(native), FALSE);
  }
  return *button;
}

Rect Window::contentRect() const {
  return {originX_, originY_, content_.frame().width, content_.frame().height};
}

Rect Window::frame() const {
  Rect rect = contentRect();
  rect.height += titleBarHeight();
  return rect;
}

void Window::setContentRect(Rect rect) {
  originX_ = rect.x;
  originY_ = rect.y;
  applyContentSize({rect.width, rect.height});
  if (!native_) return;
  gtk_window_move(gtkWindow(native_), static_cast<int>(std::lround(rect.x)),
                  gdkTop(rect.y, rect.height + titleBarHeight()));
  requestNativeSize({rect.width, rect.height});
}

void Window::setFrame(Rect frame) {
  frame.height = std::max(0.0, frame.height - titleBarHeight());
  setContentRect(frame);
}

void Window::applyGeometryHints() {
  if (!native_) return;
  GdkGeometry geometry{};
  int mask = 0;
  if (minSize_.width > 0 || minSize_.height > 0) {
    geometry.min_width = static_cast<int>(minSize_.width);
    geometry.min_height = static_cast<int>(minSize_.height);
    mask |= GDK_HINT_MIN_SIZE;
  }
  if (aspectRatio_.width > 0 && aspectRatio_.height > 0) {
    geometry.min_aspect = geometry.max_aspect = aspectRatio_.width / aspectRatio_.height;
    mask |= GDK_HINT_ASPECT;
  }
  gtk_window_set_geometry_hints(gtkWindow(native_), nullptr, &geometry, GdkWindowHints(mask));
}

void Window::setMinSize(Size size) {
  minSize_ = size;
  applyGeometryHints();
}

void Window::setAspectRatio(Size ratio) {
  aspectRatio_ = ratio;
  applyGeometryHints();
}

void Window::setTransparent(bool transparent) {
  transparent_ = transparent;
  if (!native_) return;
  GtkWidget* native = GTK_WIDGET(native_);
  if (transparent) {
    // Without a compositor there is no alpha visual: the window stays opaque.
    if (GdkVisual* visual = gdk_screen_get_rgba_visual(gtk_widget_get_screen(native)))
      gtk_widget_set_visual(native, visual);
    installButtonStyle();
  }
  gtk_widget_set_app_paintable(native, transparent);
  GtkStyleContext* style = gtk_widget_get_style_context(native);
  if (transparent)
    gtk_style_context_add_class(style, "lumora-clear");
  else
    gtk_style_context_remove_class(style, "lumora-clear");
}

void Window::zoom() {
  // Computed here rather than left to a window manager, which a bare X
  // server does not have.
  if (zoomed_) {
    zoomed_ = false;
    setFrame(unzoomedFrame_);
    return;
  }
  unzoomedFrame_ = frame();
  const dialogs::ScreenRect visible = dialogs::mainScreen().visibleFrame;
  zoomed_ = true;
  setFrame({visible.x, visible.y, visible.width, visible.height});
}

void Window::miniaturize() {
  if (!miniaturizeEnabled_) return;
  miniaturized_ = true;
  if (native_) gtk_window_iconify(gtkWindow(native_));
}

void Window::beginMoveDrag() {
  ++moveDrags_;
  if (!native_ || !gtk_widget_get_realized(GTK_WIDGET(native_))) return;
  GdkSeat* seat = gdk_display_get_default_seat(gtk_widget_get_display(GTK_WIDGET(native_)));
  GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
  if (!pointer) return;
  int x = 0, y = 0;
  gdk_device_get_position(pointer, nullptr, &x, &y);
  gtk_window_begin_move_drag(gtkWindow(native_), 1, x, y, gtk_get_current_event_time());
}

void Window::resizeByUser(Size proposed) {
  const Size wanted = willResize_ ? willResize_(proposed) : proposed;
  setContentSize(wanted.width, wanted.height);
}

bool Window::showsInTaskbar() const {
  return Application::shared().activationPolicy() == Application::ActivationPolicy::kRegular && !sheetParent_;
}

void Application::setActivationPolicy(ActivationPolicy policy) {
  policy_ = policy;
  const bool regular = policy == ActivationPolicy::kRegular;
  for (Window* window : liveWindows()) {
    if (!window->nativeWindow()) continue;
    GtkWindow* native = gtkWindow(window->nativeWindow());
    gtk_window_set_skip_taskbar_hint(native, !regular);
    gtk_window_set_skip_pager_hint(native, !regular);
    // A shown window keeps its menu bar: taking it away would leave the
    // content shifted up over a strip of the window's own size.
  }
}

void Application::hide() {
  hidden_ = true;
  for (Window* window : liveWindows())
    if (window->visible() && window->nativeWindow()) gtk_widget_hide(GTK_WIDGET(window->nativeWindow()));
}

void Application::activate() {
  hidden_ = false;
  ++activations_;
  Window* key = nullptr;
  for (Window* window : liveWindows()) {
    if (!window->visible()) continue;
    if (window->isKey()) key = window;
    if (window->nativeWindow()) gtk_window_present(gtkWindow(window->nativeWindow()));
  }
  if (key && key->nativeWindow()) gtk_window_present(gtkWindow(key->nativeWindow()));
}

}  // namespace lumora::platform::windows
