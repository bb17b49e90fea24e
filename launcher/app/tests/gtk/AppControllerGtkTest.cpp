// The progress window on the GTK backend, under an X server of the test's
// own: each screen, the sheet and both alerts are checked through GTK, its
// buttons pressed through GTK, and each screen saved as a PNG under the
// build tree's test artefacts.

#include <gtk/gtk.h>
#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <thread>

#include "launcher/app/tests/ControllerHarness.h"
#include "platform/root/MachineFiles.h"
#include "platform/windows/Windows.h"
#include "testing/Sandbox.h"
#include "testing/WaitUntil.h"
#include "testing/XServer.h"

namespace win = lumora::platform::windows;
using lumora::platform::RunLoop;

namespace {

// The native widgets behind the controller's views, so that the tests can read and press them
// through GTK and not through the wrappers under test.
GtkWidget* gtk(const win::View& view) { return GTK_WIDGET(view.nativeWidget()); }
GtkWidget* gtk(const win::Window& window) { return GTK_WIDGET(window.nativeWindow()); }
// The visible flag belongs to the widget alone. Being mapped also needs its parents and its window
// to be up, so a control in a hidden window does not count as shown.
bool shown(const win::View& view) { return gtk_widget_get_visible(gtk(view)) && gtk_widget_get_mapped(gtk(view)); }
std::string labelText(const win::Label& label) { return gtk_label_get_text(GTK_LABEL(label.labelWidget())); }
std::string buttonTitle(const win::View& view) { return gtk_button_get_label(GTK_BUTTON(gtk(view))); }

// Runs the main loop on the calling thread until the condition holds, for at most 30 seconds, and
// gives false when the time runs out. GTK delivers maps, resizes and timers only while this loop
// turns.
bool pumpUntil(const std::function<bool()>& done) {
  return RunLoop::main().runUntil(done, std::chrono::seconds(30));
}

// Whether the X window carries the keep-above state.
bool keptAbove(const win::Window& window) {
  GdkWindow* native = gtk_widget_get_window(gtk(window));
  // A window that is not realized yet has no GdkWindow and so no state to read.
  if (!native) return false;
  GdkAtom type;
  gint format = 0, length = 0;
  guchar* data = nullptr;
  G_GNUC_BEGIN_IGNORE_DEPRECATIONS
  const bool got = gdk_property_get(native, gdk_atom_intern_static_string("_NET_WM_STATE"),
                                    gdk_atom_intern_static_string("ATOM"), 0, 1024, FALSE, &type, &format, &length,
                                    &data);
  G_GNUC_END_IGNORE_DEPRECATIONS
  bool above = false;
  // Without the property there is no data, and the answer stays false.
  if (got && data) {
    const GdkAtom wanted = gdk_atom_intern_static_string("_NET_WM_STATE_ABOVE");
    const auto* atoms = reinterpret_cast<const GdkAtom*>(data);
    // GDK gives the length in bytes and hands the X atoms back as GdkAtom values. With 8-byte
    // atoms, two states come as 16 bytes and make two turns.
    for (size_t i = 0; i < length / sizeof(GdkAtom); ++i)
      if (atoms[i] == wanted) above = true;
  }
  g_free(data);
  return above;
}

// Draws the window into a PNG under the build tree; checks its size and
// that it is not one flat colour.
void screenshot(GtkWidget* window, const std::string& name, int width, int height) {
  // The size is awaited first because a resize takes effect only after a few turns of the loop. A
  // failed ASSERT here leaves only this helper, and the calling test goes on with its next line.
  ASSERT_TRUE(pumpUntil([&] {
    return gtk_widget_get_allocated_width(window) == width && gtk_widget_get_allocated_height(window) == height;
  })) << name << " is " << gtk_widget_get_allocated_width(window) << "x" << gtk_widget_get_allocated_height(window);
  RunLoop::main().runOnce(std::chrono::milliseconds(0));
  // Controls changed since the last frame are laid out before drawing.
  gtk_container_check_resize(GTK_CONTAINER(window));
  cairo_surface_t* image = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height);
  cairo_t* cr = cairo_create(image);
  gtk_widget_draw(window, cr);
  cairo_destroy(cr);
  // Pending drawing has to reach the pixels before they are written out.
  cairo_surface_flush(image);
  const std::string path = std::string(LUMORA_TEST_ARTEFACTS) + "/launcher-window-" + name + ".png";
  ASSERT_EQ(cairo_surface_write_to_png(image, path.c_str()), CAIRO_STATUS_SUCCESS);
  cairo_surface_destroy(image);

