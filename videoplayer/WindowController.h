#pragma once
// The player's window: a small borderless window kept above all others, in
// the bottom-right corner of the main screen's visible frame, that keeps a
// 16:9 video under a 32-pixel bar when resized. Main thread only.

#include <memory>

#include "platform/windows/Windows.h"
#include "videoplayer/applet/AppletMessageManager.h"

// The window's delegate: the aspect rule before a resize, the title-bar
// buttons removed again after it.
class WindowDelegate;

// A manager only for its send helpers: never registered, so it dispatches nothing.
class WindowController : public AppletMessageManager {
 public:
  WindowController();
  ~WindowController() override;

  int initialize(const char*, InitializationStructure*) override { return true; }

  // The window, then the page in it.
  void startWorkflow();
  void createWindow();
  void createView();
  void showWindow();
  void removeTrafficLights();
  // A move of the window that follows the pointer, from a press in the page.
  void handleDragStart();

  // The content view, parent of the page; null until the window exists.
  lumora::platform::windows::View* contentView() const { return contentView_; }
  lumora::platform::windows::Window* window() const { return window_.get(); }

  // The content rectangle for a visible frame (integer arithmetic; the
  // frame's own x is not added, so it stays at the screen's right edge).
  static lumora::platform::windows::Rect contentRectFor(double visibleX, double visibleY, double visibleWidth,
                                                        double visibleHeight);
  // The aspect ratio a resize to `proposed` sets, for a window whose frame
  // is `frameHeight` high: a width change keeps the height's 16:9 plus the
  // 32-pixel bar, any other change the width's.
  static lumora::platform::windows::Size aspectFor(lumora::platform::windows::Size proposed, double frameHeight);

  static constexpr double kMinWidth = 304;
  static constexpr double kMinHeight = 203;

 private:
  lumora::platform::windows::View* contentView_ = nullptr;
  std::unique_ptr<WindowDelegate> delegate_;
  std::unique_ptr<lumora::platform::windows::Window> window_;
};
