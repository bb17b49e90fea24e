/*
 * Checks the window layer's state: visibility and the key window, full screen, the view tree,
 * menus, progress and the application's life cycle. Application::shared() is one object for the
 * process, so the tests that change it start with reset(). A launch runs in a fixed order: files
 * from the command line go to the delegate, then launching finishes, and termination comes last.
 * Ending the application also stops the main run loop, which lets a blocking run() return.
 */
#include "platform/windows/Windows.h"

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/runloop/RunLoop.h"

namespace win = lumora::platform::windows;

TEST(Windows, ShowHideKeyAndCloseButton) {
  win::Window first("First", 400, 300), second("Second", 200, 100);
  EXPECT_EQ(first.title(), "First");
  EXPECT_FALSE(first.visible());
  EXPECT_TRUE(first.closeButtonEnabled());
  EXPECT_EQ(first.contentView().frame().width, 400);
  EXPECT_EQ(first.contentView().frame().height, 300);

  // The window starts hidden, and making it key shows it as well.
  first.makeKey();
  EXPECT_TRUE(first.visible());
  EXPECT_TRUE(first.isKey());
  second.makeKey();  // one key window at a time
  EXPECT_FALSE(first.isKey());
  EXPECT_TRUE(second.isKey());
  second.hide();  // a hidden window is not key
  EXPECT_FALSE(second.visible());
  EXPECT_FALSE(second.isKey());
  // Ordering to the front shows the window again but does not give back the key state it lost when
  // hidden.
  second.orderFront();
  EXPECT_TRUE(second.visible());
  EXPECT_FALSE(second.isKey());

  first.setCloseButtonEnabled(false);
  EXPECT_FALSE(first.closeButtonEnabled());
  first.setTitle("Renamed");
  EXPECT_EQ(first.title(), "Renamed");
}

TEST(Windows, FullScreenOnlyWhileAllowed) {
  win::Window window("Full", 300, 200);
  EXPECT_TRUE(window.fullScreenAllowed());
  window.toggleFullScreen();
  EXPECT_TRUE(window.fullScreen());
  // Refusing it takes the window out; asking again does nothing.
  window.setFullScreenAllowed(false);
  EXPECT_FALSE(window.fullScreen());
  window.toggleFullScreen();
  EXPECT_FALSE(window.fullScreen());
}

TEST(Windows, ViewsMoveBetweenParents) {
  win::View a({0, 0, 100, 100}), b({0, 0, 50, 50}), child({0, 0, 10, 10});
  a.addSubview(&child);
  // Adding a view that already has a parent moves it: the old parent must let go, or both would
  // list the same child.
  b.addSubview(&child);
  EXPECT_TRUE(a.subviews().empty());
  ASSERT_EQ(b.subviews().size(), 1u);
  EXPECT_EQ(child.parent(), &b);
  child.removeFromParent();
  EXPECT_TRUE(b.subviews().empty());
  EXPECT_EQ(child.parent(), nullptr);
}

TEST(Windows, MenuTreeFindsItemsByTitlePath) {
  auto& app = win::Application::shared();
  app.reset();
  std::vector<std::string> ran;
  win::MenuItem help{"Help", "", nullptr, {}};
  win::MenuItem about{"About", "", [&] { ran.push_back("about"); }, {}};
  win::MenuItem quit{"Quit", "q", [&] { ran.push_back("quit"); }, {}};
  win::MenuItem hidden{"Hidden", "", [&] { ran.push_back("hidden"); }, {}};
  // Must come before appMenu is built, because the submenu holds copies of the items and a later
  // change here would not reach them.
  hidden.enabled = false;
  win::MenuItem appMenu{"Installer", "", nullptr, {about, win::MenuItem::separatorItem(), hidden, quit}};
  app.setMainMenu({appMenu, help});

  ASSERT_EQ(app.mainMenu().size(), 2u);
  EXPECT_TRUE(app.mainMenu()[0].submenu[1].separator);
  // A path has to end at an enabled item with an action. Hidden is disabled, while Installer and
  // Help are found but have no action of their own. A title that matches nothing also returns
  // false.
  struct Case {
    std::vector<std::string> path;
    bool performed;
  } cases[] = {{{"Installer", "Quit"}, true}, {{"Installer", "About"}, true},
               {{"Installer", "Hidden"}, false}, {{"Installer"}, false},
               {{"Help"}, false},                {{"Installer", "Missing"}, false},
               {{"Installer", "", "x"}, false}};
  for (const Case& c : cases) EXPECT_EQ(app.performMenuItem(c.path), c.performed);
  // The order follows the table, Quit before About, and the disabled item's action is absent.
  EXPECT_EQ(ran, (std::vector<std::string>{"quit", "about"}));
}