  // The file is read back, so the checks apply to the picture that was kept and not to the surface
  // it came from.
  cairo_surface_t* saved = cairo_image_surface_create_from_png(path.c_str());
  ASSERT_EQ(cairo_surface_status(saved), CAIRO_STATUS_SUCCESS);
  EXPECT_EQ(cairo_image_surface_get_width(saved), width) << name;
  EXPECT_EQ(cairo_image_surface_get_height(saved), height) << name;
  // Every second pixel of every second row is sampled: a 439 x 123 window gives 220 x 62 = 13640
  // samples. At least nine different values are needed to pass.
  std::set<uint32_t> colours;
  // Rows may be padded, so a row is found by the stride and not by width times four.
  const int stride = cairo_image_surface_get_stride(saved);
  const unsigned char* bytes = cairo_image_surface_get_data(saved);
  for (int row = 0; row < height; row += 2)
    for (int column = 0; column < width; column += 2)
      colours.insert(*reinterpret_cast<const uint32_t*>(bytes + row * stride + column * 4));
  cairo_surface_destroy(saved);
  EXPECT_GT(colours.size(), 8u) << name << " looks blank";
}

// Answers the next shown message dialog from a GLib timer while it runs its
// own loop: records its texts and buttons, shoots it, presses a button.
struct AlertAnswerer {
  AlertAnswerer(int response, std::string shotName) : press(response), name(std::move(shotName)) {}
  int press;  // the response of the button to press
  std::string name;
  std::string text, secondary;
  std::vector<std::string> buttons;
  bool hasImage = false;
  // Non-zero while the GLib source is installed, so the destructor knows whether there is one to
  // remove.
  guint timer = 0;

  // Must be called before the dialog is asked for, since that call does not return until an answer
  // is given. GLib keeps the bare pointer to this object, so the object must stay where it is
  // while the timer is set.
  void start() {
    timer = g_timeout_add(50, [](gpointer data) -> gboolean {
      auto* self = static_cast<AlertAnswerer*>(data);
      GList* toplevels = gtk_window_list_toplevels();
      GtkDialog* dialog = nullptr;
      // Only a mapped message dialog counts, so the progress window and the proxy sheet are passed
      // over.
      for (GList* item = toplevels; item; item = item->next)
        if (GTK_IS_MESSAGE_DIALOG(item->data) && gtk_widget_get_mapped(GTK_WIDGET(item->data)))
          dialog = GTK_DIALOG(item->data);
      g_list_free(toplevels);
      // No dialog yet: look again at the next 50 ms tick.
      if (!dialog) return G_SOURCE_CONTINUE;
      gchar *text = nullptr, *secondary = nullptr;
      // g_object_get() returns copies of the strings, which are freed below once they are stored.
      g_object_get(dialog, "text", &text, "secondary-text", &secondary, nullptr);
      self->text = text ? text : "";
      self->secondary = secondary ? secondary : "";
      g_free(text);
      g_free(secondary);
      // The buttons answer to consecutive responses from 1000 in the order of their titles, so
      // "Yes" is 1000 and "No" is 1001. A response without a button gives null and is skipped.
      for (int response = 1000; response < 1003; ++response)
        if (GtkWidget* button = gtk_dialog_get_widget_for_response(dialog, response))
          self->buttons.push_back(gtk_button_get_label(GTK_BUTTON(button)));
      G_GNUC_BEGIN_IGNORE_DEPRECATIONS
      GtkWidget* image = gtk_message_dialog_get_image(GTK_MESSAGE_DIALOG(dialog));
      G_GNUC_END_IGNORE_DEPRECATIONS
      self->hasImage = image && GTK_IS_IMAGE(image) && gtk_image_get_pixbuf(GTK_IMAGE(image));
      GtkWidget* window = GTK_WIDGET(dialog);
      cairo_surface_t* shot = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, gtk_widget_get_allocated_width(window),
                                                         gtk_widget_get_allocated_height(window));
      cairo_t* cr = cairo_create(shot);
      gtk_widget_draw(window, cr);
      cairo_destroy(cr);
      cairo_surface_write_to_png(shot, (std::string(LUMORA_TEST_ARTEFACTS) + "/launcher-" + self->name + ".png").c_str());
      cairo_surface_destroy(shot);
      // Comes after the texts and the picture have been taken, because the answer ends the dialog.
      gtk_button_clicked(GTK_BUTTON(gtk_dialog_get_widget_for_response(dialog, self->press)));
      // Returning G_SOURCE_REMOVE destroys the source, so its id is cleared to keep the destructor
      // from removing it a second time.
      self->timer = 0;
      return G_SOURCE_REMOVE;
    }, this);
  }
  ~AlertAnswerer() {
    // A dialog that did not appear leaves the timer set, and its next tick would use an object
    // that no longer exists.
    if (timer) g_source_remove(timer);
  }
};

