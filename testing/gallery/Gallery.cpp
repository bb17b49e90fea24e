/*
 * Photographs a program's screens for a browsable gallery while a scripted user works through
 * them. The script from writeScript() reports a screen's text and buttons to a local collector
 * that start() opens, so start() comes first. answer() asks the caller's decide function, takes a
 * picture if the step names one, and replies with the button to press. keep() records a screen
 * without that exchange, and writeIndex() gathers the pictures into one page. The lists of seen
 * and kept screens are shared between these paths and guarded by a mutex.
 */
#include "testing/gallery/Gallery.h"

#include <cairo.h>
#include <json/json.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <thread>

#include <unistd.h>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "testing/WaitUntil.h"
#include "testing/services-sim/ServicesSimulator.h"
#include "testing/x11/FakeUser.h"

namespace fs = std::filesystem;
namespace sim = lumora::standins::sim;

namespace lumora::testing {

namespace {

// The window's part of a picture of the whole screen.
bool cropTo(const std::string& path, const WindowGeometry& at) {
  // Overwrites the file with its own cut-out. The part is limited to the screen: a window 800 wide
  // at x = 1000 on a screen 1280 wide gives min(800, 280) = 280 columns. A window that starts left
  // of or above the screen, or lies wholly outside it, leaves the file as it was and returns
  // false.
  cairo_surface_t* screen = cairo_image_surface_create_from_png(path.c_str());
  if (cairo_surface_status(screen) != CAIRO_STATUS_SUCCESS) {
    cairo_surface_destroy(screen);
    return false;
  }
  const int width = std::min(at.width, cairo_image_surface_get_width(screen) - at.x);
  const int height = std::min(at.height, cairo_image_surface_get_height(screen) - at.y);
  bool ok = false;
  if (width > 0 && height > 0 && at.x >= 0 && at.y >= 0) {
    cairo_surface_t* window = cairo_image_surface_create(CAIRO_FORMAT_RGB24, width, height);
    cairo_t* cr = cairo_create(window);
    cairo_set_source_surface(cr, screen, -at.x, -at.y);
    cairo_paint(cr);
    cairo_destroy(cr);
    ok = cairo_surface_write_to_png(window, path.c_str()) == CAIRO_STATUS_SUCCESS;
    cairo_surface_destroy(window);
  }
  cairo_surface_destroy(screen);
  return ok;
}

// Whether the picture below the window's menu bar shows more than one
// colour: a web view that has not painted yet is one plain field.
bool painted(const std::string& path) {
  cairo_surface_t* image = cairo_image_surface_create_from_png(path.c_str());
  bool drawn = false;
  if (cairo_surface_status(image) == CAIRO_STATUS_SUCCESS) {
    cairo_surface_flush(image);
    const unsigned char* data = cairo_image_surface_get_data(image);
    const int stride = cairo_image_surface_get_stride(image);
    const int width = cairo_image_surface_get_width(image), height = cairo_image_surface_get_height(image);
    const auto pixel = [&](int x, int y) { return *reinterpret_cast<const uint32_t*>(data + y * stride + 4 * x); };
    // Every third pixel of every third row from row 40 on is compared with the first one of that
    // row. A picture of 40 rows or fewer has nothing to compare and counts as not painted.
    const uint32_t first = height > 40 ? pixel(0, 40) : 0;
    for (int y = 40; y < height && !drawn; y += 3)
      for (int x = 0; x < width && !drawn; x += 3) drawn = pixel(x, y) != first;
  }
  cairo_surface_destroy(image);
  return drawn;
}

std::string escaped(const std::string& text) {
  // One pass over the input, so the ampersand of an entity just written is not escaped again.
  // Single quotes stay as they are, so an attribute filled with the result needs double quotes.
  std::string out;
  for (char c : text) {
    switch (c) {
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '&': out += "&amp;"; break;
      case '"': out += "&quot;"; break;
      default: out += c;
    }
  }
  return out;
}

}  // namespace

bool GalleryScreen::offers(const std::string& label) const {
  return std::find(buttons.begin(), buttons.end(), label) != buttons.end();
}

Gallery::Gallery(std::string display, std::string program, std::string window, Decide decide)
    : display_(std::move(display)), program_(std::move(program)), window_(std::move(window)),
      decide_(std::move(decide)) {}

Gallery::~Gallery() {
  // The route's handler holds a pointer to this object, so the collector stops before the members
  // it uses go. It is null when start() was never called.
  if (collector_) collector_->stop();
}

std::string Gallery::folder() { return std::string(LUMORA_TEST_ARTEFACTS) + "/gallery"; }

bool Gallery::start() {
  collector_ = std::make_unique<sim::ServicesSimulator>(sim::ServicesSimulator::Options{});
  collector_->addRoute("POST", "/screen", [this](const sim::RecordedRequest& request, sim::Response& r) {
    std::string reply;
    answer(request.body, reply);
    // The pages are local files: their origin is opaque.
    r.headers = {{"Content-Type", "application/json"}, {"Access-Control-Allow-Origin", "*"}};
    r.body = reply;
    return true;
  });
  if (!collector_->start()) {
    error_ = collector_->lastError();
    return false;
  }
  fs::create_directories(folder());
  return true;
}

std::string Gallery::writeScript(const std::string& folder) const {
  std::ifstream in(LUMORA_GALLERY_SCRIPT_SOURCE);
  std::stringstream source;
  source << in.rdbuf();
  // A file that could not be opened leaves the stream failed, which shows here after the read.
  if (!in) throw std::runtime_error("cannot read " + std::string(LUMORA_GALLERY_SCRIPT_SOURCE));
  fs::create_directories(folder);
  const std::string path = folder + "/gallery-user.js";
  std::ofstream(path) << source.str() << "\nlumoraGalleryUser(\"" << collector_->baseURL() << "/screen\");\n";
  return path;
}

bool Gallery::answer(const std::string& body, std::string& reply) {
  Json::Value report;
  Json::CharReaderBuilder reader;
  std::string errors;
  std::istringstream in(body);
  GalleryScreen screen;
  // A body that is no JSON object leaves the screen empty, and the decide function is still asked
  // about it.
  if (Json::parseFromStream(reader, in, &report, &errors) && report.isObject()) {
    screen.text = report["text"].asString();
    for (const Json::Value& label : report["buttons"]) screen.buttons.push_back(label.asString());
    screen.defaultButton = report["default"].asString();
  }
  const Step step = decide_ ? decide_(screen) : Step{};
  Kept kept{step.keepAs, screen, false};
  // The picture comes before the reply that names the button to press, so the reported screen is
  // still up, and before the lock, as it can take up to 30 seconds.
  if (!step.keepAs.empty()) kept.pictured = picture(step.keepAs, screen, nullptr);
  {
    std::lock_guard<std::mutex> hold(mutex_);
    seen_.push_back(screen);
    if (!step.keepAs.empty()) kept_.push_back(kept);
  }
  Json::Value out(Json::objectValue);
  out["press"] = step.press;
  reply = Json::writeString(Json::StreamWriterBuilder(), out);
  return true;
}

bool Gallery::picture(const std::string& name, const GalleryScreen& screen, const Area* area) {
  const std::string base = folder() + "/" + program_ + "-" + name;
  bool pictured = false;
  // The screen is reported once drawn; the window may still be mapping or
  // painting.
  (void)lumora::testing::waitUntil(
      [&] {
        // Every try takes a fresh picture of the whole screen, as the crop overwrote the last one.
        // With neither an area nor a window found, it stays uncropped.
        pictured = saveScreen(display_, base + ".png");
        if (pictured) {
          if (area)
            cropTo(base + ".png", WindowGeometry{area->x, area->y, area->width, area->height});
          else if (auto at = findWindow(display_, window_))
            cropTo(base + ".png", *at);
        }
        return pictured && painted(base + ".png");
      },
      std::chrono::seconds(30), std::chrono::milliseconds(100));
  // Written even when no picture came about. The result tells whether the last try saved one, not
  // whether it was painted.
  std::ofstream(base + ".txt") << screen.text;
  return pictured;
}

Gallery::Kept Gallery::keep(const std::string& name, const GalleryScreen& screen, const Area* area) {
  fs::create_directories(folder());
  Kept kept{name, screen, picture(name, screen, area)};
  std::lock_guard<std::mutex> hold(mutex_);
  seen_.push_back(screen);
  kept_.push_back(kept);
  return kept;
}

std::vector<Gallery::Kept> Gallery::kept() const {
  std::lock_guard<std::mutex> hold(mutex_);
  return kept_;
}

long Gallery::colourAt(const std::string& name, int x, int y) const {
  const std::string path = folder() + "/" + program_ + "-" + name + ".png";
  cairo_surface_t* image = cairo_image_surface_create_from_png(path.c_str());
  long colour = -1;
  if (cairo_surface_status(image) == CAIRO_STATUS_SUCCESS && x >= 0 && y >= 0 &&
      x < cairo_image_surface_get_width(image) && y < cairo_image_surface_get_height(image)) {
    cairo_surface_flush(image);
    const unsigned char* row = cairo_image_surface_get_data(image) + y * cairo_image_surface_get_stride(image);
    // The top byte is masked off, leaving red, green and blue: 0xff336699 gives 0x336699. An
    // unreadable picture or a point outside it gives -1, which no colour equals.
    colour = static_cast<long>(*reinterpret_cast<const uint32_t*>(row + 4 * x) & 0xffffff);
  }
  cairo_surface_destroy(image);
  return colour;
}

std::vector<GalleryScreen> Gallery::seen() const {
  std::lock_guard<std::mutex> hold(mutex_);
  return seen_;
}

void Gallery::writeIndex() {
  std::vector<fs::path> pictures;
  for (const auto& entry : fs::directory_iterator(folder()))
    if (entry.path().extension() == ".png") pictures.push_back(entry.path());
  // Directory order is unspecified; sorting puts one program's pictures together, as their names
  // start with it.
  std::sort(pictures.begin(), pictures.end());
  // Galleries of several tests end at once: each writes its own copy and
  // renames it into place, so the index is always one whole file.
  const std::string index = folder() + "/index.html";
  const std::string draft = index + "." + std::to_string(::getpid());
  std::ofstream out(draft);
  out << "<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\"><title>Screens</title><style>"
         "body{font:14px sans-serif;margin:24px;background:#eee}"
         "figure{display:inline-block;vertical-align:top;margin:0 16px 24px 0;background:#fff;padding:8px}"
         "img{max-width:520px;border:1px solid #ccc;display:block}"
         "figcaption{margin-top:6px;max-width:520px;white-space:pre-wrap;color:#333}"
         "</style></head><body><h1>Screens</h1>\n";
  for (const fs::path& picture : pictures) {
    // The caption's file shares the picture's name; when it cannot be opened, the caption is
    // empty.
    std::ifstream text(fs::path(picture).replace_extension(".txt"));
    std::stringstream caption;
    caption << text.rdbuf();
    const std::string name = picture.filename().string();
    out << "<figure><a href=\"" << escaped(name) << "\"><img src=\"" << escaped(name) << "\" alt=\""
        << escaped(name) << "\"></a><figcaption><b>" << escaped(picture.stem().string()) << "</b>\n"
        << escaped(caption.str()) << "</figcaption></figure>\n";
  }
  out << "</body></html>\n";
  // Closed first, so that the buffered end of the page is in the file before the rename puts it in
  // place.
  out.close();
  fs::rename(draft, index);
}

}  // namespace lumora::testing
