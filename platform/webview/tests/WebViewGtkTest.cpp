// The GTK backend of the window layer and the web view, under an X server
// of the test's own.

#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <cstdlib>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "platform/dialogs/Dialogs.h"
#include "platform/runloop/RunLoop.h"
#include "platform/webview/WebView.h"
#include "platform/windows/Windows.h"
#include "testing/TempDir.h"
#include "testing/XServer.h"

namespace lp = lumora::platform;
namespace win = lumora::platform::windows;
namespace webview = lumora::platform::webview;

namespace {

// Fixture that gives each test its own X server and temporary folder. A machine without a usable
// display skips the tests instead of failing them. SetUp only asks whether the server runs,
// because the member is already constructed by then.
class GtkBackendTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!xserver.running()) GTEST_SKIP() << "no X server for the GTK tests: " << xserver.error();
    lp::RunLoop::main().runOnce(std::chrono::milliseconds(0));
    if (!win::useGtk()) GTEST_SKIP() << "GTK cannot open display " << xserver.display();
  }
  // The time limit turns a page that never loads into a failed assertion instead of a test that
  // hangs.
  bool pumpUntil(const std::function<bool()>& done) {
    return lp::RunLoop::main().runUntil(done, std::chrono::seconds(30));
  }

  lumora::testing::XServer xserver;
  lumora::testing::TempDir dir;
};

}  // namespace

// The file named on the command line must reach the delegate before didFinishLaunching, and the
// program name in argv[0] must not be reported as a file.
TEST_F(GtkBackendTest, FilesToOpenReachTheDelegateAndOtherPoliciesSkipTheTaskbar) {
  struct Recording : win::Application::Delegate {
    std::vector<std::string> events;
    bool openFile(const std::string& path) override {
      events.push_back("open " + path);
      return true;
    }
    void didFinishLaunching() override {
      events.push_back("finished");
      // Called from inside run(), this is what lets run() come back with 0 below.
      win::Application::shared().terminate();
    }
  } delegate;
  auto& app = win::Application::shared();
  // The policy is set before the window is built, since the checks below look at the hints of a
  // freshly made window.
  app.setActivationPolicy(win::Application::ActivationPolicy::kProhibited);
  app.setDelegate(&delegate);
  {
    // The inner block destroys this window before run() starts.
    win::Window window("Hidden", 100, 100);
    EXPECT_TRUE(gtk_window_get_skip_taskbar_hint(GTK_WINDOW(window.nativeWindow())));
    EXPECT_FALSE(gtk_application_window_get_show_menubar(
        GTK_APPLICATION_WINDOW(window.nativeWindow())));
  }
  // argv needs writable characters, so both texts live in local strings that outlast run(). The
  // array ends in a null pointer as main's does, and the count of 2 leaves that out.
  std::string program = "/x/agent", file = dir.file("a.qzx");
  char* argv[] = {program.data(), file.data(), nullptr};
  EXPECT_EQ(app.run(2, argv), 0);
  EXPECT_EQ(delegate.events, (std::vector<std::string>{"open " + file, "finished"}));
  // The shared application outlives this test while the delegate is a local, so the application is
  // reset before the delegate goes away.
  app.reset();
}