// The harness is declared last and so is destroyed first: the window goes while the X server and
// the sandbox are still there.
class ProgressWindowGtk : public ::testing::Test {
 protected:
  void SetUp() override {
    // A skip in SetUp() also keeps the test body from running, so c() is not reached without a
    // harness.
    if (!xserver.running()) GTEST_SKIP() << "no X server for the GTK tests: " << xserver.error();
    RunLoop::main().runOnce(std::chrono::milliseconds(0));
    if (!win::useGtk()) GTEST_SKIP() << "GTK cannot open display " << xserver.display();
    harness = std::make_unique<ControllerHarness>();
  }
  AppController& c() { return harness->c(); }

  lumora::testing::Sandbox box;
  lumora::testing::XServer xserver;
  std::unique_ptr<ControllerHarness> harness;
};

}  // namespace

TEST_F(ProgressWindowGtk, EveryScreenIsDrawnWithItsWidgets) {
  GtkWidget* window = gtk(*c().window);
  // The window is up only after the loop has handled its map event, and the checks on shown
  // controls depend on that.
  ASSERT_TRUE(pumpUntil([&] { return gtk_widget_get_mapped(window); }));
  EXPECT_STREQ(gtk_window_get_title(GTK_WINDOW(window)), "Lumora Installer");
  EXPECT_TRUE(keptAbove(*c().window));
  EXPECT_TRUE(gtk_window_get_deletable(GTK_WINDOW(window)));
  EXPECT_FALSE(gtk_window_get_resizable(GTK_WINDOW(window)));
  EXPECT_EQ(labelText(*c().pctLabel), "Initializing Installer");
  EXPECT_EQ(labelText(*c().progressValue), "0% complete");
  // The bar starts with a sliver of 0.02 although its label reads 0%.
  EXPECT_DOUBLE_EQ(gtk_progress_bar_get_fraction(GTK_PROGRESS_BAR(gtk(*c().progressBar))), 0.02);
  EXPECT_TRUE(shown(*c().quitButton));
  EXPECT_EQ(buttonTitle(*c().quitButton), "Cancel");
  EXPECT_FALSE(shown(*c().retryButton));
  EXPECT_FALSE(shown(*c().zsaHyperlink));
  EXPECT_FALSE(shown(*c().errorMessageLabel));
  EXPECT_NE(gtk_image_get_pixbuf(GTK_IMAGE(gtk(*c().alertIcon))), nullptr);
  screenshot(window, "start", 439, 123);

  // From a workflow thread, as the mediator calls it.
  std::atomic<bool> done{false};
  std::thread worker([&] {
    c().enableProgressScreenWithTitle("Downloading Lumora desktop", true);
    c().updateProgressPercent(37.8f);
    done = true;
  });
  // The loop has to turn while the worker runs, because the widgets are updated on this thread;
  // joining first could leave both waiting. The label cuts 37.8 down to 37%, while the bar keeps
  // the fraction 0.378.
  ASSERT_TRUE(pumpUntil([&] { return done && labelText(*c().progressValue) == "37% complete"; }));
  worker.join();
  EXPECT_EQ(labelText(*c().pctLabel), "Downloading Lumora desktop");
  EXPECT_NEAR(gtk_progress_bar_get_fraction(GTK_PROGRESS_BAR(gtk(*c().progressBar))), 0.378, 1e-6);
  c().enableQuitButton(true);
  EXPECT_TRUE(shown(*c().quitButton));
  EXPECT_TRUE(gtk_widget_get_sensitive(gtk(*c().quitButton)));
  EXPECT_EQ(buttonTitle(*c().quitButton), "Cancel");
  screenshot(window, "progress", 439, 123);
  gtk_button_clicked(GTK_BUTTON(gtk(*c().quitButton)));
  EXPECT_EQ(harness->session.getUIAction(), 1);

  harness->session.errorCode = 207;
  // A message longer than its frame grows the window around its centre
  // until all of it shows, as an alert would.
  c().enableWarningErrorScreen(
      "The download server does not respond. Another installer may be running, which must be closed "
      "before installing this product: please close other installers, then try again.",
      true);
  // The width of an alert is fixed at 550, but its height follows the message, so it is read from
  // the window.
  screenshot(window, "warning", 550, static_cast<int>(c().window->contentRect().height));
  EXPECT_EQ(labelText(*c().pctLabel), "We've encountered the following issues");
  EXPECT_EQ(labelText(*c().errorMessageLabel).rfind("The download server does not respond. ", 0), 0u);
  EXPECT_TRUE(shown(*c().errorMessageLabel));
  EXPECT_TRUE(shown(*c().infoIcon));
  const win::Rect message = c().errorMessageLabel->frame();
  // The height the text needs at the label's width must fit in the label's frame, or the last
  // lines would be cut off.
  EXPECT_LE(c().errorMessageLabel->heightForWidth(message.width), message.height);
  const win::Rect grown = c().window->frame();
  // 160 is the height of an alert with a short message, as the fatal screen below has.
  EXPECT_GT(grown.height, 160);
  // The alert's icon marks the issue; no literal sign stands before its
  // heading, which lines up with the message below it.
  EXPECT_EQ(labelText(*c().infoIcon), "");
  EXPECT_EQ(c().pctLabel->frame().x, c().errorMessageLabel->frame().x);
  EXPECT_FALSE(shown(*c().progressBar));
  EXPECT_FALSE(shown(*c().progressValue));
  EXPECT_TRUE(shown(*c().retryButton));
  EXPECT_TRUE(gtk_window_get_deletable(GTK_WINDOW(window)));
  // The focus decides which button the Return key presses: retry on this screen, the quit button
  // on the fatal one.
  EXPECT_EQ(gtk_window_get_focus(GTK_WINDOW(window)), gtk(*c().retryButton));
  gtk_button_clicked(GTK_BUTTON(gtk(*c().retryButton)));
  EXPECT_EQ(harness->session.getUIAction(), 4);
  EXPECT_EQ(labelText(*c().pctLabel), "Please connect to internet, then try again.");
  EXPECT_FALSE(gtk_widget_get_sensitive(gtk(*c().quitButton)));
  // The close button goes to the delegate and the window stays.
  harness->session.setUIAction(0);
  // Builds the event that a press of the window's close button leads to, and hands it to GTK's
  // normal dispatch.
  GdkEvent* close = gdk_event_new(GDK_DELETE);
  // The event owns a reference to its window, which gdk_event_free() drops, so one is taken for it
  // here.
  close->any.window = GDK_WINDOW(g_object_ref(gtk_widget_get_window(window)));
  gtk_main_do_event(close);
  gdk_event_free(close);
  EXPECT_EQ(harness->session.getUIAction(), 1);
  // GTK destroys a window on a delete event unless a handler claims it, so the window still being
  // there shows that the event was claimed.
  EXPECT_TRUE(gtk_widget_get_visible(window));

  c().enableFatalErrorScreen("The installation failed.", true);
  // The short message brings the window back from its grown height to 160.
  screenshot(window, "fatal", 550, 160);
  EXPECT_TRUE(shown(*c().zsaHyperlink));
  EXPECT_TRUE(gtk_label_get_selectable(GTK_LABEL(gtk(*c().zsaHyperlink))));
  // The label's source text carries the address, while gtk_label_get_text() below gives only the
  // words a person sees.
  EXPECT_NE(std::string(gtk_label_get_label(GTK_LABEL(gtk(*c().zsaHyperlink)))).find(ControllerHarness::kSupportAddress),
            std::string::npos);
  EXPECT_STREQ(gtk_label_get_text(GTK_LABEL(gtk(*c().zsaHyperlink))), "Customer support website");
  EXPECT_EQ(gtk_window_get_focus(GTK_WINDOW(window)), gtk(*c().quitButton));
  // A click on the link goes to the system's opener, not GTK's own handling.
  box.installProgram("/usr/bin/open", OPEN_STANDIN);
  gboolean handled = FALSE;
  // Emits the signal a click on the link would. A handler that returns TRUE keeps GTK from opening
  // the address itself.
  g_signal_emit_by_name(gtk(*c().zsaHyperlink), "activate-link", ControllerHarness::kSupportAddress, &handled);
  EXPECT_TRUE(handled);
  std::string opened;
  // The opener is a separate program, so its file may appear late, or be there before anything is
  // written to it.
  EXPECT_TRUE(pumpUntil([&] {
    if (box.exists(lumora::platform::files::kOpenedURLsFile)) opened = box.readFile(lumora::platform::files::kOpenedURLsFile);
    return !opened.empty();
  }));
  EXPECT_EQ(opened, std::string(ControllerHarness::kSupportAddress) + "\n");

  c().enableFatalErrorScreenWithTitle("Lumora desktop could not be installed.", "Installation failed", false);
  screenshot(window, "complete-fatal", 550, 160);
  EXPECT_EQ(buttonTitle(*c().quitButton), "Close");
  EXPECT_EQ(labelText(*c().pctLabel), "Installation failed");
  EXPECT_FALSE(shown(*c().zsaHyperlink));
}

