/*
 * Keeps the state of views, windows, menus and the application in plain C++ objects and mirrors it
 * onto GTK 3 widgets when that backend was chosen. backend() settles the choice once, and useGtk()
 * then starts GTK, hooks GLib into the main run loop and installs the native dialogs. Most setters
 * record the value first and touch a widget only if native_ is set, so headless runs take the same
 * path minus the GTK calls. Coordinates here count from the bottom and are flipped just before
 * they reach GTK. Files and menu clicks arrive as GTK signals and are routed back through
 * Application::shared().
 */
#include "platform/windows/Windows.h"

#include <dlfcn.h>
#include <gtk/gtk.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <future>
#include <mutex>

#include "platform/dialogs/Dialogs.h"
#include "platform/display/Display.h"
#include "platform/guard/Guarded.h"
#include "platform/runloop/RunLoop.h"
#include "platform/windows/Controls.h"
#include "platform/windows/Internal.h"

namespace lumora::platform::windows {
namespace {

// At most one window is key. hide() and ~Window clear this pointer when it names them, so it does
// not outlive its window.
Window* keyWindow = nullptr;

// -1 not chosen yet, else a Backend.
std::atomic<int> chosenBackend{-1};
// Null until useGtk() gets past gtk_init_check, and null again if registering the application
// fails.
GtkApplication* gtkApp = nullptr;

// Goes through backend(), so the first query may itself read the environment and start GTK.
bool gtkActive() { return backend() == Backend::kGtk; }

GtkWidget* widget(void* native) { return static_cast<GtkWidget*>(native); }

// Runs `job` on the main thread and waits; directly when already there.
template <typename Result>
Result onMain(const std::function<Result()>& job) {
  // Posting and then waiting on the main thread would deadlock: the thread that has to run the job
  // would be the one blocked on it.
  if (RunLoop::main().isCurrent()) return job();
  std::promise<Result> done;
  // The lambda captures `done` and `job` by reference. That holds because this frame does not
  // return before the future is fulfilled.
  RunLoop::main().post([&] { done.set_value(job()); });
  return done.get_future().get();
}

// One GLib iteration, blocking at most `wait`; all ready events when 0.
void driveGlib(std::chrono::milliseconds wait) {
  GMainContext* context = g_main_context_default();
  if (wait.count() <= 0) {
    // The cap of 100 rounds lets control return to the run loop even if GLib sources keep becoming
    // ready. The loop ends sooner once an iteration dispatches nothing.
    for (int i = 0; i < 100 && g_main_context_iteration(context, FALSE); ++i) {
    }
    return;
  }
  // A blocking iteration has no time limit of its own, so a one-shot timer supplies it: with a
  // wait of 50 ms and no other event, the timer fires and the iteration returns after about 50 ms.
  // The clamp keeps a very long wait within the range of guint.
  GSource* timeout = g_timeout_source_new(static_cast<guint>(std::min<int64_t>(wait.count(), 1 << 30)));
  g_source_set_callback(timeout, [](gpointer) -> gboolean { return G_SOURCE_REMOVE; }, nullptr, nullptr);
  g_source_attach(timeout, context);
  g_main_context_iteration(context, TRUE);
  // When some other event ended the iteration, the timer is still pending and has to leave the
  // context here, or it would cause a needless wake-up later. Destroying one that already fired
  // does no harm.
  g_source_destroy(timeout);
  g_source_unref(timeout);
}

int runNativePanel(const dialogs::OpenPanel& panel, std::vector<std::string>& paths) {
  // GTK's chooser picks either files or folders. A panel that allows both opens as a file chooser;
  // folder mode needs files to be ruled out.
  const bool folders = panel.canChooseDirectories && !panel.canChooseFiles;
  GtkWidget* dialog = gtk_file_chooser_dialog_new(
      panel.title.c_str(), nullptr,
      folders ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER : GTK_FILE_CHOOSER_ACTION_OPEN, "_Cancel",
      GTK_RESPONSE_CANCEL, panel.prompt.empty() ? "_Open" : panel.prompt.c_str(),
      GTK_RESPONSE_ACCEPT, nullptr);
  GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
  gtk_file_chooser_set_create_folders(chooser, panel.canCreateDirectories);
  gtk_file_chooser_set_select_multiple(chooser, panel.allowsMultipleSelection);
  if (!panel.directory.empty()) gtk_file_chooser_set_current_folder(chooser, panel.directory.c_str());
  if (panel.shouldShow) {
    // The new filter has a floating reference that the chooser takes over, so it is not released
    // here.
    GtkFileFilter* filter = gtk_file_filter_new();
    gtk_file_filter_add_custom(
        filter, GTK_FILE_FILTER_FILENAME,
        [](const GtkFileFilterInfo* info, gpointer data) -> gboolean {
          // The callback borrows the panel's own function object and registers no destroy
          // notifier. The dialog is destroyed before this function returns, so the pointer stays
          // valid for as long as GTK can use it.
          auto* show = static_cast<const std::function<bool(const std::string&)>*>(data);
          return info->filename && (*show)(info->filename);
        },
        const_cast<std::function<bool(const std::string&)>*>(&panel.shouldShow), nullptr);
    gtk_file_chooser_set_filter(chooser, filter);
  }
  // `paths` is written only on an accepted, valid choice; after a cancel or a closed dialog the
  // caller's vector is as it was.
  int response = dialogs::kCancel;
  // A choice the delegate refuses keeps the panel open.
  while (gtk_dialog_run(GTK_DIALOG(dialog)) == GTK_RESPONSE_ACCEPT) {
    std::vector<std::string> chosen;
    GSList* files = gtk_file_chooser_get_filenames(chooser);
    for (GSList* f = files; f; f = f->next) {
      // The list and its strings belong to the caller: each name is copied and then freed here,
      // while g_slist_free releases just the list nodes.
      chosen.emplace_back(static_cast<char*>(f->data));
      g_free(f->data);
    }
    g_slist_free(files);
    // An empty selection counts as refused, so the dialog runs again. After the first refused
    // path, `valid` stops further calls to isValid.
    bool valid = !chosen.empty();
    for (const std::string& path : chosen)
      if (valid && panel.isValid && !panel.isValid(path)) valid = false;
    if (valid) {
      paths = chosen;
      response = dialogs::kOK;
      break;
    }
  }
  gtk_widget_destroy(dialog);
  return response;
}

void showNativeStopAlert(const std::string& header, const std::string& message,
                         const std::string& defaultButton) {
  // Both texts go through "%s" because these functions take printf formats; a percent sign in a
  // message would otherwise be read as a conversion.
  GtkWidget* dialog = gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, GTK_MESSAGE_ERROR,
                                             GTK_BUTTONS_NONE, "%s", header.c_str());
  gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(dialog), "%s", message.c_str());
  // The header names the window too, for whoever looks for it.
  gtk_window_set_title(GTK_WINDOW(dialog), header.c_str());
  gtk_dialog_add_button(GTK_DIALOG(dialog), defaultButton.empty() ? "OK" : defaultButton.c_str(),
                        GTK_RESPONSE_OK);
  gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_OK);
  gtk_dialog_run(GTK_DIALOG(dialog));
  gtk_widget_destroy(dialog);
}