TEST(Windows, TerminationAsksFirstAndStopsTheMainLoop) {
  auto& app = win::Application::shared();
  app.reset();
  int asked = 0, willTerminate = 0;
  // The hook captures this by reference, so changing it later turns the same hook from refusing to
  // agreeing.
  auto reply = win::Application::kTerminateCancel;
  app.setShouldTerminate([&] {
    ++asked;
    return reply;
  });
  app.setWillTerminate([&] { ++willTerminate; });
  EXPECT_FALSE(app.terminate());
  EXPECT_FALSE(app.terminated());
  EXPECT_EQ(willTerminate, 0);

  reply = win::Application::kTerminateNow;
  // Posted as a task because run() blocks this thread. The task ends the application from inside
  // the loop; if that did not stop the loop, the test would hang on the next line.
  lumora::platform::RunLoop::main().post([&] { EXPECT_TRUE(app.terminate()); });
  lumora::platform::RunLoop::main().run();  // returns: terminate stopped it
  EXPECT_TRUE(app.terminated());
  EXPECT_EQ(asked, 2);
  EXPECT_EQ(willTerminate, 1);
  EXPECT_TRUE(app.terminate());  // once terminated, nothing runs again
  EXPECT_EQ(willTerminate, 1);
}

TEST(Windows, ProgressModelFillsByFloorAndHidesAtZero) {
  // The fill is width * value / maximum, rounded down: 128 * 1 / 3 gives 42, and 128 * 1 / 1000
  // gives 0. A value over the maximum is held at the full 128, and a maximum of 0 gives 0 without
  // dividing. Visibility depends on the value being above 0, not on the fill, so a bar can be
  // visible with nothing filled.
  struct Case {
    unsigned long long maximum, value;
    double width;
    bool visible;
    double filled;
  } cases[] = {{100, 0, 128, false, 0},  {100, 50, 128, true, 64},  {100, 100, 128, true, 128},
               {3, 1, 128, true, 42},    {100, 150, 128, true, 128}, {0, 5, 128, true, 0},
               {1000, 1, 128, true, 0}};
  for (const Case& c : cases) {
    win::ProgressModel model(c.maximum, c.width);
    model.setValue(c.value);
    EXPECT_EQ(model.visible(), c.visible) << c.value << "/" << c.maximum;
    EXPECT_EQ(model.filledWidth(), c.filled) << c.value << "/" << c.maximum;
  }
}

namespace {

// Records what the application hands over; finishing the launch ends it.
struct RecordingDelegate : win::Application::Delegate {
  std::vector<std::string> events;
  bool openFile(const std::string& path) override {
    events.push_back("open " + path);
    return true;
  }
  void didFinishLaunching() override {
    events.push_back("finished");
    // Terminating here is what lets run() return to the test, and it puts willTerminate right
    // after the finished event.
    win::Application::shared().terminate();
  }
  void willTerminate() override { events.push_back("terminate"); }
};

}  // namespace

TEST(Windows, FilesToOpenReachTheDelegateBeforeLaunchingFinishes) {
  auto& app = win::Application::shared();
  app.reset();
  app.setActivationPolicy(win::Application::ActivationPolicy::kProhibited);
  EXPECT_EQ(app.activationPolicy(), win::Application::ActivationPolicy::kProhibited);
  RecordingDelegate delegate;
  app.setDelegate(&delegate);
  std::string program = "/Applications/agent", first = "/p/a b.qzx", second = "/p/c.qzx";
  // Built like a real argument vector: writable strings, the program's path first and a null
  // pointer at the end. The first entry is not opened as a file, and the path with a space arrives
  // whole. The strings must outlive run(), since the array just points into them.
  char* argv[] = {program.data(), first.data(), second.data(), nullptr};
  EXPECT_EQ(app.run(3, argv), 0);
  EXPECT_EQ(delegate.events, (std::vector<std::string>{"open /p/a b.qzx", "open /p/c.qzx",
                                                       "finished", "terminate"}));
  // Drops the pointer to the local delegate before that object goes out of scope, and restores the
  // regular policy for later tests.
  app.reset();
  EXPECT_EQ(app.delegate(), nullptr);
  EXPECT_EQ(app.activationPolicy(), win::Application::ActivationPolicy::kRegular);
}

// A headless program (an elevated copy, a silent run) never makes a web
// view: the window layer must not bring WebKit's load into its start.
TEST(Windows, AHeadlessStartDoesNotLoadWebKit) {
  win::Application::shared();
  // Stops the test here on another backend, where the check below would say nothing about a
  // headless start.
  ASSERT_EQ(win::backend(), win::Backend::kHeadless);
  // RTLD_NOLOAD makes dlopen look without loading: it returns a handle if the library is already
  // in the process and null otherwise. The answer covers the whole process, including libraries
  // pulled in as dependencies at start.
  EXPECT_EQ(dlopen(LUMORA_WEBKIT_LIBRARY, RTLD_NOW | RTLD_NOLOAD), nullptr)
      << LUMORA_WEBKIT_LIBRARY << " is loaded";
}
