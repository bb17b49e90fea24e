#pragma once
// Windows, views, menus, the application object and the Dock-tile progress
// model, standing in for the macOS application framework. Every call belongs
// on the main thread (the one pumping RunLoop::main()).
//
// Only the headless backend is built: nothing is drawn, every object keeps
// its state for tests to read, and windows are made in code (there is no
// interface file).

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace lumora::platform::windows {

struct Rect {
  double x = 0;
  double y = 0;  // from the bottom of the parent, as on macOS
  double width = 0;
  double height = 0;
};

// A content container: the parent of web views and other views.
class View {
 public:
  explicit View(Rect frame) : frame_(frame) {}
  virtual ~View() = default;
  View(const View&) = delete;
  View& operator=(const View&) = delete;

  Rect frame() const { return frame_; }
  void setFrame(Rect frame) { frame_ = frame; }
  bool hidden() const { return hidden_; }
  void setHidden(bool hidden) { hidden_ = hidden; }
  View* parent() const { return parent_; }
  const std::vector<View*>& subviews() const { return subviews_; }
  // Adds `child` on top (a view has at most one parent).
  void addSubview(View* child);
  void removeFromParent();

 private:
  Rect frame_;
  bool hidden_ = false;
  View* parent_ = nullptr;
  std::vector<View*> subviews_;
};

class Window {
 public:
  Window(const std::string& title, double width, double height);
  ~Window();
  Window(const Window&) = delete;
  Window& operator=(const Window&) = delete;

  const std::string& title() const { return title_; }
  void setTitle(const std::string& title) { title_ = title; }
  void show();
  void hide();
  bool visible() const { return visible_; }
  // Brings the window in front of the program's others, showing it.
  void orderFront();
  void makeKey();
  bool isKey() const;
  void setCloseButtonEnabled(bool enabled) { closeEnabled_ = enabled; }
  bool closeButtonEnabled() const { return closeEnabled_; }
  View& contentView() { return content_; }

 private:
  std::string title_;
  bool visible_ = false;
  bool closeEnabled_ = true;
  View content_;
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

// The application object: the main menu and the termination hooks.
class Application {
 public:
  enum TerminateReply { kTerminateCancel = 0, kTerminateNow = 1 };

  static Application& shared();

  void setMainMenu(std::vector<MenuItem> menu) { menu_ = std::move(menu); }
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

  // Forgets the menu, the hooks and the termination (tests).
  void reset();

 private:
  std::vector<MenuItem> menu_;
  std::function<TerminateReply()> shouldTerminate_;
  std::function<void()> willTerminate_;
  bool terminated_ = false;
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
