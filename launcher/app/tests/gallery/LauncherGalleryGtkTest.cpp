// The gallery of the launcher's window: whole root runs with its progress
// window under GTK on an X server of the test's own, installing from the
// services simulator, held at a step, failing or on a full disk. Each screen
// is read from the line the window logs for it, kept with its picture, and
// pressed through the X test extension as a person would.

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <functional>
#include <memory>
#include <optional>

#include "launcher/app/tests/InstallWorld.h"
#include "testing/SmallVolume.h"
#include "testing/WaitUntil.h"
#include "testing/XServer.h"
#include "testing/gallery/Gallery.h"
#include "testing/x11/FakeUser.h"

using namespace install_world;
using lumora::testing::Gallery;
using lumora::testing::GalleryScreen;

namespace {

constexpr const char* kTitle = "Lumora Installer";

// A screen as the window's log line gives it: "<kind>: <texts> [<buttons>]",
// the texts parted by " | ".
GalleryScreen screenFrom(const std::string& line) {
  GalleryScreen screen;
  const size_t open = line.rfind(" [");
  std::string texts = line.substr(0, open);
  for (size_t at; (at = texts.find(" | ")) != std::string::npos;) texts.replace(at, 3, "\n");
  screen.text = texts;
  if (open != std::string::npos) {
    std::string buttons = line.substr(open + 2, line.size() - open - 3);
    for (size_t from = 0; from <= buttons.size() && !buttons.empty();) {
      const size_t comma = buttons.find(", ", from);
      screen.buttons.push_back(buttons.substr(from, comma - from));
      if (comma == std::string::npos) break;
      from = comma + 2;
    }
  }
  if (!screen.buttons.empty()) screen.defaultButton = screen.buttons.front();
  return screen;
}

// What no finished screen shows: a placeholder, a lookup key, a message's name.
void expectFinished(const Gallery::Kept& k) {
  SCOPED_TRACE(k.name + ":\n" + k.screen.text);
  EXPECT_TRUE(k.pictured);
  for (const char* leftover : {"{", "}", "$$$", "@#", "undefined", "null", "enable", "Clicked"})
    EXPECT_EQ(k.screen.text.find(leftover), std::string::npos) << leftover;
}

class LauncherGallery : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!xserver.running()) GTEST_SKIP() << "no X server for the window runs: " << xserver.error();
  }
  void TearDown() override {
    unsetenv("LUMORA_ZARVOPKR_SCENARIO");
    child.reset();  // a run a failed test left stops here
    if (xserver.running() && world) Gallery::writeIndex();
  }
  void makeWorld(bool launcherInPackage = false) {
    world = std::make_unique<InstallWorld>(DesktopAppPackages::Options{}, launcherInPackage);
    gallery = std::make_unique<Gallery>(xserver.display(), "launcher", kTitle, nullptr);
  }
  void start() {
    const std::vector<std::string> argv = {world->layBundle(world->bundle()), "--skipBless=true"};
    child = std::make_unique<lumora::testing::ChildProcess>(argv, world->box.root() + "/launcher-output.txt");
  }
  std::string log() const { return world->box.exists(kLog) ? world->box.readFile(kLog) : ""; }
  bool logged(const std::string& text, std::chrono::seconds timeout = std::chrono::seconds(60)) {
    return lumora::testing::waitUntil([&] { return contains(log(), text); }, timeout,
                                      std::chrono::milliseconds(50));
  }
  // The window once it shows at `width` (and, when given, `height`).
  std::optional<WindowGeometry> windowAt(int width, int height = 0) {
    std::optional<WindowGeometry> found;
    lumora::testing::waitUntil(
        [&] {
          found = findWindow(xserver.display(), kTitle);
          return found && found->width == width && (height == 0 || found->height == height);
        },
        std::chrono::seconds(60), std::chrono::milliseconds(50));
    if (found && found->width == width && (height == 0 || found->height == height)) return found;
    return std::nullopt;
  }
  // The last line of the log's kind of `line` ("Screen: " or "Question: "),
  // without the kind.
  std::string lastOfKind(const std::string& line) const {
    const std::string kind = line.substr(0, line.find(": ") + 2);
    const std::string text = log();
    const size_t from = text.rfind(kind);
    if (from == std::string::npos) return "";
    const size_t end = text.find('\n', from);
    return text.substr(from + kind.size(), end == std::string::npos ? std::string::npos : end - from - kind.size());
  }
  // Waits until the window's last screen line begins with `line` ("Screen:
  // Initializing Installer") and keeps that screen as `name`: its picture
  // taken while the line was still the last, so picture and text agree.
  // `accept`, when given, says which of the lines that begin so will do.
  Gallery::Kept keep(const std::string& name, const std::string& line, const WindowGeometry* area = nullptr,
                     const std::function<bool(const std::string&)>& accept = nullptr) {
    const std::string wanted = line.substr(line.find(": ") + 2);
    Gallery::Area region;
    if (area) region = {area->x, area->y, area->width, area->height};
    for (int attempt = 0; attempt < 10; ++attempt) {
      std::string shown;
      if (!lumora::testing::waitUntil(
              [&] {
                shown = lastOfKind(line);
                return shown.rfind(wanted, 0) == 0 && (!accept || accept(shown));
              },
              std::chrono::seconds(60), std::chrono::milliseconds(50))) {
        ADD_FAILURE() << "no " << line << "\n" << log();
        return {};
      }
      // Two pictures alike: the window had finished drawing the screen.
      const std::string picture = Gallery::folder() + "/launcher-" + name + ".png";
      Gallery::Kept kept = gallery->keep(name, screenFrom(shown), area ? &region : nullptr);
      std::string before = lumora::testing::readWholeFile(picture);
      for (int again = 0; again < 10; ++again) {
        kept = gallery->keep(name, screenFrom(shown), area ? &region : nullptr);
        const std::string now = lumora::testing::readWholeFile(picture);
        if (now == before) break;
        before = now;
      }
      if (lastOfKind(line) != shown) continue;  // it changed under the picture
      expectFinished(kept);
      return kept;
    }
    ADD_FAILURE() << "the screen never stood still for its picture: " << line << "\n" << log();
    return {};
  }
  int exitStatus() {
    const int status = child->wait(240000);
    return status != -1 && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  // Presses the window's right-hand button (Cancel, later Close): 96 x 30
  // points, 20 from the right edge and 10 from the bottom. A press that
  // comes before the window takes input is lost: again until it shows.
  bool pressQuit(FakeUser& user, const WindowGeometry& window, const std::string& then) {
    for (int attempt = 0; attempt < 20; ++attempt) {
      user.click(window.x + window.width - 20 - 48, window.y + window.height - 10 - 15);
      if (logged(then, std::chrono::seconds(3))) return true;
    }
    return false;
  }
  void scenario(const std::string& callbacks) {
    const std::string path = world->work.path() + "/pkr-scenario.plist";
    std::ofstream(path) << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
                           "<key>pkr_startWorkflow</key><dict>"
                        << callbacks << "</dict></dict></plist>\n";
    setenv("LUMORA_ZARVOPKR_SCENARIO", path.c_str(), 1);
  }

  lumora::testing::XServer xserver;
  std::unique_ptr<InstallWorld> world;
  std::unique_ptr<Gallery> gallery;
  std::unique_ptr<lumora::testing::ChildProcess> child;
};

}  // namespace

