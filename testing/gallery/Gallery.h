#pragma once
// A gallery of a program's screens from a real run under a test's own X
// server. The program's pages run GalleryUser.js (through the web view's
// test script seam); it reports every screen that settles (its text and the
// labels of its buttons) to a loopback collector of the test. The test's
// `decide` says, per screen, under which name to keep it (its window's
// picture and its text go into the gallery folder) and which button the
// person presses. The index.html of the folder shows every kept screen.

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace lumora::standins::sim {
class ServicesSimulator;
}

namespace lumora::testing {

struct GalleryScreen {
  std::string text;                  // the page's text as a person reads it
  std::vector<std::string> buttons;  // the labels of the buttons shown
  std::string defaultButton;         // the label of the default one, if any
  bool has(const std::string& part) const { return text.find(part) != std::string::npos; }
  bool offers(const std::string& label) const;
};

class Gallery {
 public:
  struct Step {
    std::string keepAs;  // empty: not kept
    std::string press;   // a button's label; empty: nothing pressed
  };
  using Decide = std::function<Step(const GalleryScreen&)>;

  // `program` prefixes the kept files; `window` is the name of the window
  // to picture (the whole screen when none by that name is shown).
  Gallery(std::string display, std::string program, std::string window, Decide decide);
  ~Gallery();
  Gallery(const Gallery&) = delete;
  Gallery& operator=(const Gallery&) = delete;

  // False (with the reason in error()) when the collector cannot listen.
  bool start();
  const std::string& error() const { return error_; }
  // Writes the page script into `folder`; its path, for LUMORA_WEBVIEW_TEST_SCRIPT.
  std::string writeScript(const std::string& folder) const;

  struct Kept {
    std::string name;
    GalleryScreen screen;
    bool pictured = false;
  };
  // Keeps a screen whose text the test read itself (a native window's, not a
  // page's): its picture once painted, cropped to the gallery's window or to
  // `area` (screen pixels from the top left) when one is given.
  struct Area {
    int x = 0, y = 0, width = 0, height = 0;
  };
  Kept keep(const std::string& name, const GalleryScreen& screen, const Area* area = nullptr);

  std::vector<Kept> kept() const;
  std::vector<GalleryScreen> seen() const;

  // The colour (0xRRGGBB) at a point of the kept picture `name`; -1 when
  // there is none.
  long colourAt(const std::string& name, int x, int y) const;

  // The folder every gallery writes into, and its index over all kept screens.
  static std::string folder();
  static void writeIndex();

 private:
  bool answer(const std::string& body, std::string& reply);
  // The picture and text of a screen kept as `name`; whether it was pictured.
  bool picture(const std::string& name, const GalleryScreen& screen, const Area* area);

  std::string display_, program_, window_;
  Decide decide_;
  std::unique_ptr<lumora::standins::sim::ServicesSimulator> collector_;
  mutable std::mutex mutex_;
  std::vector<Kept> kept_;
  std::vector<GalleryScreen> seen_;
  std::string error_;
};

}  // namespace lumora::testing