// Checks each change made through the window layer on the GTK object behind it, so a wrapper that
// only updates its own fields would fail.
TEST_F(GtkBackendTest, WindowsAndMenusDriveGtkWidgets) {
  EXPECT_EQ(win::backend(), win::Backend::kGtk);
  win::Window window("Installer", 640, 480);
  auto* native = GTK_WINDOW(window.nativeWindow());
  ASSERT_NE(native, nullptr);
  EXPECT_STREQ(gtk_window_get_title(native), "Installer");
  window.setTitle("Renamed");
  EXPECT_STREQ(gtk_window_get_title(native), "Renamed");
  window.makeKey();
  EXPECT_TRUE(gtk_widget_get_visible(GTK_WIDGET(native)));
  window.setCloseButtonEnabled(false);
  EXPECT_FALSE(gtk_window_get_deletable(native));
  window.hide();
  EXPECT_FALSE(gtk_widget_get_visible(GTK_WIDGET(native)));
  window.show();

  // Views are fixed-position containers placed from the parent's top edge.
  win::View child(win::Rect{10, 20, 200, 100});
  window.contentView().addSubview(&child);
  int x = -1, y = -1;
  GValue value = G_VALUE_INIT;
  // A GValue must be given its type before GTK can write a property into it. The same one then
  // serves for both coordinates.
  g_value_init(&value, G_TYPE_INT);
  gtk_container_child_get_property(GTK_CONTAINER(window.contentView().nativeWidget()),
                                   GTK_WIDGET(child.nativeWidget()), "x", &value);
  x = g_value_get_int(&value);
  gtk_container_child_get_property(GTK_CONTAINER(window.contentView().nativeWidget()),
                                   GTK_WIDGET(child.nativeWidget()), "y", &value);
  y = g_value_get_int(&value);
  EXPECT_EQ(x, 10);
  // View rectangles count y upwards from the bottom edge and GTK counts down from the top. In a
  // content area 480 high, a child at y 20 with height 100 has its top at 480 - 20 - 100 = 360.
  EXPECT_EQ(y, 480 - 20 - 100);
  child.setHidden(true);
  EXPECT_FALSE(gtk_widget_get_visible(GTK_WIDGET(child.nativeWidget())));

  // The menu tree becomes the application's menu bar; its actions run the items.
  int quits = 0;
  win::MenuItem quit;
  quit.title = "Quit";
  quit.keyEquivalent = "q";
  quit.action = [&] { ++quits; };
  win::MenuItem disabled;
  disabled.title = "Help";
  // The item has an action on purpose, so that only its enabled flag can be the cause of the
  // disabled GTK action checked below.
  disabled.action = [] {};
  disabled.enabled = false;
  win::MenuItem file;
  file.title = "File";
  file.submenu = {disabled, win::MenuItem::separatorItem(), quit};
  win::Application::shared().setMainMenu({file});
  GMenuModel* bar = gtk_application_get_menubar(GTK_APPLICATION(g_application_get_default()));
  ASSERT_NE(bar, nullptr);
  ASSERT_EQ(g_menu_model_get_n_items(bar), 1);
  // Following a link returns a new reference, so top and fileMenu are released here. The menu bar
  // itself is borrowed from the application and must not be.
  GMenuModel* top = g_menu_model_get_item_link(bar, 0, G_MENU_LINK_SECTION);
  ASSERT_NE(top, nullptr);
  GMenuModel* fileMenu = g_menu_model_get_item_link(top, 0, G_MENU_LINK_SUBMENU);
  g_object_unref(top);
  ASSERT_NE(fileMenu, nullptr);
  EXPECT_EQ(g_menu_model_get_n_items(fileMenu), 2);  // two sections: the separator splits them
  g_object_unref(fileMenu);
  GActionGroup* actions = G_ACTION_GROUP(g_application_get_default());
  // Actions are numbered in menu order and the separator takes no number, so Help is menu0 and
  // Quit is menu1.
  EXPECT_FALSE(g_action_group_get_action_enabled(actions, "menu0"));
  // Activation runs the item's action before it returns, so the count can be checked without
  // pumping the loop.
  g_action_group_activate_action(actions, "menu1", nullptr);
  EXPECT_EQ(quits, 1);
}

// Answers every shown toplevel dialog of `type` with `answer`, polling from a
// GLib timer while the modal dialog runs its own loop (a panel whose choice
// is not loaded yet stays open and is answered again).
struct DialogAnswerer {
  // Matched with GLib's type check, so dialogs of a derived type are answered too.
  GType type;
  std::function<void(GtkDialog*)> answer;
  // Counts answers given, not dialogs: one that stays open is counted again at every tick. Tests
  // therefore compare it with zero and not with an exact number.
  int answered = 0;
  guint timer = 0;

  // Hands the address of this object to GLib, so it must stay where it is from here until its
  // destructor has removed the timer.
  void start() {
    timer = g_timeout_add(50, [](gpointer data) -> gboolean {
      auto* self = static_cast<DialogAnswerer*>(data);
      GList* toplevels = gtk_window_list_toplevels();
      for (GList* item = toplevels; item; item = item->next)
        if (G_TYPE_CHECK_INSTANCE_TYPE(item->data, self->type) && gtk_widget_get_visible(GTK_WIDGET(item->data))) {
          ++self->answered;
          self->answer(GTK_DIALOG(item->data));
          // One dialog per tick. The list holds no references to its windows and the answer may
          // close some of them, so the walk stops here.
          break;
        }
      g_list_free(toplevels);
      return G_SOURCE_CONTINUE;
    }, this);
  }
  // Without this the timer would go on calling into a destroyed object. An answerer that was never
  // started has timer 0 and nothing to remove.
  ~DialogAnswerer() {
    if (timer) g_source_remove(timer);
  }
};