void recordScreen() {
  GdkDisplay* display = gdk_display_get_default();
  // A display may have no primary monitor, in which case the first one listed stands in. With no
  // monitor at all, nothing is recorded.
  GdkMonitor* monitor = gdk_display_get_primary_monitor(display);
  if (!monitor && gdk_display_get_n_monitors(display) > 0) monitor = gdk_display_get_monitor(display, 0);
  if (!monitor) return;
  GdkRectangle area;
  gdk_monitor_get_geometry(monitor, &area);
  const int scale = std::max(1, gdk_monitor_get_scale_factor(monitor));
  // GDK's work area counts from the top; ours from the bottom.
  GdkRectangle work;
  gdk_monitor_get_workarea(monitor, &work);
  // Made relative to the monitor and flipped. On a monitor 1080 high at y 0 with a 40-high panel
  // along the bottom, work.y is 0 and work.height 1040, so the visible frame starts at 0 + 1080 -
  // 0 - 1040 = 40 from the bottom.
  const dialogs::ScreenRect visible{static_cast<double>(work.x - area.x),
                                    static_cast<double>(area.y + area.height - work.y - work.height),
                                    static_cast<double>(work.width), static_cast<double>(work.height)};
  dialogs::headless::setMainScreen(
      {static_cast<double>(area.width), static_cast<double>(area.height), static_cast<double>(scale), visible});
  // GDK geometry is in logical units, so pixels need the scale factor: 1920 x 1080 at scale 2 is
  // recorded as 3840 x 2160.
  display::headless::setMainDisplayPixelSize(int64_t{area.width} * scale, int64_t{area.height} * scale);
}

}  // namespace

