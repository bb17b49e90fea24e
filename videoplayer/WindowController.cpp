/*
 * Creates the player's window, places the page in it and keeps its shape while it is resized.
 * startWorkflow runs the steps in their required order: the window first, since the page's view
 * needs the content view as its parent. The window stays unshown there; showWindow is a separate
 * step that the page's "DOMReady" triggers. Resizing runs through callbacks that a delegate
 * installs on the window. If the page's view cannot be made, the whole player quits.
 */
#include "videoplayer/WindowController.h"

#include <algorithm>

#include "platform/dialogs/Dialogs.h"
#include "platform/windows/Controls.h"
#include "utility/LogHooks.h"
#include "videoplayer/ApplicationContext.h"
#include "videoplayer/VideoplayerMessageManager.h"
#include "videoplayer/ViewMediator.h"

using videoplayer::ApplicationContext;

namespace windows = lumora::platform::windows;

namespace {
constexpr const char* kComponent = "WindowController";
void inside(const char* name) { KIVAUtils::UtilLog(nullptr, 30, kComponent, "Inside %s", name); }
}  // namespace

// Keeps no state: the constructor only hangs two callbacks on the window. They hold references to
// the controller and the window, so both must outlive any resize. The first callback returns the
// proposed size untouched and steers the resize only through the aspect ratio it sets; it reads
// the frame height while that is still the old one.
class WindowDelegate {
 public:
  WindowDelegate(WindowController& controller, windows::Window& window) {
    window.setWillResize([&window](windows::Size proposed) {
      window.setAspectRatio(WindowController::aspectFor(proposed, window.frame().height));
      return proposed;
    });
    window.setDidResize([&controller, &window] {
      controller.removeTrafficLights();
      // The page fills the content, as an autoresizing view would.
      for (windows::View* view : window.contentView().subviews())
        view->setFrame({0, 0, window.contentView().frame().width, window.contentView().frame().height});
    });
  }
};

WindowController::WindowController() = default;

WindowController::~WindowController() {
  // The page's views leave the content view before the window goes.
  contentView_ = nullptr;
  // Left to themselves, the members would go in reverse order of declaration, the window before
  // its delegate. The explicit resets turn that round.
  delegate_.reset();
  window_.reset();
}

// The size is capped at 600 by 370 and shrinks to the visible frame on a smaller screen, with a
// margin of 32 to the right and below. A visible frame of 1440 by 900 with y 0 gives x = 1440 -
// 600 - 32 = 808, y = 32, width 600 and height 370.
windows::Rect WindowController::contentRectFor(double, double visibleY, double visibleWidth, double visibleHeight) {
  const long width = static_cast<long>(std::min(visibleWidth, 600.0));
  const long height = static_cast<long>(std::min(visibleHeight, 370.0));
  const long x = static_cast<long>(visibleWidth - static_cast<double>(width) - 32);
  const long y = static_cast<long>(visibleY + 32);
  return windows::Rect{static_cast<double>(x), static_cast<double>(y), static_cast<double>(width),
                       static_cast<double>(height)};
}

// An unchanged height means that the width leads. Width 640 gives 640 * 9 / 16 + 32 = 392; a new
// height of 392 gives (392 * 16 - 512) / 9 = 640, where 512 is the 32-pixel bar times 16.
// Multiplying before dividing keeps the integer truncation to one step. The minimum size fits the
// same rule: 304 gives 171 + 32 = 203.
windows::Size WindowController::aspectFor(windows::Size proposed, double frameHeight) {
  long width, height;
  if (static_cast<long>(proposed.height) == static_cast<long>(frameHeight)) {
    width = static_cast<long>(proposed.width);
    height = width * 9 / 16 + 32;
  } else {
    height = static_cast<long>(proposed.height);
    width = (height * 16 - 512) / 9;
  }
  return windows::Size{static_cast<double>(width), static_cast<double>(height)};
}

void WindowController::startWorkflow() {
  inside("startWorkflow");
  createWindow();
  createView();
}

void WindowController::createWindow() {
  inside("createWindow");
  // No taskbar entry: the player belongs to the desktop app's window.
  windows::Application::shared().setActivationPolicy(windows::Application::ActivationPolicy::kAccessory);
  // The window layer takes its backend before the screen is read: under GTK
  // that is when the real monitor's size replaces the headless default.
  windows::backend();
  const lumora::platform::dialogs::ScreenRect visible = lumora::platform::dialogs::mainScreen().visibleFrame;
  const windows::Rect rect = contentRectFor(visible.x, visible.y, visible.width, visible.height);
  window_ = std::make_unique<windows::Window>("", rect.width, rect.height);
  window_->setBorderless(true);
  window_->setTransparent(true);
  window_->setContentRect(rect);
  window_->setMinSize(windows::Size{kMinWidth, kMinHeight});
  window_->setLevel(windows::kMaximumWindowLevel);
  window_->setMovableByBackground(true);
  window_->setHasShadow(true);
  window_->setFullScreenAllowed(false);
  // The resize callbacks are installed after the rectangle is set, so the first sizing does not
  // pass through them.
  delegate_ = std::make_unique<WindowDelegate>(*this, *window_);
  contentView_ = &window_->contentView();
}

// Needs createWindow to have run, because contentView_ is null before it. The success line below
// speaks of the view only; the page may still fail to load and quit the player later.
void WindowController::createView() {
  inside("createView");
  ViewMediator* mediator = ApplicationContext::GetInstance()->viewMediator();
  const std::string url = mediator->getHTMLPath();
  if (!mediator->loadMainHtml(contentView_, url)) {
    KIVAUtils::UtilLog(nullptr, 50, kComponent, "Error in creating view! Initiating quit");
    VideoplayerMessageManager::GetInstance()->handleQuit();
    return;
  }
  KIVAUtils::UtilLog(nullptr, 30, kComponent, "HTML view created successfully");
}

// Does nothing before the window exists. The content view becomes first responder last, so that
// keyboard input starts at the page's parent view.
void WindowController::showWindow() {
  inside("showWindow");
  if (!window_) return;
  removeTrafficLights();
  window_->makeKey();
  window_->orderFront();
  window_->setFirstResponder(contentView_);
}

void WindowController::removeTrafficLights() {
  if (!window_) return;
  for (windows::WindowButton which :
       {windows::WindowButton::kClose, windows::WindowButton::kMiniaturize, windows::WindowButton::kZoom})
    window_->standardButton(which).removeFromParent();
}

void WindowController::handleDragStart() {
  if (window_) window_->beginMoveDrag();
}