// Runs a cancelled panel, an accepted panel and an alert through real dialogs. Each has its own
// block, so that one answerer's timer is gone before the next dialog opens.
TEST_F(GtkBackendTest, PanelsAndAlertsAreGtkDialogs) {
  // Clears what earlier dialogs left in the record, because the counts at the end start from an
  // empty one.
  lp::dialogs::headless::reset();
  const std::string chosen = dir.path();
  lp::dialogs::OpenPanel panel;
  panel.title = "Choose a folder";
  panel.prompt = "Choose";
  panel.canChooseFiles = false;
  panel.canChooseDirectories = true;
  // The stale entry shows that a cancelled panel empties the caller's list and does not merely
  // leave it alone.
  std::vector<std::string> paths{"stale"};
  {
    DialogAnswerer cancel{GTK_TYPE_FILE_CHOOSER_DIALOG, [](GtkDialog* d) { gtk_dialog_response(d, GTK_RESPONSE_CANCEL); }};
    cancel.start();
    EXPECT_EQ(lp::dialogs::runModal(panel, paths), lp::dialogs::kCancel);
    EXPECT_GT(cancel.answered, 0);
    EXPECT_TRUE(paths.empty());
  }
  {
    DialogAnswerer accept{GTK_TYPE_FILE_CHOOSER_DIALOG, [&](GtkDialog* d) {
                            EXPECT_STREQ(gtk_window_get_title(GTK_WINDOW(d)), "Choose a folder");
                            // A folder panel without a selection chooses the folder it shows;
                            // moving there takes a while.
                            char* current = gtk_file_chooser_get_current_folder(GTK_FILE_CHOOSER(d));
                            // GTK may have no current folder to give yet, so null is ruled out
                            // before the comparison.
                            const bool there = current && chosen == current;
                            g_free(current);
                            if (!there) {
                              gtk_file_chooser_set_current_folder(GTK_FILE_CHOOSER(d), chosen.c_str());
                              return;
                            }
                            gtk_dialog_response(d, GTK_RESPONSE_ACCEPT);
                          }};
    accept.start();
    EXPECT_EQ(lp::dialogs::runModal(panel, paths), lp::dialogs::kOK);
    EXPECT_EQ(paths, std::vector<std::string>{chosen});
  }
  {
    // g_object_get hands out a copy of the text, which therefore outlives the dialog and is freed
    // by the test.
    char* text = nullptr;
    DialogAnswerer dismiss{GTK_TYPE_MESSAGE_DIALOG, [&](GtkDialog* d) {
                             g_object_get(d, "text", &text, nullptr);
                             gtk_dialog_response(d, GTK_RESPONSE_OK);
                           }};
    dismiss.start();
    lp::dialogs::displayStopAlert("Installation failed", "The disk is full.", "Quit");
    ASSERT_NE(text, nullptr);
    EXPECT_STREQ(text, "Installation failed");
    g_free(text);
  }
  // Dialogs shown by GTK are entered in the same record as headless ones. The cancelled panel is
  // entry 0 and the accepted one entry 1.
  const auto panels = lp::dialogs::headless::shownPanels();
  ASSERT_EQ(panels.size(), 2u);
  EXPECT_EQ(panels[1].response, lp::dialogs::kOK);
  EXPECT_EQ(lp::dialogs::headless::shownAlerts().size(), 1u);
}