TEST_F(ProgressWindowGtk, TheProxySheetIsAModalDialogOfTheWindow) {
  GtkWidget* window = gtk(*c().window);
  ASSERT_TRUE(pumpUntil([&] { return gtk_widget_get_mapped(window); }));
  // Returns while the sheet is still up, unlike the confirmations, so the test can fill in the
  // fields itself. Empty arguments bring up the default texts checked below.
  c().ShowProxyDialogWithTitle("", "", "");
  GtkWidget* sheet = gtk(*c().authDialogSheet);
  ASSERT_TRUE(pumpUntil([&] { return gtk_widget_get_mapped(sheet); }));
  // Being transient and modal ties the sheet to its window and keeps input from that window while
  // the sheet is up.
  EXPECT_EQ(gtk_window_get_transient_for(GTK_WINDOW(sheet)), GTK_WINDOW(window));
  EXPECT_TRUE(gtk_window_get_modal(GTK_WINDOW(sheet)));
  EXPECT_EQ(labelText(*c().authDialogErrorLabel), "Please provide your proxy server username and password");
  EXPECT_EQ(labelText(*c().authDialogUsernameLabel), "Username");
  EXPECT_EQ(labelText(*c().authDialogPasswordLabel), "Password");
  EXPECT_EQ(buttonTitle(*c().authDialogSubmitButton), "Continue");
  EXPECT_EQ(buttonTitle(*c().authDialogCancelButton), "Cancel");
  GtkEntry* password = GTK_ENTRY(gtk(*c().authDialogPasswordText));
  EXPECT_FALSE(gtk_entry_get_visibility(password));
  gtk_entry_set_text(GTK_ENTRY(gtk(*c().authDialogUsernameText)), "proxy-user");
  gtk_entry_set_text(password, "s3cret");
  // A click toggles the box, so a single one turns it on.
  gtk_button_clicked(GTK_BUTTON(gtk(*c().rememberCredentialsCheckBox)));
  EXPECT_TRUE(harness->session.rememberCredentials);
  screenshot(sheet, "proxy-sheet", 560, 176);
  gtk_button_clicked(GTK_BUTTON(gtk(*c().authDialogSubmitButton)));
  EXPECT_EQ(harness->session.getUIAction(), 2);
  EXPECT_EQ(harness->session.proxyUserName, "proxy-user");
  EXPECT_EQ(harness->session.proxyPassword, "s3cret");
  // The sheet is only hidden, so the same widgets serve the next showing.
  EXPECT_FALSE(gtk_widget_get_visible(sheet));

  c().ShowProxyDialogWithTitle("", "", "");
  // The password typed before is still in its field, although the sheet was asked for with empty
  // arguments.
  EXPECT_STREQ(gtk_entry_get_text(password), "s3cret");
  gtk_button_clicked(GTK_BUTTON(gtk(*c().authDialogCancelButton)));
  EXPECT_EQ(harness->session.getUIAction(), 3);
  EXPECT_FALSE(gtk_widget_get_visible(sheet));
}