Backend backend() {
  int chosen = chosenBackend.load();
  if (chosen >= 0) return static_cast<Backend>(chosen);
  const char* ui = std::getenv("LUMORA_UI");
  // On success useGtk() has stored the choice itself. If GTK cannot start, control falls through
  // and headless is recorded, so later calls do not try again.
  if (ui && std::strcmp(ui, "gtk") == 0 && useGtk()) return Backend::kGtk;
  int expected = -1;
  // The exchange writes only if the choice is still open. The value is then read back, so a choice
  // made meanwhile by another thread wins over this one.
  chosenBackend.compare_exchange_strong(expected, static_cast<int>(Backend::kHeadless));
  return static_cast<Backend>(chosenBackend.load());
}

namespace {

// WebKit is opened only here, once a window layer is up: linked, its load
// and relocation cost every headless start about 0.1 s. A web view's own
// library has it loaded already, so this then only finds it.
void recordWebViewUserAgent() {
  // If the library cannot be opened, or lacks either symbol, no user agent is recorded and
  // start-up goes on.
  void* webkit = dlopen(LUMORA_WEBKIT_LIBRARY, RTLD_NOW | RTLD_LOCAL);
  if (!webkit) return;
  using New = void* (*)();
  using UserAgent = const char* (*)(void*);
  const auto settingsNew = reinterpret_cast<New>(dlsym(webkit, "webkit_settings_new"));
  const auto userAgent = reinterpret_cast<UserAgent>(dlsym(webkit, "webkit_settings_get_user_agent"));
  if (settingsNew && userAgent) {
    void* settings = settingsNew();
    if (settings) {
      // The string belongs to the settings object, so it is passed on before that object is
      // released.
      if (const char* agent = userAgent(settings)) display::setDefaultWebViewUserAgent(agent);
      g_object_unref(settings);
    }
  }
  // Kept open: WebKit registers GObject types that cannot be unloaded.
}

}  // namespace

// Calling this again once GTK runs returns true and repeats nothing. On failure chosenBackend is
// left unset, so it is backend() that later records headless.
bool useGtk() {
  if (chosenBackend.load() == static_cast<int>(Backend::kGtk)) return true;
  if (!gtk_init_check(nullptr, nullptr)) return false;
  // Non-unique keeps each process its own instance instead of forwarding to one already running.
  // The open flag is what lets g_application_open in run() deliver files.
  gtkApp = gtk_application_new(nullptr,
                               GApplicationFlags(G_APPLICATION_NON_UNIQUE | G_APPLICATION_HANDLES_OPEN));
  // Files to open reach the application's delegate.
  g_signal_connect(gtkApp, "open",
                   G_CALLBACK(+[](GApplication*, GFile** files, gint count, gchar*, gpointer) {
                     // The delegate is looked up when the signal arrives, so one set after
                     // useGtk() still gets the files. Without a delegate the loop body does not
                     // run.
                     Application::Delegate* delegate = Application::shared().delegate();
                     for (gint i = 0; delegate && i < count; ++i) {
                       // Null for a file with no local path, which is then skipped; g_free accepts
                       // null.
                       gchar* path = g_file_get_path(files[i]);
                       if (path) lumora::runGuarded("open file", [&] { delegate->openFile(path); });
                       g_free(path);
                     }
                   }),
                   nullptr);
  GError* error = nullptr;
  if (!g_application_register(G_APPLICATION(gtkApp), nullptr, &error)) {
    g_clear_error(&error);
    g_clear_object(&gtkApp);
    return false;
  }
  // Stored before the steps below, so a call to backend() from within them finds GTK chosen and
  // does not start it a second time.
  chosenBackend.store(static_cast<int>(Backend::kGtk));
  // The pair works together: the first function may block inside GLib, and the second makes such a
  // blocked iteration return early.
  RunLoop::main().setDriver({driveGlib, [] { g_main_context_wakeup(g_main_context_default()); }});
  recordScreen();
  recordWebViewUserAgent();
  dialogs::setNativeDialogs(
      {[](const dialogs::OpenPanel& panel, std::vector<std::string>& paths) {
         // Capturing by reference works from other threads too, since onMain waits until the panel
         // has closed and `paths` is filled.
         return onMain<int>([&] { return runNativePanel(panel, paths); });
       },
       [](const std::string& header, const std::string& message, const std::string& button) {
         // The job returns a dummy bool because onMain passes its result to set_value, which for a
         // void promise takes no argument.
         onMain<bool>([&] {
           showNativeStopAlert(header, message, button);
           return true;
         });
       }});
  // The caller is the main thread: one pump makes it the loop's thread, so a
  // dialog it asks for before its loop runs (a start-up alert) shows at once
  // instead of waiting for a pump that cannot come.
  if (!RunLoop::main().isCurrent()) RunLoop::main().runOnce(std::chrono::milliseconds(0));
  return true;
}