TEST_F(LauncherGallery, FromInitializingThroughTheDownloadToTheHandOff) {
  makeWorld();
  // The list is held back so that "Initializing Installer" stays up to be
  // pictured; the packages take their time so that the download shows.
  InstallWorld::ListHold list = world->holdApplicationList();
  scenario("<key>PackagePauseMilliseconds</key><integer>2500</integer>");
  start();
  ASSERT_TRUE(windowAt(439, 123)) << log();
  ASSERT_TRUE(logged("Running state 7\n")) << log();
  const Gallery::Kept initializing = keep("initializing", "Screen: Initializing Installer");
  EXPECT_TRUE(initializing.screen.has("Initializing Installer"));
  EXPECT_TRUE(initializing.screen.has("% complete"));
  // A way out from the first screen on.
  EXPECT_EQ(initializing.screen.buttons, (std::vector<std::string>{"Cancel"}));
  list.release();

  const Gallery::Kept progress = keep("download", "Screen: Downloading Lumora desktop");
  EXPECT_TRUE(progress.screen.has("% complete")) << progress.screen.text;
  EXPECT_EQ(progress.screen.buttons, (std::vector<std::string>{"Cancel"}));
  EXPECT_TRUE(windowAt(439, 123));
  // Later in the download: past half way, the window still downloading.
  const Gallery::Kept later =
      keep("download-late", "Screen: Downloading Lumora desktop | ", nullptr, [](const std::string& shown) {
        return std::atoi(shown.c_str() + shown.find(" | ") + 3) >= 50;
      });
  EXPECT_TRUE(later.screen.has("% complete")) << later.screen.text;

  // The window stays a few seconds at 99 % once the desktop app is started.
  const Gallery::Kept handOff = keep("hand-off", "Screen: Launching Lumora desktop | 99% complete");
  EXPECT_TRUE(handOff.screen.has("Launching Lumora desktop")) << handOff.screen.text;
  EXPECT_EQ(exitStatus(), 0) << log();
}

