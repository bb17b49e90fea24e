/*
 * Drives the controls through the calls a user's click ends in (performClick, performClose,
 * activate) and checks the returned bool against counters and lists that the callbacks fill by
 * reference. A refused action must both return false and leave its callback unrun. The table tests
 * for closing and progress build a new object per row, so no state carries over. The alert test
 * works on a process-wide answer queue and log, which it resets first.
 */
#include "platform/windows/Controls.h"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>

#include "testing/TempDir.h"

namespace win = lumora::platform::windows;

TEST(Controls, ButtonsAndCheckBoxesActOnlyWhenTheUserCanReachThem) {
  int presses = 0;
  win::Button button({0, 0, 80, 30}, "Cancel");
  button.setAction([&] { ++presses; });
  EXPECT_TRUE(button.performClick());
  button.setEnabled(false);
  EXPECT_FALSE(button.performClick());
  button.setEnabled(true);
  button.setHidden(true);
  EXPECT_FALSE(button.performClick());
  EXPECT_EQ(presses, 1);

  int toggles = 0;
  win::CheckBox box({0, 0, 200, 20}, "Remember");
  box.setAction([&] { ++toggles; });
  box.setChecked(true);  // set by the program: no action
  EXPECT_EQ(toggles, 0);
  // The click flips the box from the checked state set above to unchecked, and this time the
  // action runs.
  EXPECT_TRUE(box.performClick());
  EXPECT_FALSE(box.checked());
  EXPECT_EQ(toggles, 1);
}