View::View(Rect frame) : View(frame, nullptr) {}

View::View(Rect frame, void* nativeWidget) : frame_(frame) {
  if (nativeWidget) {
    // Sinking turns a floating reference into one the view owns, or adds one to a widget already
    // owned. The widget therefore survives leaving a container, until ~View drops the reference.
    native_ = g_object_ref_sink(nativeWidget);
  } else if (gtkActive()) {
    native_ = g_object_ref_sink(gtk_fixed_new());
  }
  if (native_) {
    gtk_widget_set_size_request(widget(native_), static_cast<int>(frame.width),
                                static_cast<int>(frame.height));
    gtk_widget_show(widget(native_));
  }
}

View::~View() {
  removeFromParent();
  // Subviews are borrowed, not owned. They outlive this view as parentless views, and clearing
  // parent_ stops their own destructors from reaching back into it.
  for (View* child : subviews_) child->parent_ = nullptr;
  if (native_) {
    // Child widgets leave the container before it is released, because a GTK container that is
    // destroyed destroys its children as well, and those still belong to other views.
    for (View* child : subviews_)
      if (child->native_ && gtk_widget_get_parent(widget(child->native_)) == widget(native_))
        gtk_container_remove(GTK_CONTAINER(native_), widget(child->native_));
    g_object_unref(native_);
  }
}

void View::setFrame(Rect frame) {
  frame_ = frame;
  if (!native_) return;
  gtk_widget_set_size_request(widget(native_), static_cast<int>(frame.width),
                              static_cast<int>(frame.height));
  placeNative();
  // A child's GTK position depends on this view's height, so a resize shifts the child's top
  // offset even though its own frame is unchanged.
  for (View* child : subviews_) child->placeNative();
}

void View::setHidden(bool hidden) {
  hidden_ = hidden;
  if (!native_) return;
  // A hidden view stays hidden when its window is shown with all it holds.
  gtk_widget_set_no_show_all(widget(native_), hidden);
  gtk_widget_set_visible(widget(native_), !hidden);
}

void View::placeNative() {
  // Placement waits until both views have widgets. It also needs the parent to be a GtkFixed: a
  // parent drawn by some other widget cannot position children this way.
  if (!native_ || !parent_ || !parent_->native_ || !GTK_IS_FIXED(parent_->native_)) return;
  // Frames count from the parent's bottom edge; GTK places from its top.
  const int x = static_cast<int>(frame_.x);
  // With a parent 400 high, a frame at y 20 and height 100 gives top = 400 - 20 - 100 = 280.
  const int top = static_cast<int>(parent_->frame_.height - frame_.y - frame_.height);
  GtkFixed* fixed = GTK_FIXED(parent_->native_);
  // gtk_fixed_move works only on a widget already in the container; a newcomer has to be put there
  // first.
  if (gtk_widget_get_parent(widget(native_)) == widget(parent_->native_))
    gtk_fixed_move(fixed, widget(native_), x, top);
  else
    gtk_fixed_put(fixed, widget(native_), x, top);
}

void View::addSubview(View* child) {
  if (!child || child == this) return;
  // Detaching first keeps a view in one parent's list at a time. Adding a child again to its
  // current parent moves it to the end of the list.
  child->removeFromParent();
  child->parent_ = this;
  subviews_.push_back(child);
  child->placeNative();
}