TEST_F(ProgressWindowGtk, TheConfirmationsAreMessageDialogs) {
  ASSERT_TRUE(pumpUntil([&] { return gtk_widget_get_mapped(gtk(*c().window)); }));
  {
    // 1000 presses the first button, "Yes", which the session records as action 5.
    AlertAnswerer yes{1000, "quit-confirmation"};
    yes.start();
    // Blocks in the dialog's own loop until the timer presses the button, so everything the
    // answerer recorded is complete on the next line.
    c().showConfirmatinoDialogForQuit();
    EXPECT_EQ(yes.text, "Lumora Installer");
    EXPECT_EQ(yes.secondary, "Are you sure you want to cancel?");
    EXPECT_EQ(yes.buttons, (std::vector<std::string>{"Yes", "No"}));
    EXPECT_TRUE(yes.hasImage);
    EXPECT_EQ(harness->session.getUIAction(), 5);
  }
  {
    // 1001 presses the second button, "Later". Its answer is found in the session's state and not
    // in the UI action.
    AlertAnswerer later{1001, "update-confirmation"};
    later.start();
    c().showUpdateDialog();
    EXPECT_EQ(later.text, "Lumora Installer");
    EXPECT_EQ(later.secondary, "A new version of Lumora desktop is available.Update now?");
    EXPECT_EQ(later.buttons, (std::vector<std::string>{"Update", "Later"}));
    EXPECT_EQ(harness->session.state.load(), 16);
  }
}

