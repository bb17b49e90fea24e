#pragma once
// The application shell of a run with a user interface: the application
// delegate with the main window and the type-3 sign-in window, and the main
// menu. The objects an interface file would hold are made in code. Every
// method runs on the main thread.

#include <functional>
#include <memory>
#include <vector>

#include "platform/windows/Windows.h"

class ViewMediatorUI;

class Type3WindowDelegate {
 public:
  void initViewMediator(ViewMediatorUI* mediator) { viewMediator = mediator; }
  // The type-3 window's close button: back to the main window; it stays open.
  bool windowShouldClose();

  ViewMediatorUI* viewMediator = nullptr;  // not owned
};

class AppController {
 public:
  using Window = lumora::platform::windows::Window;
  using View = lumora::platform::windows::View;
  using MenuItem = lumora::platform::windows::MenuItem;

  AppController();
  ~AppController();
  AppController(const AppController&) = delete;
  AppController& operator=(const AppController&) = delete;

  void initViewMediator(ViewMediatorUI* mediator) { viewMediator = mediator; }
  void applicationDidFinishLaunching();
  lumora::platform::windows::Application::TerminateReply applicationShouldTerminate();
  // The main window's close button: goes to the mediator; the window stays.
  bool windowShouldClose();
  void setType3WindowDelegate();
  void showOrnType3Window();
  void hideOrnType3Window();
  void localizeMenu(std::vector<MenuItem>* menu);
  void applicationWillTerminate();

  // What applicationWillTerminate runs: the program's finalisation and
  // deletion of its application context (the program sets it).
  static void setWillTerminateHandler(std::function<void()> handler);

  Window& window() { return *mainWindow_; }
  View* mainView() const { return mainView_; }
  void setMainView(View* view) { mainView_ = view; }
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