void View::removeFromParent() {
  if (!parent_) return;
  // The actual GTK parent is checked, since placeNative may not have put the widget there and
  // removing a non-child is a GTK error.
  if (native_ && parent_->native_ && gtk_widget_get_parent(widget(native_)) == widget(parent_->native_))
    gtk_container_remove(GTK_CONTAINER(parent_->native_), widget(native_));
  auto& siblings = parent_->subviews_;
  siblings.erase(std::remove(siblings.begin(), siblings.end(), this), siblings.end());
  parent_ = nullptr;
}

Window::Window(const std::string& title, double width, double height)
    : title_(title), content_(Rect{0, 0, width, height}) {
  const dialogs::ScreenRect visible = dialogs::mainScreen().visibleFrame;
  // A window of 800 x 600 on a visible frame of 1920 x 1040 at (0, 0) gets x = 560 and y = (1040 -
  // 600 - 28) / 2 = 206. Truncation keeps the origin at whole units.
  originX_ = std::trunc(visible.x + (visible.width - width) / 2);
  originY_ = std::trunc(visible.y + (visible.height - height - kTitleBarHeight) / 2);
  // Called before the backend check, so headless windows are announced too; ~Window makes the
  // matching windowGone call.
  internal::windowMade(this);
  if (!gtkActive()) return;
  GtkWidget* window = gtk_application_window_new(gtkApp);
  native_ = window;
  gtk_window_set_title(GTK_WINDOW(window), title.c_str());
  gtk_window_set_default_size(GTK_WINDOW(window), static_cast<int>(width), static_cast<int>(height));
  const Application::ActivationPolicy policy = Application::shared().activationPolicy();
  gtk_application_window_set_show_menubar(GTK_APPLICATION_WINDOW(window),
                                          policy == Application::ActivationPolicy::kRegular);
  if (policy != Application::ActivationPolicy::kRegular) {
    gtk_window_set_skip_taskbar_hint(GTK_WINDOW(window), TRUE);
    gtk_window_set_skip_pager_hint(GTK_WINDOW(window), TRUE);
  }
  if (content_.nativeWidget()) gtk_container_add(GTK_CONTAINER(window), widget(content_.nativeWidget()));
  // The window stays ours: closing hides it, and only while the close button is enabled.
  g_signal_connect(window, "delete-event", G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer self) -> gboolean {
                     lumora::runGuarded("window close", [self] { static_cast<Window*>(self)->performClose(); });
                     // TRUE marks the event as handled. Otherwise GTK's default handler would
                     // destroy the widget while this object still points to it.
                     return TRUE;
                   }),
                   this);
  internal::connectNativeGeometry(this);
  internal::connectNativeState(this);
  // From a bottom-based content origin to a top-based window position: on a screen 1080 high, the
  // 600-high window at y 206 goes to 1080 - 206 - 600 - 28 = 246.
  gtk_window_move(GTK_WINDOW(window), static_cast<int>(originX_),
                  static_cast<int>(dialogs::mainScreen().height - originY_ - height - kTitleBarHeight));
}

Window::~Window() {
  internal::windowGone(this);
  if (keyWindow == this) keyWindow = nullptr;
  // Both directions of a sheet link are undone, whether this window is the sheet or the one
  // carrying it, so neither partner keeps a pointer to it.
  if (sheetParent_) sheetParent_->endSheet(this);
  if (sheet_) endSheet(sheet_);
  if (native_) {
    // Destroying the GtkWindow would destroy its children too. The content widget is taken out
    // first because content_ still owns a reference and is torn down after this body.
    if (content_.nativeWidget()) gtk_container_remove(GTK_CONTAINER(native_), widget(content_.nativeWidget()));
    gtk_widget_destroy(widget(native_));
  }
}

void Window::setTitle(const std::string& title) {
  title_ = title;
  if (native_) gtk_window_set_title(GTK_WINDOW(native_), title.c_str());
}

void Window::show() {
  visible_ = true;
  miniaturized_ = false;
  // Showing does not raise the window or make it key; orderFront() adds raising and makeKey() adds
  // both.
  if (native_) gtk_widget_show_all(widget(native_));
}

void Window::hide() {
  visible_ = false;
  // No other window takes over as key; none is key until makeKey() is called again.
  if (keyWindow == this) keyWindow = nullptr;
  if (native_) gtk_widget_hide(widget(native_));
}

void Window::orderFront() {
  visible_ = true;
  miniaturized_ = false;
  if (native_) {
    gtk_widget_show_all(widget(native_));
    gtk_window_present(GTK_WINDOW(native_));
  }
}

