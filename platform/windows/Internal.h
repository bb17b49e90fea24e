#pragma once
// Shared between the window layer's sources; not for callers.

namespace lumora::platform::windows {
class Window;
namespace internal {

// Every live window, for what applies to all of them (activation policy,
// hiding, activation).
void windowMade(Window* window);
void windowGone(Window* window);
// GTK backend: follows the window system's moves and resizes of `window`.
void connectNativeGeometry(Window* window);
// GTK backend: follows the window's full-screen state and presses on its
// background.
void connectNativeState(Window* window);

}  // namespace internal
}  // namespace lumora::platform::windows