namespace {

// Where a widget's window lies on the X screen, as a person sees it.
struct OnScreen {
  int x = 0, y = 0, width = 0, height = 0;
  // Dividing by 2.0 keeps the half pixel of an odd size: a width of 439 at x = 0 has its centre at
  // 219.5.
  double centreX() const { return x + width / 2.0; }
  double centreY() const { return y + height / 2.0; }
  // Rectangles that only touch do not overlap: one from 0 to 10 and one from 10 to 20 give false,
  // because 10 < 10 fails.
  bool overlaps(const OnScreen& o) const {
    return x < o.x + o.width && o.x < x + width && y < o.y + o.height && o.y < y + height;
  }
};
// Lets a failed check print a place as width x height + x + y, such as 439x123+100+50.
std::ostream& operator<<(std::ostream& out, const OnScreen& r) {
  return out << r.width << "x" << r.height << "+" << r.x << "+" << r.y;
}

OnScreen onScreen(GtkWidget* widget) {
  OnScreen r;
  GtkWidget* top = gtk_widget_get_toplevel(widget);
  GdkWindow* native = gtk_widget_get_window(top);
  // A widget that is not on the screen gives the all-zero rectangle, so a size of 0 means "not
  // shown" to the callers.
  if (!native || !gtk_widget_get_mapped(widget)) return r;
  // The window's origin is in screen coordinates and a widget's offset is relative to its window.
  // With the window at 100,50 and a label at 20,30 inside it, the label stands at 120,80.
  gdk_window_get_origin(native, &r.x, &r.y);
  int dx = 0, dy = 0;
  if (widget != top) gtk_widget_translate_coordinates(widget, top, 0, 0, &dx, &dy);
  r.x += dx;
  r.y += dy;
  r.width = gtk_widget_get_allocated_width(widget);
  r.height = gtk_widget_get_allocated_height(widget);
  return r;
}

// The pointers are borrowed from GTK and hold only until a dialog is destroyed, so the list is
// fetched afresh on each tick.
std::vector<GtkDialog*> mappedQuestions() {
  std::vector<GtkDialog*> found;
  GList* toplevels = gtk_window_list_toplevels();
  for (GList* item = toplevels; item; item = item->next)
    if (GTK_IS_MESSAGE_DIALOG(item->data) && gtk_widget_get_mapped(GTK_WIDGET(item->data)))
      found.push_back(GTK_DIALOG(item->data));
  // Frees the list alone; the windows in it still belong to GTK.
  g_list_free(toplevels);
  return found;
}

// Watches the message dialogs from a GLib timer while they run their own
// loops: counts how many are up at once and, once one has stood still on the
// screen for a few ticks, lets `look` see it and presses the next answer.
struct QuestionWatcher {
  explicit QuestionWatcher(std::vector<int> answers) : answers(std::move(answers)) {}
  // The responses to press, one for each question, in the order in which the questions come up.
  std::vector<int> answers;
  std::function<void(GtkDialog*)> look;
  // Anything above 1 means that two questions were on the screen together.
  size_t mostAtOnce = 0;
  size_t answered = 0;
  std::atomic<bool> seen{false};  // a question was up (any thread may look)
  OnScreen last;
  // Ticks in a row on which the question had the same place and size as on the tick before.
  int still = 0;
  guint timer = 0;

  void start() {
    timer = g_timeout_add(20, [](gpointer data) -> gboolean {
      auto* self = static_cast<QuestionWatcher*>(data);
      const std::vector<GtkDialog*> up = mappedQuestions();
      // Counted before the early return below, so a question that comes up after the last answer
      // is still noticed.
      self->mostAtOnce = std::max(self->mostAtOnce, up.size());
      if (!up.empty()) self->seen = true;
      if (up.empty() || self->answered >= self->answers.size()) return G_SOURCE_CONTINUE;
      const OnScreen now = onScreen(GTK_WIDGET(up.front()));
      const bool same = now.x == self->last.x && now.y == self->last.y && now.width == self->last.width &&
                        now.height == self->last.height;
      self->last = now;
      self->still = same ? self->still + 1 : 0;
      // The first sight of a question differs from the empty rectangle and sets the count to 0.
      // Three equal ticks must follow, so the press comes on the fourth tick, about 60 ms later.
      // Before that a window manager may still be moving the dialog.
      if (self->still < 3) return G_SOURCE_CONTINUE;
      // Called while the question is still up, so the callback can measure it together with the
      // window beneath.
      if (self->look) self->look(up.front());
      const int response = self->answers[self->answered++];
      // The next question has to stand still on its own account, even if it comes up in exactly
      // the same place.
      self->still = 0;
      self->last = {};
      gtk_button_clicked(GTK_BUTTON(gtk_dialog_get_widget_for_response(up.front(), response)));
      // The timer stays set for further questions until the watcher is destroyed.
      return G_SOURCE_CONTINUE;
    }, this);
  }
  ~QuestionWatcher() {
    if (timer) g_source_remove(timer);
  }
};

// Pumps until the window stands mapped at `width` x `height` and has not
// moved for a few turns; where it stands then.
OnScreen settled(GtkWidget* window, int width, int height) {
  OnScreen last;
  int still = 0;
  // The result is not checked: after 30 seconds the last place seen is returned, and the caller's
  // own checks on size or centre have to catch it.
  pumpUntil([&] {
    // Lets the X events of 20 ms come in between two samples, since samples taken back to back
    // would agree even while the window was moving.
    RunLoop::main().runOnce(std::chrono::milliseconds(20));
    const OnScreen now = onScreen(window);
    // Both samples must have the wanted size, so a window resting at its old size before a resize
    // does not pass. The first sample at the new size gives 0 and three more equal ones end the
    // wait.
    const bool same = now.x == last.x && now.y == last.y && now.width == width && now.height == height &&
                      last.width == width && last.height == height;
    last = now;
    still = same ? still + 1 : 0;
    return still >= 3;
  });
  return last;
}

// Too long for an alert of 160, so the window has to grow for it.
constexpr const char* kLongIssue =
    "The download server does not respond. Another installer may be running, which must be closed "
    "before installing this product: please close other installers, then try again.";

}  // namespace

