#pragma once
// The interactive parent's application delegate and main-window controller,
// and the delegate of the type-3 sign-in window. What an interface file
// would hold (the main window with its content view, the type-3 window with
// its view, the menu bar) is made in code. Main thread only.

#include <memory>
#include <vector>

#include "platform/windows/Windows.h"

namespace webinstaller {

class AppController;
class ViewMediatorUI;

class Type3WindowDelegate {
 public:
  explicit Type3WindowDelegate(AppController* controller) : controller_(controller) {}
  // The type-3 window's close button: back to the main window, sign-in
  // again; the window is hidden, never closed.
  bool windowShouldClose();

 private:
  AppController* controller_;
};

class AppController {
 public:
  using Window = lumora::platform::windows::Window;
  using View = lumora::platform::windows::View;
  using MenuItem = lumora::platform::windows::MenuItem;
  using TerminateReply = lumora::platform::windows::Application::TerminateReply;

  // The main window's content size, as the page is laid out for it.
  static constexpr double kMainWindowWidth = 880;
  static constexpr double kMainWindowHeight = 620;

  AppController();
  ~AppController();
  AppController(const AppController&) = delete;
  AppController& operator=(const AppController&) = delete;

  // Makes this the application's delegate: its terminate decisions, its
  // window hooks and the menu bar.
  void install();

  void awakeFromNib();
  void applicationDidFinishLaunching();
  bool applicationShouldTerminateAfterLastWindowClosed() const { return true; }
  TerminateReply applicationShouldTerminate();
  void applicationWillTerminate();
  // The exit code of the run that ended (its workflow's code, kept before
  // the application context goes with the run loop).
  static int runExitCode();
  // The main window's close button: the page's cancel flow; it stays open.
  bool windowShouldClose();
  void windowDidResize() { adjustTrafficLights(); }
  // The title bar's buttons inside the top of the content view.
  void adjustTrafficLights();
  void showMainView();
  void showOrnView();
  void localizeMenu(std::vector<MenuItem>* menu);
  // The application's menu bar, translated.
  void localizeMainMenu();
  void showOrnType3Window();
  void hideOrnType3Window();

  Window* window() const { return mainWindow_.get(); }
  View* mainView() const { return mainView_; }
  Window* ornType3Window() const { return ornType3Window_; }
  void setOrnType3Window(Window* window) { ornType3Window_ = window; }
  View* ornType3MainView() const { return ornType3MainView_; }
  void setOrnType3MainView(View* view) { ornType3MainView_ = view; }
  Type3WindowDelegate* type3WindowDelegate() const { return type3WindowDelegate_.get(); }

  ViewMediatorUI* viewMediator = nullptr;  // not owned

 private:
  std::unique_ptr<Window> mainWindow_;
  std::unique_ptr<Window> ornType3WindowStorage_;
  View* mainView_ = nullptr;
  Window* ornType3Window_ = nullptr;
  View* ornType3MainView_ = nullptr;
  std::unique_ptr<Type3WindowDelegate> type3WindowDelegate_;
};

}  // namespace webinstaller
