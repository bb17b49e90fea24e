#include "platform/windows/Windows.h"

#include <algorithm>
#include <cmath>

#include "platform/runloop/RunLoop.h"

namespace lumora::platform::windows {
namespace {
Window* keyWindow = nullptr;
}

void View::addSubview(View* child) {
  if (!child || child == this) return;
  child->removeFromParent();
  child->parent_ = this;
  subviews_.push_back(child);
}

void View::removeFromParent() {
  if (!parent_) return;
  auto& siblings = parent_->subviews_;
  siblings.erase(std::remove(siblings.begin(), siblings.end(), this), siblings.end());
  parent_ = nullptr;
}

Window::Window(const std::string& title, double width, double height)
    : title_(title), content_(Rect{0, 0, width, height}) {}

Window::~Window() {
  if (keyWindow == this) keyWindow = nullptr;
}

void Window::show() { visible_ = true; }

void Window::hide() {
  visible_ = false;
  if (keyWindow == this) keyWindow = nullptr;
}

void Window::orderFront() { visible_ = true; }

void Window::makeKey() {
  visible_ = true;
  keyWindow = this;
}

bool Window::isKey() const { return keyWindow == this; }

Application& Application::shared() {
  static Application* app = new Application;
  return *app;
}

bool Application::performMenuItem(const std::vector<std::string>& titles) {
  const std::vector<MenuItem>* level = &menu_;
  const MenuItem* found = nullptr;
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

bool Application::terminate() {
  if (terminated_) return true;
  if (shouldTerminate_ && shouldTerminate_() == kTerminateCancel) return false;
  terminated_ = true;
  if (willTerminate_) willTerminate_();
  RunLoop::main().stop();
  return true;
}

void Application::reset() {
  menu_.clear();
  shouldTerminate_ = nullptr;
  willTerminate_ = nullptr;
  terminated_ = false;
}

double ProgressModel::filledWidth() const {
  if (maximum_ == 0) return 0;
  const double filled = std::floor(static_cast<double>(value_) / static_cast<double>(maximum_) * width_);
  return std::min(filled, width_);
}

}  // namespace lumora::platform::windows
