// GTK calls our signal handlers from C: an action that throws there is told
// on stderr and ends the handler, never unwinds through GTK.
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <chrono>
#include <functional>
#include <stdexcept>
#include <string>

#include "platform/runloop/RunLoop.h"
#include "platform/windows/Controls.h"
#include "platform/windows/Windows.h"
#include "testing/XServer.h"

namespace lp = lumora::platform;
namespace win = lumora::platform::windows;

namespace {

class GtkSignalHandlers : public ::testing::Test {
 protected:
  // A skip here returns from SetUp, and gtest then leaves the test body out, so the body can count
  // on an open display.
  void SetUp() override {
    if (!xserver.running()) GTEST_SKIP() << "no X server for the GTK tests: " << xserver.error();
    lp::RunLoop::main().runOnce(std::chrono::milliseconds(0));
    if (!win::useGtk()) GTEST_SKIP() << "GTK cannot open display " << xserver.display();
  }
  lumora::testing::XServer xserver;
};

TEST_F(GtkSignalHandlers, AnActionThatThrowsEndsItsHandler) {
  struct Case {
    const char* name;
    // Must end in the text thrown below: "button click: " followed by "the ledger is gone".
    const char* line;
    std::function<void(const std::function<void()>&)> run;  // sets the action, then has GTK signal
  };
  const Case cases[] = {
      {"button", "button click: the ledger is gone",
       [](const std::function<void()>& action) {
         win::Button button({0, 0, 80, 24}, "Go");
         button.setAction(action);
         gtk_button_clicked(GTK_BUTTON(button.nativeWidget()));
       }},
      {"check box", "check box toggle: the ledger is gone",
       [](const std::function<void()>& action) {
         win::CheckBox box({0, 0, 80, 24}, "Keep");
         box.setAction(action);
         // GTK emits "toggled" only on a change of state, so the action runs only if the box
         // starts unchecked.
         gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(box.nativeWidget()), TRUE);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    int calls = 0;
    ::testing::internal::CaptureStderr();
    // Catching the exception here lets the capture be closed and the remaining case still run.
    bool escaped = false;
    try {
      c.run([&calls] {
        ++calls;
        throw std::runtime_error("the ledger is gone");
      });
    } catch (...) {
      escaped = true;
    }
    // Ends the capture on both paths; gtest aborts if a second one starts while the first is open.
    const std::string told = ::testing::internal::GetCapturedStderr();
    EXPECT_FALSE(escaped);
    // Without this count, a control that never ran its action would pass the check above.
    EXPECT_EQ(calls, 1);
    EXPECT_NE(told.find(c.line), std::string::npos) << told;
  }
}

}  // namespace
