#pragma once
// The main display's size and the web view's default user agent.
//
// Both answer recorded values. Headless they are fixed: the main display is
// kDefaultDisplayWidth x kDefaultDisplayHeight pixels unless a test sets
// another size, and the user agent is kDefaultWebViewUserAgent. The window
// layer's GTK backend (platform/windows) records the real monitor's size and
// its web views' default user agent when it starts.

#include <cstdint>
#include <string>

namespace lumora::platform::display {

inline constexpr int64_t kDefaultDisplayWidth = 1920;
inline constexpr int64_t kDefaultDisplayHeight = 1080;
inline constexpr const char* kDefaultWebViewUserAgent =
    "Mozilla/5.0 (Macintosh; Intel Mac OS X 10_15_7) AppleWebKit/605.1.15 (KHTML, like Gecko)";

struct PixelSize {
  int64_t width = kDefaultDisplayWidth;
  int64_t height = kDefaultDisplayHeight;
};

// Width and height in pixels of the main display. Any thread.
PixelSize mainDisplayPixelSize();

// The "userAgent" of a web view made with the default configuration. Web
// views are main-thread objects: call it on the thread pumping the main run
// loop only.
std::string defaultWebViewUserAgent();

// Records the default user agent; empty restores kDefaultWebViewUserAgent.
void setDefaultWebViewUserAgent(const std::string& userAgent);

namespace headless {
// Sets the main display's size; 0 x 0 restores the default.
void setMainDisplayPixelSize(int64_t width, int64_t height);
}  // namespace headless

}  // namespace lumora::platform::display