TEST_F(ProgressWindowGtk, TheWindowKeepsItsCentreFromScreenToScreen) {
  GtkWidget* window = gtk(*c().window);
  const OnScreen progress = settled(window, 439, 123);
  // All the later centres are compared with this one, so the test stops here if the window did not
  // reach its size.
  ASSERT_EQ(progress.width, 439) << progress;

  struct Step {
    const char* name;
    std::function<void()> show;
    bool grows;  // taller than the plain alert: the message needs it
  };
  // The order matters, as the steps share one window: the last one also shows that it shrinks back
  // around the same centre after having grown.
  const Step steps[] = {
      {"an alert", [&] { c().enableWarningErrorScreen("The download failed.", true); }, false},
      {"an alert with a long message", [&] { c().enableFatalErrorScreen(kLongIssue, true); }, true},
      {"progress again", [&] { c().enableProgressScreenWithTitle("Downloading Lumora desktop", true); }, false},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.name);
    step.show();
    // The size the controller has asked for, which the X window reaches only later. It is the only
    // source for the height of the long alert.
    const lumora::platform::windows::Rect content = c().window->contentView().frame();
    EXPECT_EQ(content.height > 160, step.grows) << content.height;
    const OnScreen now = settled(window, static_cast<int>(content.width), static_cast<int>(content.height));
    // Windows stand on whole pixels, so a centre can shift by a half: going from 439 to 550 adds
    // 111, or 55.5 on each side.
    EXPECT_NEAR(now.centreX(), progress.centreX(), 1.0) << now << " against " << progress;
    EXPECT_NEAR(now.centreY(), progress.centreY(), 1.0) << now << " against " << progress;
  }
}

TEST_F(ProgressWindowGtk, AQuestionStandsCentredOnTheWindow) {
  GtkWidget* window = gtk(*c().window);
  const OnScreen progress = settled(window, 439, 123);
  // 1001 presses "No", which the session records as action 6.
  QuestionWatcher watcher({1001});
  OnScreen question, under;
  // Both places are taken while the question is up, because the call below returns only after it
  // has been answered.
  watcher.look = [&](GtkDialog* dialog) {
    question = onScreen(GTK_WIDGET(dialog));
    under = onScreen(window);
  };
  watcher.start();
  c().showConfirmatinoDialogForQuit();
  ASSERT_EQ(watcher.answered, 1u);
  EXPECT_EQ(harness->session.getUIAction(), 6);
  // An unmapped dialog would give the zero rectangle, so the width is checked along with the
  // centres.
  EXPECT_GT(question.width, 0);
  EXPECT_NEAR(question.centreX(), progress.centreX(), 2.0) << question << " over " << progress;
  EXPECT_NEAR(question.centreY(), progress.centreY(), 2.0) << question << " over " << progress;
  // Over a progress screen the question is the only alert: the window stays.
  EXPECT_EQ(under.width, 439);
}

TEST_F(ProgressWindowGtk, TheQuitQuestionTakesTheAlertsPlaceAndGivesItBack) {
  GtkWidget* window = gtk(*c().window);
  settled(window, 439, 123);
  harness->session.errorCode = 207;
  c().enableWarningErrorScreen(kLongIssue, true);
  // The alert's height depends on its message, so the same measured size is used to wait for it
  // now and when it comes back.
  const lumora::platform::windows::Rect content = c().window->contentView().frame();
  const OnScreen alert = settled(window, static_cast<int>(content.width), static_cast<int>(content.height));
  GtkWidget* message = gtk(*c().errorMessageLabel);

  QuestionWatcher watcher({1001});
  OnScreen question, text;
  bool alertUp = true;
  // Notes whether the alert is still mapped and where its text lies. Hiding the alert and leaving
  // its text uncovered would both satisfy the check below.
  watcher.look = [&](GtkDialog* dialog) {
    question = onScreen(GTK_WIDGET(dialog));
    alertUp = gtk_widget_get_mapped(window);
    text = onScreen(message);
  };
  watcher.start();
  c().showConfirmatinoDialogForQuit();
  ASSERT_EQ(watcher.answered, 1u);
  EXPECT_EQ(watcher.mostAtOnce, 1u);
  EXPECT_GT(question.width, 0);
  // One alert at a time: the question is never drawn over the alert's text.
  EXPECT_FALSE(alertUp && question.overlaps(text)) << "question " << question << " over the text " << text;
  // Measured against the alert before the question came, because the alert itself may be hidden by
  // now.
  EXPECT_NEAR(question.centreX(), alert.centreX(), 2.0) << question << " in place of " << alert;
  EXPECT_NEAR(question.centreY(), alert.centreY(), 2.0) << question << " in place of " << alert;

  // "No": the alert comes back as it was, where it was.
  EXPECT_EQ(harness->session.getUIAction(), 6);
  const OnScreen back = settled(window, static_cast<int>(content.width), static_cast<int>(content.height));
  EXPECT_NEAR(back.centreX(), alert.centreX(), 1.0) << back << " against " << alert;
  EXPECT_NEAR(back.centreY(), alert.centreY(), 1.0) << back << " against " << alert;
  EXPECT_TRUE(shown(*c().errorMessageLabel));
  // The full text has to return with the window, not just a window of the right size.
  EXPECT_EQ(labelText(*c().errorMessageLabel), kLongIssue);
  EXPECT_TRUE(shown(*c().retryButton));
}

