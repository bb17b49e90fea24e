/*
 * Holds the main display's size and the web view's user agent, each in a function-local static
 * that starts with its default. One mutex guards both, and the getters return copies, so callers
 * never hold a reference into the shared values.
 */
#include "platform/display/Display.h"

#include <mutex>

namespace lumora::platform::display {
namespace {

std::mutex& sizeMutex() {
  static std::mutex m;
  return m;
}

PixelSize& currentSize() {
  static PixelSize size;
  return size;
}

}  // namespace

PixelSize mainDisplayPixelSize() {
  std::lock_guard<std::mutex> hold(sizeMutex());
  return currentSize();
}

static std::string& currentUserAgent() {
  static std::string agent = kDefaultWebViewUserAgent;
  return agent;
}

std::string defaultWebViewUserAgent() {
  std::lock_guard<std::mutex> hold(sizeMutex());
  return currentUserAgent();
}

void setDefaultWebViewUserAgent(const std::string& userAgent) {
  std::lock_guard<std::mutex> hold(sizeMutex());
  currentUserAgent() = userAgent.empty() ? std::string(kDefaultWebViewUserAgent) : userAgent;
}

namespace headless {
void setMainDisplayPixelSize(int64_t width, int64_t height) {
  std::lock_guard<std::mutex> hold(sizeMutex());
  // Both sides must be zero to bring back 1920 x 1080.
  currentSize() = width == 0 && height == 0 ? PixelSize{} : PixelSize{width, height};
}
}  // namespace headless

}  // namespace lumora::platform::display
