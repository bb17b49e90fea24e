#pragma once
// Dialogs the system shows outside its pages: the open panel that picks a
// folder, the stop alert, and the main screen's resolution.
//
// Headless (the default): nobody sees anything; a panel takes the answers
// that a test or scenario queued (none queued: the user cancels), alerts are
// recorded and dismissed with their default button, and the screen is a
// standard 72-dpi one unless set otherwise. The window layer's GTK backend
// (platform/windows) installs native dialogs and records the real screen.

#include <functional>
#include <string>
#include <vector>

namespace lumora::platform::dialogs {

struct OpenPanel {
  std::string title;
  std::string prompt;     // the accept button's label
  std::string directory;  // the folder the panel starts in
  bool canChooseFiles = true;
  bool canChooseDirectories = false;
  bool canCreateDirectories = false;
  bool allowsMultipleSelection = false;
  // The delegate: whether an item is shown, and whether it may be accepted.
  // Empty functions allow every item.
  std::function<bool(const std::string&)> shouldShow;
  std::function<bool(const std::string&)> isValid;
};

enum Response { kCancel = 0, kOK = 1 };

// Runs the panel modally and blocks the caller until it closes; on kOK
// `paths` holds the chosen items (cleared on kCancel).
int runModal(const OpenPanel& panel, std::vector<std::string>& paths);

// A blocking stop alert; returns once it is dismissed with its default button.
void displayStopAlert(const std::string& header, const std::string& message,
                      const std::string& defaultButton);

struct Resolution {
  double width = 72;
  double height = 72;
};
// Dots per inch of the main screen: 72 per point of its scale factor.
Resolution mainScreenResolution();

// A rectangle on the screen, in points from its bottom-left corner.
struct ScreenRect {
  double x = 0;
  double y = 0;
  double width = 0;
  double height = 0;
};

struct Screen {
  // The visible frame may be left out: {width, height, scale} stays enough.
  Screen(double width = 1440, double height = 900, double scaleFactor = 1, ScreenRect visibleFrame = {})
      : width(width), height(height), scaleFactor(scaleFactor), visibleFrame(visibleFrame) {}
  double width;  // points
  double height;
  double scaleFactor;  // pixels per point
  // The part that the desktop's panels leave to windows; empty means the
  // whole screen (mainScreen() always answers it filled in).
  ScreenRect visibleFrame;
};
Screen mainScreen();

// Native dialogs in place of the headless answers (the GTK backend); panels
// and alerts are still recorded. Empty functions keep the headless ones.
struct NativeDialogs {
  std::function<int(const OpenPanel&, std::vector<std::string>&)> runModal;
  std::function<void(const std::string&, const std::string&, const std::string&)> stopAlert;
};
void setNativeDialogs(NativeDialogs dialogs);

namespace headless {

struct PanelAnswer {
  bool accept = false;
  std::vector<std::string> paths;
};
// Answers for the next panels, in order. An accepted item that the panel's
// delegate refuses keeps the panel open, which headless means cancelled.
void queuePanelAnswer(const PanelAnswer& answer);

struct ShownPanel {
  OpenPanel panel;
  int response = kCancel;
};
std::vector<ShownPanel> shownPanels();

struct ShownAlert {
  std::string header;
  std::string message;
  std::string defaultButton;
};
std::vector<ShownAlert> shownAlerts();

void setScreenResolution(double width, double height);
// Sets the main screen; its resolution becomes 72 dpi times the scale factor.
void setMainScreen(const Screen& screen);
// Only the visible frame of the main screen (empty: the whole screen).
void setVisibleFrame(const ScreenRect& frame);
// Forgets answers, records, the screen and the resolution.
void reset();

}  // namespace headless
}  // namespace lumora::platform::dialogs