TEST_F(ProgressWindowGtk, TwoQuestionsInARowAreShownOneAtATime) {
  settled(gtk(*c().window), 439, 123);
  QuestionWatcher watcher({1001, 1001});
  std::vector<std::string> asked;
  // Records each question's text just before it is answered, so the list shows both which
  // questions came and in what order.
  watcher.look = [&](GtkDialog* dialog) {
    gchar* secondary = nullptr;
    g_object_get(dialog, "secondary-text", &secondary, nullptr);
    asked.push_back(secondary ? secondary : "");
    g_free(secondary);
  };
  watcher.start();
  // Both from workflow threads, the second asked while the first is up.
  std::atomic<int> done{0};
  std::thread quit([&] {
    c().showConfirmatinoDialogForQuit();
    ++done;
  });
  std::thread update([&] {
    // Holds the second request back until the first question is up, which fixes the order. The
    // flag is atomic because the watcher sets it on the main thread.
    lumora::testing::waitUntil([&] { return watcher.seen.load(); }, std::chrono::seconds(30),
                               std::chrono::milliseconds(10));
    c().showUpdateDialog();
    ++done;
  });
  // The dialogs and the watcher's timer need this thread's loop, so both workers are joined only
  // after their calls have returned.
  EXPECT_TRUE(pumpUntil([&] { return done == 2; }));
  quit.join();
  update.join();
  // The second request came while the first question was up, so a count of 1 shows that it had to
  // wait its turn.
  EXPECT_EQ(watcher.mostAtOnce, 1u);
  EXPECT_EQ(asked, (std::vector<std::string>{"Are you sure you want to cancel?",
                                             "A new version of Lumora desktop is available.Update now?"}));
}

TEST_F(ProgressWindowGtk, TheProxySheetStandsCentredAndTakesAnAlertsPlace) {
  GtkWidget* window = gtk(*c().window);
  GtkWidget* sheet = gtk(*c().authDialogSheet);
  // overAlert picks the rule for the window beneath: an alert may be hidden or left uncovered, but
  // a progress screen has to stay mapped.
  struct Case {
    const char* name;
    std::function<void()> screen;
    bool overAlert;
  };
  const Case cases[] = {
      {"over the progress screen", [&] { c().enableProgressScreenWithTitle("Downloading Lumora desktop", true); },
       false},
      {"over an alert", [&] { c().enableWarningErrorScreen(kLongIssue, true); }, true},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    k.screen();
    const lumora::platform::windows::Rect content = c().window->contentView().frame();
    // Taken before the sheet opens, as the place that the sheet is centred on and that the window
    // has to return to.
    const OnScreen under = settled(window, static_cast<int>(content.width), static_cast<int>(content.height));
    c().ShowProxyDialogWithTitle("", "", "");
    // The sheet keeps its size of 560 x 176 whatever lies beneath it.
    const OnScreen up = settled(sheet, 560, 176);
    EXPECT_NEAR(up.centreX(), under.centreX(), 2.0) << up << " over " << under;
    EXPECT_NEAR(up.centreY(), under.centreY(), 2.0) << up << " over " << under;
    if (k.overAlert) {
      const bool alertUp = gtk_widget_get_mapped(window);
      // The label is measured only if the window is still mapped; a hidden alert satisfies the
      // check by itself.
      EXPECT_FALSE(alertUp && up.overlaps(onScreen(gtk(*c().errorMessageLabel))))
          << "the sheet is drawn over the alert's text";
    } else {
      EXPECT_TRUE(gtk_widget_get_mapped(window));
    }
    gtk_button_clicked(GTK_BUTTON(gtk(*c().authDialogCancelButton)));
    EXPECT_EQ(harness->session.getUIAction(), 3);
    // Cleared so that the 3 expected in the next case can only come from its own press of Cancel.
    harness->session.setUIAction(0);
    // Closing the sheet has to leave the window at its former size and centre, whether it had been
    // hidden or not.
    const OnScreen back = settled(window, static_cast<int>(content.width), static_cast<int>(content.height));
    EXPECT_NEAR(back.centreX(), under.centreX(), 1.0) << back << " against " << under;
    EXPECT_NEAR(back.centreY(), under.centreY(), 1.0) << back << " against " << under;
    EXPECT_FALSE(gtk_widget_get_visible(sheet));
  }
}
