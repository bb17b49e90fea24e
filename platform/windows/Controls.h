#pragma once
// The controls of the window layer: labels, a determinate progress bar,
// buttons, a check box, text entries, a link label, an image view, and the
// modal alert. Each is a view (placed with addSubview) that keeps its state
// for tests to read; on the GTK backend it also drives its GTK widget.
// Main thread only, as the rest of the window layer.

#include <functional>
#include <string>
#include <vector>

#include "platform/windows/Windows.h"

namespace lumora::platform::windows {

struct Font {
  std::string family = "Sans";
  double size = 13;  // points
  bool bold = false;
  bool operator==(const Font& other) const {
    return family == other.family && size == other.size && bold == other.bold;
  }
};

class Label : public View {
 public:
  // A wrapping label breaks long texts into lines within the frame's width;
  // what does not fit scrolls, and never makes the window grow.
  explicit Label(Rect frame, const std::string& text = "", bool wraps = false);
  const std::string& text() const { return text_; }
  void setText(const std::string& text);
  const Font& font() const { return font_; }
  void setFont(const Font& font);
  bool wraps() const { return wraps_; }
  // The height the text takes wrapped at `width` in the label's font; 0
  // without a native label.
  double heightForWidth(double width) const;
  // The GtkLabel (inside the view's scrolled window when it wraps), else null.
  void* labelWidget() const { return label_; }

 private:
  std::string text_;
  Font font_;
  bool wraps_;
  void* label_ = nullptr;
};

class ProgressBar : public View {
 public:
  explicit ProgressBar(Rect frame);
  double value() const { return value_; }
  // Any value is kept; the drawn part is fraction().
  void setValue(double value);
  double maximum() const { return maximum_; }
  void setMaximum(double maximum);
  // value / maximum within 0 to 1 (0 for no maximum or a value that is not a number).
  double fraction() const;

 private:
  void redraw();
  double value_ = 0;
  double maximum_ = 100;
};

class Button : public View {
 public:
  Button(Rect frame, const std::string& title = "");
  const std::string& title() const { return title_; }
  // Shown as given: no character marks a keyboard accelerator.
  void setTitle(const std::string& title);
  bool enabled() const { return enabled_; }
  void setEnabled(bool enabled);
  void setAction(std::function<void()> action) { action_ = std::move(action); }
  // The user presses the button: runs the action when it is shown and
  // enabled. True when it ran.
  bool performClick();

 private:
  std::string title_;
  bool enabled_ = true;
  std::function<void()> action_;
};

class CheckBox : public View {
 public:
  CheckBox(Rect frame, const std::string& title = "");
  const std::string& title() const { return title_; }
  void setTitle(const std::string& title);
  bool checked() const { return checked_; }
  // Sets the state without running the action.
  void setChecked(bool checked);
  void setAction(std::function<void()> action) { action_ = std::move(action); }
  // The user clicks it: toggles, then runs the action (shown and enabled only).
  bool performClick();
  void toggledByUser(bool checked);

 private:
  std::string title_;
  bool checked_ = false;
  bool quiet_ = false;  // inside setChecked
  std::function<void()> action_;
};

class TextField : public View {
 public:
  // A secure field masks what is typed (a password entry).
  TextField(Rect frame, bool secure = false);
  bool secure() const { return secure_; }
  const std::string& text() const { return text_; }
  // Also what the user typing does.
  void setText(const std::string& text);
  void typedByUser(const std::string& text) { text_ = text; }

 private:
  bool secure_;
  std::string text_;
};

// A text that opens an address when clicked: the click goes to the open
// handler (never the toolkit's own handling).
class LinkLabel : public View {
 public:
  explicit LinkLabel(Rect frame);
  const std::string& text() const { return text_; }
  const std::string& target() const { return target_; }
  void setLink(const std::string& text, const std::string& target);
  const Font& font() const { return font_; }
  void setFont(const Font& font);
  bool selectable() const { return selectable_; }
  void setSelectable(bool selectable);
  void setOpenHandler(std::function<void(const std::string&)> handler) { open_ = std::move(handler); }
  // The user clicks the link: the handler gets the target when the link is
  // shown and has one. True when it did.
  bool activate();

 private:
  void render();
  std::string text_;
  std::string target_;
  Font font_;
  bool selectable_ = false;
  std::function<void(const std::string&)> open_;
};

class ImageView : public View {
 public:
  explicit ImageView(Rect frame);
  const std::string& imagePath() const { return path_; }
  // Shows the image file scaled to the frame; false, and unchanged, when it
  // cannot be read.
  bool setImageFile(const std::string& path);

 private:
  std::string path_;
};

// The file of image `name` of `type` in a resources folder: name.type, or
// for the icon type "icns" the PNG that stands for it (name.png). Empty when
// neither exists.
std::string imageResourcePath(const std::string& resourcesFolder, const std::string& name,
                              const std::string& type);

// A modal alert with up to three buttons; the first is the default.
struct Alert {
  enum Return { kFirstButtonReturn = 1000, kSecondButtonReturn = 1001, kThirdButtonReturn = 1002 };

  std::string messageText;
  std::string informativeText;  // shown as it is
  std::vector<std::string> buttons;
  std::string iconPath;  // empty: the toolkit's default
  Window* parent = nullptr;

  // Blocks until answered; the Return of the pressed button.
  int runModal() const;
};

namespace alerts::headless {

// Answers for the next alerts, in order; without one the default button answers.
void queueAnswer(int response);
struct ShownAlert {
  Alert alert;
  int response = 0;
};
// Every alert run, on either backend.
std::vector<ShownAlert> shown();
void reset();

}  // namespace alerts::headless
}  // namespace lumora::platform::windows