void Window::makeKey() {
  visible_ = true;
  miniaturized_ = false;
  keyWindow = this;
  if (native_) {
    gtk_widget_show_all(widget(native_));
    gtk_window_present(GTK_WINDOW(native_));
  }
}

bool Window::isKey() const { return keyWindow == this; }

void Window::setCloseButtonEnabled(bool enabled) {
  closeEnabled_ = enabled;
  // The slot may be empty, hence the check. Slots follow the WindowButton order: 0 close, 1
  // miniaturize, 2 zoom.
  if (buttons_[0]) buttons_[0]->setEnabled(enabled);
  if (native_) gtk_window_set_deletable(GTK_WINDOW(native_), enabled);
}

void Window::setMiniaturizeButtonEnabled(bool enabled) {
  miniaturizeEnabled_ = enabled;
  if (buttons_[1]) buttons_[1]->setEnabled(enabled);
}

bool Window::performClose() {
  if (!closeEnabled_) return false;
  // Without a hook the window closes. Closing is only hiding, so the object and its widgets can be
  // shown again.
  if (shouldClose_ && !shouldClose_()) return false;
  hide();
  return true;
}

void Window::setZoomButtonHidden(bool hidden) {
  zoomHidden_ = hidden;
  if (buttons_[2]) buttons_[2]->setHidden(hidden);
  if (native_) gtk_window_set_resizable(GTK_WINDOW(native_), !hidden);
}

void Window::setContentSize(double width, double height) {
  // The top edge stays where it is, as a title bar would.
  originY_ += content_.frame().height - height;
  applyContentSize({width, height});
  requestNativeSize({width, height});
}

void Window::setContentSizeKeepingCentre(double width, double height) {
  const Rect before = content_.frame();
  // Going from 400 x 300 to 500 x 200 gives dx = -50 and dy = 50. The same dy suits GTK's
  // top-based y: the bottom edge rises by 50 and the top edge drops by 50.
  const double dx = (before.width - width) / 2, dy = (before.height - height) / 2;
  originX_ += dx;
  originY_ += dy;
  applyContentSize({width, height});
  if (native_) {
    // Where GTK has the window, in its own terms: with or without a window
    // manager's frame, a move by the same amounts keeps the centre.
    GtkWindow* native = GTK_WINDOW(native_);
    int x = 0, y = 0;
    gtk_window_get_position(native, &x, &y);
    gtk_window_move(native, static_cast<int>(std::lround(x + dx)), static_cast<int>(std::lround(y + dy)));
  }
  requestNativeSize({width, height});
}

void Window::setLevel(int level) {
  level_ = level;
  // GTK knows only above or not, so levels 3 and 10 look the same to it; level_ keeps the exact
  // number.
  if (native_) gtk_window_set_keep_above(GTK_WINDOW(native_), level >= kFloatingWindowLevel);
}

void Window::setFirstResponder(View* view) {
  firstResponder_ = view;
  if (!native_) return;
  GtkWidget* target = view ? widget(view->nativeWidget()) : nullptr;
  // Plain containers do not accept focus by default, so the target is made focusable first. A null
  // target clears the window's focus.
  if (target) gtk_widget_set_can_focus(target, TRUE);
  gtk_window_set_focus(GTK_WINDOW(native_), target);
}

void Window::beginSheet(Window* sheet) {
  if (!sheet || sheet == this) return;
  // A window carries one sheet at a time, so a different one is ended first. Passing the current
  // sheet again just centres it and makes it key once more.
  if (sheet_ && sheet_ != sheet) endSheet(sheet_);
  sheet_ = sheet;
  sheet->sheetParent_ = this;
  // Centred on the window's content where it stands, or stood last: a window
  // ordered out for its sheet still gives the place.
  const Rect over = contentRect();
  const Rect own = sheet->content_.frame();
  // Over content at x 100 that is 800 wide, a sheet 400 wide lands at 100 + (800 - 400) / 2 = 300.
  sheet->originX_ = over.x + (over.width - own.width) / 2;
  sheet->originY_ = over.y + (over.height - own.height) / 2;
  if (native_ && sheet->native_) {
    GtkWindow* child = GTK_WINDOW(sheet->native_);
    gtk_application_window_set_show_menubar(GTK_APPLICATION_WINDOW(child), FALSE);
    gtk_window_set_transient_for(child, GTK_WINDOW(native_));
    gtk_window_set_modal(child, TRUE);
    gtk_window_set_destroy_with_parent(child, TRUE);
    gtk_window_set_type_hint(child, GDK_WINDOW_TYPE_HINT_DIALOG);
    gtk_window_set_position(child, GTK_WIN_POS_NONE);
    gtk_window_move(child, static_cast<int>(std::lround(sheet->originX_)),
                    static_cast<int>(std::lround(dialogs::mainScreen().height - sheet->originY_ - own.height)));
  }
  // Comes last because it shows the sheet, and window managers read hints such as type and
  // transience when a window is first mapped.
  sheet->makeKey();
}