// Decodes the view's snapshot and looks for the page's red block and its white background. A blank
// frame has at most one of the two.
TEST_F(GtkBackendTest, TheShownPageIsDrawn) {
  win::Window window("Snapshot", 400, 300);
  window.show();
  std::ofstream(dir.file("page.html"))
      << "<html><body style='margin:0;background:#fff'>"
         "<div style='width:200px;height:150px;background:#c00'></div><p>Drawn</p></body></html>";
  bool loaded = false;
  webview::Events events;
  events.frameLoaded = [&](const std::string&) { loaded = true; };
  auto view = webview::create(window.contentView(), webview::Options{}, events);
  view->load("file://" + dir.file("page.html"));
  ASSERT_TRUE(pumpUntil([&] { return loaded; }));

  // The first frames may still be blank: poll for a drawn one.
  std::string png;
  std::set<uint32_t> colours;
  ASSERT_TRUE(pumpUntil([&] {
    // Kept outside the poll, so the picture written at the end is the one that passed.
    png = view->snapshotPng();
    // Colours must come from one frame; without clearing, two different frames could supply one
    // each.
    colours.clear();
    struct Reader {
      const std::string* data;
      size_t at = 0;
    } reader{&png};
    cairo_surface_t* image = cairo_image_surface_create_from_png_stream(
        [](void* closure, unsigned char* out, unsigned int length) {
          auto* r = static_cast<Reader*>(closure);
          // Running out of data is reported as an error. An empty snapshot thus gives a surface
          // with an error status, which is skipped below, and the poll tries again.
          if (r->at + length > r->data->size()) return CAIRO_STATUS_READ_ERROR;
          std::copy_n(r->data->data() + r->at, length, out);
          r->at += length;
          return CAIRO_STATUS_SUCCESS;
        },
        &reader);
    if (cairo_surface_status(image) == CAIRO_STATUS_SUCCESS) {
      cairo_surface_flush(image);
      const int width = cairo_image_surface_get_width(image), height = cairo_image_surface_get_height(image);
      const int stride = cairo_image_surface_get_stride(image);
      const unsigned char* bytes = cairo_image_surface_get_data(image);
      // Every fourth pixel in both directions is enough: at one pixel per CSS pixel the 200 by 150
      // block is still hit 50 x 38 times. The mask drops the top byte and leaves red, green and
      // blue, so #c00 reads as 0xcc0000.
      for (int row = 0; row < height; row += 4)
        for (int column = 0; column < width; column += 4)
          colours.insert(*reinterpret_cast<const uint32_t*>(bytes + row * stride + column * 4) & 0xffffff);
    }
    cairo_surface_destroy(image);
    return colours.count(0xcc0000) && colours.count(0xffffff);
  })) << colours.size() << " colours";
  // Kept beside the test results for a person to look at.
  std::ofstream(std::string(LUMORA_TEST_ARTEFACTS) + "/webview-snapshot.png", std::ios::binary) << png;
}

// A test build's seam: the script file the environment names runs before
// the page's own script; a page's address is loaded as it is given.
TEST_F(GtkBackendTest, TheTestScriptRunsBeforeThePageAndTheAddressStaysAsGiven) {
  win::Window window("Seam", 400, 300);
  window.show();
  // The title is fixed while the page's own script runs. It says "seen" only if the test script
  // ran earlier, and it would also show any query added to the address.
  std::ofstream(dir.file("page.html"))
      << "<html><body><script>document.title = (window.fromTest || 'none') + location.search;</script></body></html>";
  std::ofstream(dir.file("user.js")) << "window.fromTest = 'seen';";
  // Builds a fresh view per call, with the environment set up before it is created and cleared
  // again before the title is read.
  auto titleAfterLoading = [&](const char* script) {
    if (script)
      setenv("LUMORA_WEBVIEW_TEST_SCRIPT", script, 1);
    else
      unsetenv("LUMORA_WEBVIEW_TEST_SCRIPT");
    // Set on every run though no expected title contains it: if the query were appended, the first
    // title would be "seen?lumoraTest=defaults".
    setenv("LUMORA_WEBVIEW_PAGE_QUERY", "lumoraTest=defaults", 1);
    // Declared before the view, so the view is destroyed first and its callback cannot write to a
    // dead flag.
    bool loaded = false;
    webview::Events events;
    events.frameLoaded = [&](const std::string&) { loaded = true; };
    auto view = webview::create(window.contentView(), webview::Options{}, events);
    view->load("file://" + dir.file("page.html"));
    EXPECT_TRUE(pumpUntil([&] { return loaded; }));
    unsetenv("LUMORA_WEBVIEW_TEST_SCRIPT");
    unsetenv("LUMORA_WEBVIEW_PAGE_QUERY");
    return view->evaluate("document.title", 0);
  };
#ifdef LUMORA_TEST_BUILD
  EXPECT_EQ(titleAfterLoading(dir.file("user.js").c_str()), "seen");
#else
  EXPECT_EQ(titleAfterLoading(dir.file("user.js").c_str()), "none");  // no seam outside test builds
#endif
  EXPECT_EQ(titleAfterLoading(nullptr), "none");
  // A script path that names no file leaves the page as it is without one.
  EXPECT_EQ(titleAfterLoading(dir.file("missing.js").c_str()), "none");
}
