/*
 * Answers panels, alerts and screen queries from one state shared by the whole process and guarded
 * by its mutex. A panel goes to the native function if one is installed, otherwise to the oldest
 * queued answer, and is recorded with its response once that is known. Callbacks are copied or
 * used outside the lock, so they may call back into these functions. The headless functions fill,
 * read and clear the same state.
 */
#include "platform/dialogs/Dialogs.h"

#include <deque>
#include <mutex>

namespace lumora::platform::dialogs {
namespace {

struct HeadlessState {
  std::mutex mutex;
  std::deque<headless::PanelAnswer> answers;
  std::vector<headless::ShownPanel> panels;
  std::vector<headless::ShownAlert> alerts;
  Resolution resolution;
  Screen screen;
  NativeDialogs native;
};

// Allocated on first use and never deleted, so the state stays usable while other static objects
// are destroyed at exit.
HeadlessState& state() {
  static HeadlessState* s = new HeadlessState;
  return *s;
}

}  // namespace

void setNativeDialogs(NativeDialogs dialogs) {
  std::lock_guard<std::mutex> lock(state().mutex);
  state().native = std::move(dialogs);
}

int runModal(const OpenPanel& panel, std::vector<std::string>& paths) {
  headless::PanelAnswer answer;
  std::function<int(const OpenPanel&, std::vector<std::string>&)> native;
  {
    std::lock_guard<std::mutex> lock(state().mutex);
    // Copied out so that the call below runs without the lock: the mutex is not recursive, and a
    // native dialog that opened another one would otherwise lock it twice.
    native = state().native.runModal;
  }
  if (native) {
    const int response = native(panel, paths);
    // Drops whatever the native dialog wrote or the caller passed in, so that paths are left only
    // with kOK.
    if (response != kOK) paths.clear();
    std::lock_guard<std::mutex> lock(state().mutex);
    state().panels.push_back({panel, response});
    return response;
  }
  {
    std::lock_guard<std::mutex> lock(state().mutex);
    // With nothing queued, the default answer stays, whose accept is false: a cancel.
    if (!state().answers.empty()) {
      answer = state().answers.front();
      state().answers.pop_front();
    }
  }
  // The delegate runs outside the lock: it may look at the file system or
  // ask other dialogs.
  bool accepted = answer.accept && !answer.paths.empty() &&
                  (panel.allowsMultipleSelection || answer.paths.size() == 1);
  // An answer counts whole or not at all: one refused path cancels the panel, and isValid is not
  // asked about the rest.
  for (const std::string& path : answer.paths)
    if (accepted && panel.isValid && !panel.isValid(path)) accepted = false;
  paths = accepted ? answer.paths : std::vector<std::string>();
  const int response = accepted ? kOK : kCancel;
  std::lock_guard<std::mutex> lock(state().mutex);
  state().panels.push_back({panel, response});
  return response;
}

void displayStopAlert(const std::string& header, const std::string& message,
                      const std::string& defaultButton) {
  std::function<void(const std::string&, const std::string&, const std::string&)> native;
  {
    std::lock_guard<std::mutex> lock(state().mutex);
    // Recorded before the native alert blocks, so shownAlerts() already lists it while it is open.
    state().alerts.push_back({header, message, defaultButton});
    native = state().native.stopAlert;
  }
  if (native) native(header, message, defaultButton);
}

Resolution mainScreenResolution() {
  std::lock_guard<std::mutex> lock(state().mutex);
  return state().resolution;
}

Screen mainScreen() {
  std::lock_guard<std::mutex> lock(state().mutex);
  Screen screen = state().screen;
  // One empty side is enough: {0, 0, 0, 300} on a 1440 x 900 screen gives {0, 0, 1440, 900}. Only
  // the returned copy changes.
  if (screen.visibleFrame.width <= 0 || screen.visibleFrame.height <= 0)
    screen.visibleFrame = {0, 0, screen.width, screen.height};
  return screen;
}

namespace headless {

void queuePanelAnswer(const PanelAnswer& answer) {
  std::lock_guard<std::mutex> lock(state().mutex);
  state().answers.push_back(answer);
}

std::vector<ShownPanel> shownPanels() {
  std::lock_guard<std::mutex> lock(state().mutex);
  return state().panels;
}

std::vector<ShownAlert> shownAlerts() {
  std::lock_guard<std::mutex> lock(state().mutex);
  return state().alerts;
}

void setScreenResolution(double width, double height) {
  std::lock_guard<std::mutex> lock(state().mutex);
  state().resolution = {width, height};
}

void setMainScreen(const Screen& screen) {
  std::lock_guard<std::mutex> lock(state().mutex);
  state().screen = screen;
  // Replaces any value from setScreenResolution, so a test that wants its own must set it after
  // the screen.
  state().resolution = {72 * screen.scaleFactor, 72 * screen.scaleFactor};
}

void setVisibleFrame(const ScreenRect& frame) {
  std::lock_guard<std::mutex> lock(state().mutex);
  state().screen.visibleFrame = frame;
}

void reset() {
  // Installed native dialogs stay in place.
  std::lock_guard<std::mutex> lock(state().mutex);
  state().answers.clear();
  state().panels.clear();
  state().alerts.clear();
  state().resolution = Resolution();
  state().screen = Screen();
}

}  // namespace headless
}  // namespace lumora::platform::dialogs