TEST_F(LauncherGallery, AServerThatStopsAnsweringAndTheQuitQuestion) {
  makeWorld();
  // The package library reports a recoverable download error and waits for
  // the person's decision.
  scenario(
      "<key>Callbacks</key><array><dict><key>Event</key><integer>7</integer><key>Progress</key><real>10</real>"
      "<key>Status</key><integer>207</integer><key>Recoverable</key><true/></dict></array>");
  start();
  FakeUser user(xserver.display());
  ASSERT_TRUE(user.ready());
  const std::optional<WindowGeometry> alert = windowAt(550);
  ASSERT_TRUE(alert) << log();
  const Gallery::Kept shown = keep("alert-server-not-responding", "Screen: We've encountered the following issues");
  EXPECT_TRUE(shown.screen.has("The server is currently not responding")) << shown.screen.text;
  EXPECT_TRUE(shown.screen.has("(Error code: 207)")) << shown.screen.text;
  EXPECT_EQ(shown.screen.buttons, (std::vector<std::string>{"Retry", "Cancel"}));

  ASSERT_TRUE(pressQuit(user, *alert, "Asking the user to confirm the quit")) << log();
  // The question takes the alert's place: the alert is not drawn under it.
  EXPECT_TRUE(lumora::testing::waitUntil(
      [&] {
        const auto shown = findWindow(xserver.display(), kTitle);
        return !shown || shown->width != 550;
      },
      std::chrono::seconds(30), std::chrono::milliseconds(50)))
      << "the alert stays under the question";
  const Gallery::Kept question = keep("quit-question", "Question: ", &*alert);
  EXPECT_EQ(question.screen.text, "Lumora Installer\nAre you sure you want to cancel?");
  EXPECT_EQ(question.screen.buttons, (std::vector<std::string>{"Yes", "No"}));
  bool answered = false;
  for (int attempt = 0; attempt < 20 && !answered; ++attempt) {
    user.pressReturn();
    answered = logged("The user answered the quit confirmation: yes", std::chrono::seconds(3));
  }
  ASSERT_TRUE(answered) << log();
  EXPECT_EQ(exitStatus(), 215) << log();
}

TEST_F(LauncherGallery, AFullDiskIsNamedAsSuch) {
  std::string why;
  if (!lumora::testing::privateMounts(why)) GTEST_SKIP() << why;
  makeWorld(true);
  lumora::testing::SmallVolume volume(world->box.path("/Applications/Utilities/Zarvo Lumora"), 16 << 10);
  ASSERT_TRUE(volume.ok()) << volume.error();
  start();
  FakeUser user(xserver.display());
  ASSERT_TRUE(user.ready());
  const std::optional<WindowGeometry> alert = windowAt(550);
  ASSERT_TRUE(alert) << log();
  const Gallery::Kept full = keep("alert-disk-full", "Screen: We've encountered the following issues");
  EXPECT_TRUE(full.screen.has("Insufficient hard disk space")) << full.screen.text;
  EXPECT_TRUE(full.screen.has("(Error code: 23)")) << full.screen.text;
  EXPECT_FALSE(full.screen.has("extract")) << full.screen.text;
  ASSERT_FALSE(full.screen.buttons.empty());
  EXPECT_TRUE(pressQuit(user, *alert, "The user pressed")) << log();
  EXPECT_EQ(exitStatus(), 23) << log();
}

TEST_F(LauncherGallery, APackageLibraryOfAnotherMakerIsRefusedWithItsCode) {
  makeWorld();
  world->installLibrary("5.2.0.10", "Other Maker Ltd");
  start();
  FakeUser user(xserver.display());
  ASSERT_TRUE(user.ready());
  const std::optional<WindowGeometry> alert = windowAt(550);
  ASSERT_TRUE(alert) << log();
  const Gallery::Kept refused = keep("alert-refused-library", "Screen: We've encountered the following issues");
  EXPECT_TRUE(refused.screen.has("(Error code: 72)")) << refused.screen.text;
  EXPECT_TRUE(refused.screen.has("Customer support website")) << refused.screen.text;
  EXPECT_TRUE(pressQuit(user, *alert, "The user pressed")) << log();
  EXPECT_EQ(exitStatus(), 72) << log();
}