TEST(Controls, TheCloseButtonAsksTheDelegate) {
  struct Case {
    const char* name;
    bool enabled;
    bool agrees;
    // Kept apart from closes because a disabled button and a refusing delegate both leave the
    // window open; whether the delegate was consulted tells them apart.
    bool asked;
    bool closes;
  };
  const Case cases[] = {
      {"disabled: nothing happens", false, true, false, false},
      {"the delegate refuses: the window stays", true, false, true, false},
      {"the delegate agrees: the window hides", true, true, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    win::Window window("W", 300, 200);
    window.show();
    window.setCloseButtonEnabled(c.enabled);
    bool asked = false;
    window.setShouldClose([&] {
      asked = true;
      return c.agrees;
    });
    EXPECT_EQ(window.performClose(), c.closes);
    EXPECT_EQ(asked, c.asked);
    EXPECT_EQ(window.visible(), !c.closes);
  }
}

TEST(Controls, WindowSizeLevelFirstResponderAndSheets) {
  // Locals are destroyed in reverse order, so the button goes first, while it is still a subview
  // and the first responder of the window.
  win::Window window("W", 439, 123), sheet("S", 400, 170), other("O", 100, 100);
  win::Button button({0, 0, 10, 10});
  window.contentView().addSubview(&button);
  button.setFrame({10, 20, 30, 40});
  window.setContentSize(550, 160);
  EXPECT_EQ(window.contentView().frame().width, 550);
  EXPECT_EQ(window.contentView().frame().height, 160);
  EXPECT_EQ(button.frame().y, 20);  // subviews keep their frames
  window.setLevel(win::kFloatingWindowLevel);
  // The literal pins the constant's value as well as the setter.
  EXPECT_EQ(window.level(), 3);
  window.setFirstResponder(&button);
  EXPECT_EQ(window.firstResponder(), &button);

  window.beginSheet(&sheet);
  EXPECT_EQ(window.attachedSheet(), &sheet);
  EXPECT_EQ(sheet.sheetParent(), &window);
  EXPECT_TRUE(sheet.visible());
  window.beginSheet(&other);  // one sheet at a time: the first ends
  EXPECT_FALSE(sheet.visible());
  EXPECT_EQ(sheet.sheetParent(), nullptr);
  window.endSheet(&sheet);  // not attached: no effect
  EXPECT_TRUE(other.visible());
  window.endSheet(&other);
  EXPECT_EQ(window.attachedSheet(), nullptr);
  EXPECT_FALSE(other.visible());
  {
    // The inner scope destroys the sheet while it is attached. Without the detach, attachedSheet
    // would return a dangling pointer.
    win::Window shortLived("T", 10, 10);
    window.beginSheet(&shortLived);
  }
  EXPECT_EQ(window.attachedSheet(), nullptr);  // a destroyed sheet detaches
}

TEST(Controls, ProgressFractionStaysWithinTheBar) {
  struct Case {
    double value;
    double maximum;
    double fraction;
  };
  // The fraction is value over maximum held within 0 and 1: 99.5 of 100 gives 0.995, 150 gives 1
  // and -5 gives 0. NAN needs its own care, since it compares false with both bounds, and a
  // maximum of 0 must give 0 instead of a division by zero.
  const Case cases[] = {{99.5, 100, 0.995}, {150, 100, 1},        {-5, 100, 0},
                        {NAN, 100, 0},      {50, 0, 0},           {INFINITY, 100, 1}};
  for (const Case& c : cases) {
    win::ProgressBar bar({0, 0, 100, 10});
    bar.setMaximum(c.maximum);
    bar.setValue(c.value);
    EXPECT_DOUBLE_EQ(bar.fraction(), c.fraction) << c.value << "/" << c.maximum;
  }
}

TEST(Controls, LinksOpenThroughTheirHandlerOnly) {
  std::vector<std::string> opened;
  win::LinkLabel link({0, 0, 200, 20});
  link.setOpenHandler([&](const std::string& target) { opened.push_back(target); });
  EXPECT_FALSE(link.activate());  // no target yet
  link.setLink("Support", "https://support.example/");
  EXPECT_TRUE(link.activate());
  link.setHidden(true);
  EXPECT_FALSE(link.activate());
  // One entry shows that neither refused call reached the handler, and that it receives the
  // target, not the title.
  EXPECT_EQ(opened, std::vector<std::string>{"https://support.example/"});
}

TEST(Controls, IconResourcesAndImages) {
  lumora::testing::TempDir dir;
  // Each temporary stream closes at the end of its statement, so the files are complete before the
  // lookups start.
  std::ofstream(dir.file("App.png")) << "png";
  std::ofstream(dir.file("Both.icns")) << "icns";
  std::ofstream(dir.file("Both.png")) << "png";
  struct Case {
    const char* name;
    const char* type;
    std::string expected;
  };
  // Asking for icns falls back to the png of the same name, but an existing icns wins. The tiff
  // row shows that other types get no such fallback, although App.png is there. A lookup that
  // fails returns an empty path.
  const Case cases[] = {
      {"App", "icns", dir.file("App.png")},   {"Both", "icns", dir.file("Both.icns")},
      {"App", "tiff", ""},                    {"Missing", "icns", ""},
      {"../App", "icns", ""},                 {"", "icns", ""},
  };
  for (const Case& c : cases)
    EXPECT_EQ(win::imageResourcePath(dir.path(), c.name, c.type), c.expected) << c.name << "." << c.type;

  win::ImageView image({0, 0, 48, 48});
  EXPECT_TRUE(image.setImageFile(dir.file("App.png")));
  EXPECT_FALSE(image.setImageFile(dir.file("Missing.png")));
  EXPECT_EQ(image.imagePath(), dir.file("App.png"));  // a missing file leaves the image
}

TEST(Controls, HeadlessAlertsTakeQueuedAnswersElseTheDefault) {
  win::alerts::headless::reset();
  win::Alert alert;
  alert.messageText = "Title";
  // The percent signs show that the text is kept literally and not run through a format function.
  alert.informativeText = "100% %s sure?";
  alert.buttons = {"Yes", "No"};
  // One answer is queued for two runs: the first takes it, and the second finds the queue empty
  // and returns the first button.
  win::alerts::headless::queueAnswer(win::Alert::kSecondButtonReturn);
  EXPECT_EQ(alert.runModal(), win::Alert::kSecondButtonReturn);
  EXPECT_EQ(alert.runModal(), win::Alert::kFirstButtonReturn);
  const auto shown = win::alerts::headless::shown();
  ASSERT_EQ(shown.size(), 2u);
  EXPECT_EQ(shown[0].alert.informativeText, "100% %s sure?");
  EXPECT_EQ(shown[0].response, win::Alert::kSecondButtonReturn);
}