void Window::endSheet(Window* sheet) {
  // A window that is not the attached sheet is ignored, so ending the same sheet twice has no
  // further effect.
  if (!sheet || sheet != sheet_) return;
  sheet_ = nullptr;
  sheet->sheetParent_ = nullptr;
  sheet->hide();
  if (sheet->native_) {
    gtk_window_set_modal(GTK_WINDOW(sheet->native_), FALSE);
    gtk_window_set_transient_for(GTK_WINDOW(sheet->native_), nullptr);
  }
}

Application& Application::shared() {
  // Allocated once and never deleted, so code running during static destruction at exit can still
  // reach it.
  static Application* app = new Application;
  return *app;
}

namespace {

// The GMenu of one menu level; separators split it into sections. Each item
// with an action becomes the application action "app.menuN", which follows
// the item's title path so that a changed menu never runs a stale action.
GMenu* buildMenu(const std::vector<MenuItem>& items, std::vector<std::string>& path, int& counter) {
  GMenu* menu = g_menu_new();
  GMenu* section = g_menu_new();
  auto flush = [&] {
    // Empty sections are dropped, so leading, trailing or doubled separators leave no blank group.
    // The menu holds its own reference to an appended section, which is why the local one is
    // released either way.
    if (g_menu_model_get_n_items(G_MENU_MODEL(section)) > 0)
      g_menu_append_section(menu, nullptr, G_MENU_MODEL(section));
    g_object_unref(section);
    section = g_menu_new();
  };
  for (const MenuItem& item : items) {
    if (item.separator) {
      flush();
      continue;
    }
    // `path` is shared through the recursion and popped at the end of each item, so at a leaf it
    // holds the titles from the menu bar down to that item.
    path.push_back(item.title);
    if (!item.submenu.empty()) {
      GMenu* sub = buildMenu(item.submenu, path, counter);
      g_menu_append_submenu(section, item.title.c_str(), G_MENU_MODEL(sub));
      g_object_unref(sub);
    } else {
      // The counter is shared by reference, so numbers are unique across levels. File with New and
      // Open, followed by a plain Help item, yields menu0, menu1 and menu2; File, having a
      // submenu, takes none.
      const std::string name = "menu" + std::to_string(counter++);
      GSimpleAction* action = g_simple_action_new(name.c_str(), nullptr);
      g_simple_action_set_enabled(action, item.enabled && item.action);
      // The signal connection owns this copy and deletes it through the destroy notifier once the
      // handler goes away with its action.
      auto* titles = new std::vector<std::string>(path);
      g_signal_connect_data(action, "activate",
                            G_CALLBACK(+[](GSimpleAction*, GVariant*, gpointer data) {
                              lumora::runGuarded("menu item", [data] {
                                Application::shared().performMenuItem(
                                    *static_cast<std::vector<std::string>*>(data));
                              });
                            }),
                            titles,
                            [](gpointer data, GClosure*) { delete static_cast<std::vector<std::string>*>(data); },
                            GConnectFlags(0));
      g_action_map_add_action(G_ACTION_MAP(gtkApp), G_ACTION(action));
      g_object_unref(action);
      const std::string detailed = "app." + name;
      g_menu_append(section, item.title.c_str(), detailed.c_str());
      if (!item.keyEquivalent.empty()) {
        // "<Primary>" is GTK's name for the platform's main shortcut modifier, Control on Linux:
        // "s" becomes Ctrl+S.
        const std::string accel = "<Primary>" + item.keyEquivalent;
        const char* accels[] = {accel.c_str(), nullptr};
        gtk_application_set_accels_for_action(gtkApp, detailed.c_str(), accels);
      }
    }
    path.pop_back();
  }
  // Adds the items after the last separator. It also leaves a fresh, empty section behind, which
  // the next line releases.
  flush();
  g_object_unref(section);
  return menu;
}

// How many actions the last menu registered, so that setMainMenu can rebuild their names and
// remove them.
int menuActions = 0;

}  // namespace

