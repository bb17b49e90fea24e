#pragma once
// Windows, views, menus, the application object and the Dock-tile progress
// model, standing in for the macOS application framework. Every call belongs
// on the main thread (the one pumping RunLoop::main()).
//
// Two backends, chosen once per process (backend()). Headless, the default:
// nothing is drawn and every object keeps its state for tests to read. GTK:
// the same objects also drive GTK 3 widgets (an application window with its
// menu bar, a fixed-position container per view), and the GLib main loop is
// driven by the main run loop. Windows and menus are made in code (there is
// no interface file).

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace lumora::platform::windows {

class Button;  // Controls.h

enum class Backend { kHeadless, kGtk };

// The backend in use. The first call on the main thread reads LUMORA_UI:
// "gtk" starts the GTK backend (as useGtk()); anything else is headless.
Backend backend();
// Main thread, before any window or view is made: starts GTK on the display
// named by DISPLAY, lets the main run loop drive the GLib main loop, installs
// the native folder chooser and alert, and records the main screen and the
// web views' default user agent (platform/dialogs, platform/display); the
// calling thread becomes the main run loop's thread. False, staying
// headless, when no display can be opened.
bool useGtk();

struct Rect {
  double x = 0;
  double y = 0;  // from the bottom of the parent, as on macOS
  double width = 0;
  double height = 0;
};

// Distances from a rectangle's edges inwards (negative: outwards).
struct EdgeInsets {
  double top = 0;
  double left = 0;
  double bottom = 0;
  double right = 0;
};

struct Size {
  double width = 0;
  double height = 0;
  bool operator==(const Size& other) const { return width == other.width && height == other.height; }
  bool operator!=(const Size& other) const { return !(*this == other); }
};

// The height of a window's title bar, above its content view.
inline constexpr double kTitleBarHeight = 28;

// The three buttons of a title bar, in their order from the left.
enum class WindowButton { kClose = 0, kMiniaturize = 1, kZoom = 2 };
inline constexpr double kWindowButtonWidth = 14;
inline constexpr double kWindowButtonHeight = 16;

// A content container: the parent of web views and other views.
class View {
 public:
  explicit View(Rect frame);
  // A view drawn by `nativeWidget` (a GtkWidget the view takes a reference
  // on), e.g. a web view; null makes a container as the one-argument form.
  View(Rect frame, void* nativeWidget);
  virtual ~View();
  View(const View&) = delete;
  View& operator=(const View&) = delete;

  Rect frame() const { return frame_; }
  void setFrame(Rect frame);
  bool hidden() const { return hidden_; }
  void setHidden(bool hidden);
  // The GtkWidget drawing the view (GTK backend), else null.
  void* nativeWidget() const { return native_; }
  View* parent() const { return parent_; }
  const std::vector<View*>& subviews() const { return subviews_; }
  // Adds `child` on top (a view has at most one parent).
  void addSubview(View* child);
  void removeFromParent();

 private:
  Rect frame_;
  bool hidden_ = false;
  // Places the native widget in the parent's container, top-left based.
  void placeNative();

  View* parent_ = nullptr;
  std::vector<View*> subviews_;
  void* native_ = nullptr;
};

inline constexpr int kFloatingWindowLevel = 3;
// The level above every other window.
inline constexpr int kMaximumWindowLevel = 2147483631;

class Window {
 public:
  Window(const std::string& title, double width, double height);
  ~Window();
  Window(const Window&) = delete;
  Window& operator=(const Window&) = delete;

  const std::string& title() const { return title_; }
  void setTitle(const std::string& title);
  void show();
  void hide();
  bool visible() const { return visible_; }
  // Brings the window in front of the program's others, showing it.
  void orderFront();
  void makeKey();
  bool isKey() const;
  void setCloseButtonEnabled(bool enabled);
  bool closeButtonEnabled() const { return closeEnabled_; }
  // The window's delegate answer to its close button: false keeps it open.
  void setShouldClose(std::function<bool()> hook) { shouldClose_ = std::move(hook); }
  // The close button pressed: nothing while it is disabled; else asks the
  // should-close hook and hides the window when it agrees. True when hidden.
  bool performClose();
  void setMiniaturizeButtonEnabled(bool enabled);
  bool miniaturizeButtonEnabled() const { return miniaturizeEnabled_; }
  // A hidden zoom button also makes the window fixed in size.
  void setZoomButtonHidden(bool hidden);
  bool zoomButtonHidden() const { return zoomHidden_; }

  // The content view's size; its subviews keep their frames.
  void setContentSize(double width, double height);
  // The same with the window's centre kept where it is, as an alert that
  // changes size stays where the person looks.
  void setContentSizeKeepingCentre(double width, double height);
  // The whole window's height: the content and the title bar (none when
  // borderless).
  double frameHeight() const { return content_.frame().height + titleBarHeight(); }
  // The height of the part of the content that no title bar covers.
  double safeAreaHeight() const { return content_.frame().height; }
  // Widens (negative) or narrows the content's safe area; recorded for the
  // content to lay itself out by (GTK draws its title bar outside the content).
  void setAdditionalSafeAreaInsets(EdgeInsets insets) { safeAreaInsets_ = insets; }
  EdgeInsets additionalSafeAreaInsets() const { return safeAreaInsets_; }
  // 0 normal; kFloatingWindowLevel and above keep the window above others.
  void setLevel(int level);
  int level() const { return level_; }

  // The control that takes the keyboard (null: none chosen).
  void setFirstResponder(View* view);
  View* firstResponder() const { return firstResponder_; }

  // Shows `sheet` attached to this window, modal for it; endSheet hides it.
  void beginSheet(Window* sheet);
  void endSheet(Window* sheet);
  Window* attachedSheet() const { return sheet_; }
  Window* sheetParent() const { return sheetParent_; }

  View& contentView() { return content_; }
  // The GtkWindow (GTK backend), else null.
  void* nativeWindow() const { return native_; }

  // Borderless: neither title bar nor frame (GTK: no decorations); the
  // content is the whole window, and the program draws its own title bar.
  void setBorderless(bool borderless);
  bool borderless() const { return borderless_; }
  double titleBarHeight() const { return borderless_ ? 0 : kTitleBarHeight; }

  // One of the title bar's buttons, as a view the caller may add to a view
  // of its own (the content view) and place; its frame counts in that view.
  // Pressing it closes (as performClose), miniaturises or zooms the window,
  // while the matching button is enabled and shown.
  Button& standardButton(WindowButton which);

  // Screen coordinates of the main screen, origin at its bottom left. The
  // frame is the content rectangle with the title bar on top. A new window
  // stands centred on the main screen's visible frame.
  Rect frame() const;
  void setFrame(Rect frame);
  Rect contentRect() const;
  void setContentRect(Rect rect);

  // The smallest content size a resize may give (0 x 0: no limit).
  void setMinSize(Size size);
  Size minSize() const { return minSize_; }
  // The width : height ratio that resizes keep (0 : 0: any).
  void setAspectRatio(Size ratio);
  Size aspectRatio() const { return aspectRatio_; }
  // kFloatingWindowLevel and above keep the window above other windows.
  bool keptAbove() const { return level_ >= kFloatingWindowLevel; }
  // A clear, not opaque, window: only what its views draw is seen. Set it
  // before the window is first shown.
  void setTransparent(bool transparent);
  bool transparent() const { return transparent_; }

  // Whether the window may take the whole screen. A refused window stays as
  // it is when asked; on GTK it also leaves at once a full screen that the
  // window manager gave it.
  void setFullScreenAllowed(bool allowed);
  bool fullScreenAllowed() const { return fullScreenAllowed_; }
  // The user's full-screen action: in or out of full screen, while allowed.
  void toggleFullScreen();
  // Headless: as toggled; GTK: as the window manager reports it.
  bool fullScreen() const { return fullScreen_; }
  // A press of the first button on the window's background (where no view
  // takes it) moves the window until the button is released.
  void setMovableByBackground(bool movable);
  bool movableByBackground() const { return movableByBackground_; }
  // A shadow under the window, as the desktop draws one. GTK: a borderless
  // window with a shadow draws it itself; set it before the window is first
  // shown.
  void setHasShadow(bool shadow);
  bool hasShadow() const { return hasShadow_; }

  // Toggles between the visible frame of the main screen and the frame the
  // window had before.
  void zoom();
  bool zoomed() const { return zoomed_; }
  void miniaturize();
  bool miniaturized() const { return miniaturized_; }

  // A move that follows the pointer until its button is released, started
  // by the program (a page's own title bar took the press) rather than by a
  // press on a title bar. Headless: counted.
  void beginMoveDrag();
  int moveDrags() const { return moveDrags_; }

  // A resize of the content by the user: the will-resize hook may change the
  // proposed size; any change of the content's size then tells the
  // did-resize hook.
  void setWillResize(std::function<Size(Size proposed)> hook) { willResize_ = std::move(hook); }
  void setDidResize(std::function<void()> hook) { didResize_ = std::move(hook); }
  // The user drags an edge so that the content would be `proposed`.
  void resizeByUser(Size proposed);

  // Whether the taskbar lists the window (the application's activation policy).
  bool showsInTaskbar() const;

  // Window-system events (GTK backend); not for callers.
  void nativeConfigured(double x, double top, double width, double height, bool wholeScreen);
  void nativeStateChanged(bool fullScreen);
  // True when the press started a move.
  bool nativeBackgroundPressed(int button, double rootX, double rootY, uint32_t time);

 private:
  void applyContentSize(Size size);
  void applyGeometryHints();
  // GTK: the decorations that borderless and shadow ask for.
  void applyDecorations();
  // Asks GTK for a content size; configure events of older sizes still on
  // their way are then not taken for the user's resizes.
  void requestNativeSize(Size size);

  std::string title_;
  bool visible_ = false;
  bool closeEnabled_ = true;
  bool miniaturizeEnabled_ = true;
  bool zoomHidden_ = false;
  int level_ = 0;
  EdgeInsets safeAreaInsets_;
  std::function<bool()> shouldClose_;
  View* firstResponder_ = nullptr;
  Window* sheet_ = nullptr;
  Window* sheetParent_ = nullptr;
  bool borderless_ = false;
  bool transparent_ = false;
  bool zoomed_ = false;
  bool miniaturized_ = false;
  bool fullScreenAllowed_ = true;
  bool fullScreen_ = false;
  bool movableByBackground_ = false;
  bool hasShadow_ = false;
  int moveDrags_ = 0;
  double originX_ = 0;  // the content's bottom-left corner on the screen
  double originY_ = 0;
  Rect unzoomedFrame_;
  Size minSize_;
  Size aspectRatio_;
  std::function<Size(Size)> willResize_;
  std::function<void()> didResize_;
  Size pendingNative_;
  int staleConfigures_ = 0;
  View content_;
  void* native_ = nullptr;
  // After the content view: they leave it before it goes.
  std::array<std::unique_ptr<Button>, 3> buttons_;
};



// A main-menu item: a title and an action, a submenu, or a separator.
struct MenuItem {
  std::string title;
  std::string keyEquivalent;
  std::function<void()> action;
  std::vector<MenuItem> submenu;
  bool separator = false;
  bool enabled = true;

  static MenuItem separatorItem() {
    MenuItem item;
    item.separator = true;
    return item;
  }
};

// An item with a key equivalent ("" for none) and an action.
inline MenuItem menuItem(std::string title, std::string key = "", std::function<void()> action = {}) {
  MenuItem item;
  item.title = std::move(title);
  item.keyEquivalent = std::move(key);
  item.action = std::move(action);
  return item;
}

inline MenuItem submenu(std::string title, std::vector<MenuItem> items) {
  MenuItem item;
  item.title = std::move(title);
  item.submenu = std::move(items);
  return item;
}

// The application object: the main menu, the termination hooks, the
// activation policy and the delegate that opens files.
class Application {
 public:
  enum TerminateReply { kTerminateCancel = 0, kTerminateNow = 1 };

  // Regular: windows with a taskbar entry and the menu bar. Accessory:
  // windows without a taskbar entry. Prohibited: a program without windows
  // of its own, which no taskbar lists.
  enum class ActivationPolicy { kRegular, kAccessory, kProhibited };

  // Told of the launch; the application borrows it.
  class Delegate {
   public:
    virtual ~Delegate() = default;
    // One file to open; true when it was handled.
    virtual bool openFile(const std::string& path) = 0;
    virtual void didFinishLaunching() {}
    virtual void willTerminate() {}
  };

  static Application& shared();

  // Also applies to the windows already made.
  void setActivationPolicy(ActivationPolicy policy);
  ActivationPolicy activationPolicy() const { return policy_; }
  void setDelegate(Delegate* delegate) { delegate_ = delegate; }
  Delegate* delegate() const { return delegate_; }

  // The application's main loop: hands every file that the arguments after
  // the program path name (as a desktop entry's %F passes them) to the
  // delegate, in order, tells it that launching finished, then pumps the main
  // run loop until terminate(). Main thread; 0 when the loop ends.
  int run(int argc, char** argv);

  void setMainMenu(std::vector<MenuItem> menu);
  const std::vector<MenuItem>& mainMenu() const { return menu_; }
  // Runs the action of the item found by following `titles` down the menu
  // tree; false when there is no such enabled item with an action.
  bool performMenuItem(const std::vector<std::string>& titles);

  void setShouldTerminate(std::function<TerminateReply()> hook) { shouldTerminate_ = std::move(hook); }
  void setWillTerminate(std::function<void()> hook) { willTerminate_ = std::move(hook); }
  // Asks the should-terminate hook (none: terminate now); on kTerminateNow
  // runs the will-terminate hook and stops the main run loop. True when the
  // application terminates.
  bool terminate();
  bool terminated() const { return terminated_; }

  // Hides every window of the application until it is activated again.
  void hide();
  bool hidden() const { return hidden_; }
  // Brings the application to the front, ahead of other programs: its
  // shown windows come back and the key window comes in front of them.
  void activate();
  int activations() const { return activations_; }

  // Forgets the menu, the hooks, the policy, the delegate, the termination,
  // the hiding and the activations (tests).
  void reset();

 private:
  std::vector<MenuItem> menu_;
  ActivationPolicy policy_ = ActivationPolicy::kRegular;
  Delegate* delegate_ = nullptr;
  std::function<TerminateReply()> shouldTerminate_;
  std::function<void()> willTerminate_;
  bool terminated_ = false;
  bool hidden_ = false;
  int activations_ = 0;
};

// The Dock tile's progress bar: there is no Dock here, so this record is the
// whole of it.
class ProgressModel {
 public:
  ProgressModel(unsigned long long maximum, double width) : maximum_(maximum), width_(width) {}
  // Shows the value; visible exactly when it is not 0.
  void setValue(unsigned long long value) { value_ = value; }
  unsigned long long value() const { return value_; }
  unsigned long long maximum() const { return maximum_; }
  bool visible() const { return value_ != 0; }
  double width() const { return width_; }
  // floor(value / maximum * width), at most the width; 0 without a maximum.
  double filledWidth() const;

 private:
  unsigned long long maximum_;
  unsigned long long value_ = 0;
  double width_;
};

// The width of the Dock tile the bar is drawn on.
inline constexpr double kDockTileWidth = 128;

}  // namespace lumora::platform::windows