void Application::setMainMenu(std::vector<MenuItem> menu) {
  menu_ = std::move(menu);
  if (!gtkActive() || !gtkApp) return;
  // Old actions go first: if a menu with five actions is replaced by one with three, menu3 and
  // menu4 would otherwise stay registered.
  for (int i = 0; i < menuActions; ++i)
    g_action_map_remove_action(G_ACTION_MAP(gtkApp), ("menu" + std::to_string(i)).c_str());
  std::vector<std::string> path;
  int counter = 0;
  GMenu* bar = buildMenu(menu_, path, counter);
  menuActions = counter;
  gtk_application_set_menubar(gtkApp, G_MENU_MODEL(bar));
  g_object_unref(bar);
}
bool Application::performMenuItem(const std::vector<std::string>& titles) {
  const std::vector<MenuItem>* level = &menu_;
  const MenuItem* found = nullptr;
  // Each title selects one level. Separators are skipped, the first of several equal titles wins,
  // and a title that is not found ends the search with false. An empty path finds nothing.
  for (const std::string& title : titles) {
    if (!level) return false;
    auto it = std::find_if(level->begin(), level->end(), [&](const MenuItem& item) {
      return !item.separator && item.title == title;
    });
    if (it == level->end()) return false;
    found = &*it;
    level = &it->submenu;
  }
  if (!found || !found->enabled || !found->action) return false;
  found->action();
  return true;
}

int Application::run(int argc, char** argv) {
  // Absolute paths, as the file manager hands them over.
  std::vector<GFile*> files;
  for (int i = 1; i < argc; ++i)
    if (argv[i] && *argv[i]) files.push_back(g_file_new_for_commandline_arg(argv[i]));
  // With GTK the files travel through the "open" signal to the handler connected in useGtk();
  // headless, the delegate is called directly. Both happen before didFinishLaunching.
  if (gtkActive() && gtkApp) {
    if (!files.empty())
      g_application_open(G_APPLICATION(gtkApp), files.data(), static_cast<gint>(files.size()), "");
  } else {
    for (GFile* file : files) {
      gchar* path = g_file_get_path(file);
      if (path && delegate_) delegate_->openFile(path);
      g_free(path);
    }
  }
  // The file objects are still owned here on both branches, as g_application_open does not take
  // them over.
  for (GFile* file : files) g_object_unref(file);
  if (delegate_) delegate_->didFinishLaunching();
  // The delegate may already have called terminate() while launching, and then the loop is not
  // entered.
  if (!terminated_) RunLoop::main().run();
  return 0;
}

bool Application::terminate() {
  if (terminated_) return true;
  if (shouldTerminate_ && shouldTerminate_() == kTerminateCancel) return false;
  // Set before the hooks run, so a hook that calls terminate() again gets true at once instead of
  // starting the sequence over. A cancelled request returns earlier and changes nothing.
  terminated_ = true;
  if (delegate_) delegate_->willTerminate();
  if (willTerminate_) willTerminate_();
  RunLoop::main().stop();
  return true;
}

void Application::reset() {
  // Only the record is cleared. Menu actions still registered with GTK then find no item in
  // performMenuItem, and menuActions keeps its count so the next setMainMenu can remove them.
  menu_.clear();
  policy_ = ActivationPolicy::kRegular;
  delegate_ = nullptr;
  shouldTerminate_ = nullptr;
  willTerminate_ = nullptr;
  terminated_ = false;
  hidden_ = false;
  activations_ = 0;
}

double ProgressModel::filledWidth() const {
  // Avoids dividing by zero. Otherwise 1 of 3 on a width of 128 is 42.67, floored to 42, and a
  // value above the maximum is capped at the full width.
  if (maximum_ == 0) return 0;
  const double filled = std::floor(static_cast<double>(value_) / static_cast<double>(maximum_) * width_);
  return std::min(filled, width_);
}

}  // namespace lumora::platform::windows
