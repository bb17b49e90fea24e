/*
 * Shows the window layer's controls as GTK widgets when that backend is active and otherwise keeps
 * them as plain state, so the same program runs without a display. Constructors hand View a new
 * widget or null; setters mostly keep the value in a field and pass it on if there is a widget.
 * Input travels the other way, from GTK signals through guarded callbacks into methods such as
 * performClick, which code can also call directly. Alerts follow the same split, a modal dialog or
 * a queued answer, and both ways end in one record under a mutex.
 */
#include "platform/windows/Controls.h"

#include <gtk/gtk.h>
#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <deque>
#include <mutex>
#include <utility>

#include "platform/dialogs/Dialogs.h"
#include "platform/guard/Guarded.h"

namespace lumora::platform::windows {
namespace {

bool gtkActive() { return backend() == Backend::kGtk; }

GtkWidget* widget(void* native) { return static_cast<GtkWidget*>(native); }

// The factory is not even called without GTK, so a headless control makes no GTK call. The null it
// gets instead is what the methods below test for.
template <typename Make>
void* nativeIfGtk(Make make) {
  return gtkActive() ? static_cast<void*>(make()) : nullptr;
}

// Follows symbolic links, so a link to a regular file counts and a folder does not.
bool isFile(const std::string& path) {
  struct stat info {};
  return !path.empty() && ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

// The caller owns the returned list and must release it. Pango counts sizes in 1/1024 of a point,
// so size 13 is passed as 13312.
PangoAttrList* fontAttributes(const Font& font) {
  PangoFontDescription* description = pango_font_description_new();
  pango_font_description_set_family(description, font.family.c_str());
  pango_font_description_set_size(description, static_cast<gint>(font.size * PANGO_SCALE));
  pango_font_description_set_weight(description, font.bold ? PANGO_WEIGHT_BOLD : PANGO_WEIGHT_NORMAL);
  PangoAttrList* list = pango_attr_list_new();
  pango_attr_list_insert(list, pango_attr_font_desc_new(description));
  // The attribute holds its own copy of the description, so this one can go.
  pango_font_description_free(description);
  return list;
}

// GTK reads "_" in dialog button labels as a mnemonic mark; ours are plain.
std::string plainMnemonic(const std::string& text) {
  std::string out;
  for (char c : text) {
    out += c;
    // "Save_As" becomes "Save__As", which GTK draws with a single underscore.
    if (c == '_') out += '_';
  }
  return out;
}

// Guards both the queued answers and the list of shown alerts.
std::mutex alertMutex;
std::deque<int> queuedAnswers;
std::vector<alerts::headless::ShownAlert> shownAlerts;

}  // namespace

namespace {

// Returns the bare label for a single line, or a scroller with the label inside it for wrapping
// text. The Label constructor relies on this nesting to find the label again.
GtkWidget* makeLabel(bool wraps) {
  GtkWidget* label = gtk_label_new("");
  gtk_label_set_xalign(GTK_LABEL(label), 0);
  gtk_label_set_yalign(GTK_LABEL(label), wraps ? 0 : 0.5);
  if (!wraps) return label;
  gtk_label_set_line_wrap(GTK_LABEL(label), TRUE);
  gtk_label_set_line_wrap_mode(GTK_LABEL(label), PANGO_WRAP_WORD_CHAR);
  // The window's size never follows the text's: the label scrolls in its frame.
  GtkWidget* scroller = gtk_scrolled_window_new(nullptr, nullptr);
  // Without horizontal scrolling the text is held to the frame's width and wraps there; a vertical
  // bar appears only when the lines do not fit.
  gtk_scrolled_window_set_policy(GTK_SCROLLED_WINDOW(scroller), GTK_POLICY_NEVER, GTK_POLICY_AUTOMATIC);
  gtk_scrolled_window_set_shadow_type(GTK_SCROLLED_WINDOW(scroller), GTK_SHADOW_NONE);
  gtk_container_add(GTK_CONTAINER(scroller), label);
  gtk_widget_show(label);
  // A label cannot scroll by itself, so GTK has put a viewport between it and the scroller, with a
  // frame of its own to switch off.
  if (GtkWidget* viewport = gtk_bin_get_child(GTK_BIN(scroller))) {
    gtk_viewport_set_shadow_type(GTK_VIEWPORT(viewport), GTK_SHADOW_NONE);
    gtk_widget_show(viewport);
  }
  return scroller;
}

}  // namespace

// The native widget may be the scroller, so label_ is looked up separately: either the widget
// itself or the child of the scroller's viewport. When it stays null, the setters only keep their
// values.
Label::Label(Rect frame, const std::string& text, bool wraps)
    : View(frame, nativeIfGtk([wraps] { return makeLabel(wraps); })), wraps_(wraps) {
  if (GtkWidget* native = widget(nativeWidget())) {
    if (GTK_IS_LABEL(native)) {
      label_ = native;
    } else {
      GtkWidget* viewport = gtk_bin_get_child(GTK_BIN(native));
      label_ = viewport && GTK_IS_BIN(viewport) ? gtk_bin_get_child(GTK_BIN(viewport)) : nullptr;
    }
  }
  setText(text);
  setFont(font_);
}

void Label::setText(const std::string& text) {
  text_ = text;
  if (label_) gtk_label_set_text(GTK_LABEL(label_), text.c_str());
}

// Measures the text in a layout of its own with the label's font and wrapping, so the label on
// screen is not touched. Without a label, or for a width of zero or less, the height is 0.
double Label::heightForWidth(double width) const {
  if (!label_ || width <= 0) return 0;
  PangoLayout* layout = gtk_widget_create_pango_layout(GTK_WIDGET(label_), text_.c_str());
  // These attributes still belong to the label and are not released here.
  if (PangoAttrList* attributes = gtk_label_get_attributes(GTK_LABEL(label_)))
    pango_layout_set_attributes(layout, attributes);
  pango_layout_set_width(layout, static_cast<int>(width * PANGO_SCALE));
  pango_layout_set_wrap(layout, PANGO_WRAP_WORD_CHAR);
  int w = 0, h = 0;
  pango_layout_get_pixel_size(layout, &w, &h);
  g_object_unref(layout);
  return h;
}

void Label::setFont(const Font& font) {
  font_ = font;
  if (!label_) return;
  PangoAttrList* list = fontAttributes(font);
  gtk_label_set_attributes(GTK_LABEL(label_), list);
  // The label has taken its own reference, so only ours is dropped.
  pango_attr_list_unref(list);
}

ProgressBar::ProgressBar(Rect frame) : View(frame, nativeIfGtk([] { return gtk_progress_bar_new(); })) {
  redraw();
}

void ProgressBar::setValue(double value) {
  value_ = value;
  redraw();
}

void ProgressBar::setMaximum(double maximum) {
  maximum_ = maximum;
  redraw();
}

// Gives 0 when the maximum is zero, negative or not a number, and when the value is not a number,
// which clamp would let through. With a maximum of 120, a value of 30 gives 0.25 and 150 gives 1.
double ProgressBar::fraction() const {
  if (!(maximum_ > 0) || std::isnan(value_)) return 0;
  return std::clamp(value_ / maximum_, 0.0, 1.0);
}

// Computes the fraction anew from both fields, so value and maximum may be set in either order.
void ProgressBar::redraw() {
  if (nativeWidget()) gtk_progress_bar_set_fraction(GTK_PROGRESS_BAR(nativeWidget()), fraction());
}

// GTK keeps this object's address for the click signal, so the button must not move while its
// widget lives.
Button::Button(Rect frame, const std::string& title)
    : View(frame, nativeIfGtk([] { return gtk_button_new_with_label(""); })) {
  if (nativeWidget())
    g_signal_connect(nativeWidget(), "clicked",
                     G_CALLBACK(+[](GtkButton*, gpointer self) {
                       // GTK is C code and cannot pass a C++ exception on, so the guard stands
                       // between it and the action.
                       lumora::runGuarded("button click", [self] { static_cast<Button*>(self)->performClick(); });
                     }),
                     this);
  setTitle(title);
}

void Button::setTitle(const std::string& title) {
  title_ = title;
  if (nativeWidget()) gtk_button_set_label(GTK_BUTTON(nativeWidget()), title.c_str());
}

void Button::setEnabled(bool enabled) {
  enabled_ = enabled;
  if (nativeWidget()) gtk_widget_set_sensitive(widget(nativeWidget()), enabled);
}

// Serves real clicks and clicks made by code, and returns whether the action ran. It checks the
// state itself because without GTK there is no insensitive widget to hold a click back.
bool Button::performClick() {
  if (!enabled_ || hidden() || !action_) return false;
  action_();
  return true;
}

CheckBox::CheckBox(Rect frame, const std::string& title)
    : View(frame, nativeIfGtk([] { return gtk_check_button_new_with_label(""); })) {
  if (nativeWidget())
    g_signal_connect(nativeWidget(), "toggled", G_CALLBACK(+[](GtkToggleButton* button, gpointer self) {
                       // GTK sends "toggled" for changes made by code as well as by the user;
                       // quiet_ is what tells them apart.
                       lumora::runGuarded("check box toggle", [&] {
                         static_cast<CheckBox*>(self)->toggledByUser(gtk_toggle_button_get_active(button));
                       });
                     }),
                     this);
  setTitle(title);
}

void CheckBox::setTitle(const std::string& title) {
  title_ = title;
  if (nativeWidget()) gtk_button_set_label(GTK_BUTTON(nativeWidget()), title.c_str());
}

// Changes the box without running its action. The signal fires inside
// gtk_toggle_button_set_active, so quiet_ has to be set around exactly that call.
void CheckBox::setChecked(bool checked) {
  checked_ = checked;
  quiet_ = true;
  if (nativeWidget()) gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(nativeWidget()), checked);
  quiet_ = false;
}

// Reached from the GTK signal and, without a widget, straight from performClick. The new state is
// stored before the action runs, so the action can read it.
void CheckBox::toggledByUser(bool checked) {
  if (quiet_) return;
  checked_ = checked;
  if (action_) action_();
}

// Returns true for any box that is not hidden, even when it has no action to run, unlike Button.
bool CheckBox::performClick() {
  if (hidden()) return false;
  if (nativeWidget()) {
    // The toggle signal runs toggledByUser.
    gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(nativeWidget()), !checked_);
  } else {
    toggledByUser(!checked_);
  }
  return true;
}

TextField::TextField(Rect frame, bool secure)
    : View(frame, nativeIfGtk([] { return gtk_entry_new(); })), secure_(secure) {
  if (!nativeWidget()) return;
  // Hides the typed characters; the input purpose set next only tells input methods that this is a
  // password.
  gtk_entry_set_visibility(GTK_ENTRY(nativeWidget()), !secure);
  if (secure) gtk_entry_set_input_purpose(GTK_ENTRY(nativeWidget()), GTK_INPUT_PURPOSE_PASSWORD);
  g_signal_connect(nativeWidget(), "changed", G_CALLBACK(+[](GtkEditable* entry, gpointer self) {
                     lumora::runGuarded("text field change", [&] {
                       // GTK also sends "changed" when setText alters the entry, so this is not
                       // reached by typing alone.
                       static_cast<TextField*>(self)->typedByUser(gtk_entry_get_text(GTK_ENTRY(entry)));
                     });
                   }),
                   this);
}

void TextField::setText(const std::string& text) {
  text_ = text;
  if (nativeWidget()) gtk_entry_set_text(GTK_ENTRY(nativeWidget()), text.c_str());
}

LinkLabel::LinkLabel(Rect frame) : View(frame, nativeIfGtk([] { return gtk_label_new(""); })) {
  if (!nativeWidget()) return;
  gtk_label_set_xalign(GTK_LABEL(nativeWidget()), 0);
  // Our handler opens the link; returning TRUE keeps GTK's own away.
  g_signal_connect(nativeWidget(), "activate-link", G_CALLBACK(+[](GtkLabel*, gchar*, gpointer self) -> gboolean {
                     // The address GTK passes is ignored, since activate uses the stored target.
                     lumora::runGuarded("link activation", [self] { static_cast<LinkLabel*>(self)->activate(); });
                     return TRUE;
                   }),
                   this);
}

void LinkLabel::setLink(const std::string& text, const std::string& target) {
  text_ = text;
  target_ = target;
  render();
}

void LinkLabel::setFont(const Font& font) {
  font_ = font;
  render();
}

void LinkLabel::setSelectable(bool selectable) {
  selectable_ = selectable;
  if (nativeWidget()) gtk_label_set_selectable(GTK_LABEL(nativeWidget()), selectable);
}

// Rebuilds the whole label from text, target and font, so it runs after a change to any of them.
// Both texts are escaped: "a&b" becomes "a&amp;b" and cannot break the markup.
void LinkLabel::render() {
  if (!nativeWidget()) return;
  gchar* markup = g_markup_printf_escaped(
      "<a href=\"%s\"><span foreground=\"blue\" underline=\"single\">%s</span></a>", target_.c_str(),
      text_.c_str());
  gtk_label_set_markup(GTK_LABEL(nativeWidget()), markup);
  g_free(markup);
  PangoAttrList* list = fontAttributes(font_);
  gtk_label_set_attributes(GTK_LABEL(nativeWidget()), list);
  pango_attr_list_unref(list);
}

// Returns false, opening nothing, when the label is hidden, has no target or was given no opener.
bool LinkLabel::activate() {
  if (hidden() || target_.empty() || !open_) return false;
  open_(target_);
  return true;
}

ImageView::ImageView(Rect frame) : View(frame, nativeIfGtk([] { return gtk_image_new(); })) {}

// The stored path changes only on success, so a failed call leaves the earlier image and path in
// place. Without a widget a regular file is enough and its content is not decoded.
bool ImageView::setImageFile(const std::string& path) {
  if (!isFile(path)) return false;
  if (nativeWidget()) {
    GError* error = nullptr;
    // Scales to fit the frame and keeps the proportions: an image of 200 by 100 in a frame of 50
    // by 50 becomes 50 by 25.
    GdkPixbuf* image = gdk_pixbuf_new_from_file_at_scale(path.c_str(), static_cast<int>(frame().width),
                                                         static_cast<int>(frame().height), TRUE, &error);
    if (!image) {
      g_clear_error(&error);
      return false;
    }
    gtk_image_set_from_pixbuf(GTK_IMAGE(nativeWidget()), image);
    g_object_unref(image);
  }
  path_ = path;
  return true;
}

// Returns the path of an existing regular file, or an empty text.
std::string imageResourcePath(const std::string& resourcesFolder, const std::string& name,
                              const std::string& type) {
  // A name that leaves the folder finds nothing.
  if (resourcesFolder.empty() || name.empty() || name.find('/') != std::string::npos || name == "." ||
      name == "..")
    return "";
  const std::string base = resourcesFolder + "/" + name;
  if (!type.empty() && isFile(base + "." + type)) return base + "." + type;
  // An icon may be stored as a PNG instead: "logo" with type "icns" tries logo.icns first and then
  // logo.png.
  if (type == "icns" && isFile(base + ".png")) return base + ".png";
  if (type.empty() && isFile(base)) return base;
  return "";
}

namespace {

// Moves an alert of `width` x `height` so that it stands on its centre.
void centreAlert(GtkWidget* alert, int width, int height) {
  // The centre is attached only to alerts with a parent window; others have none and are not
  // moved. For a centre of 500, 400 and a size of 301 by 200, the corner goes to 350, 300.
  const auto* at = static_cast<std::pair<double, double>*>(g_object_get_data(G_OBJECT(alert), "lumora-centre"));
  if (at)
    gtk_window_move(GTK_WINDOW(alert), static_cast<int>(std::lround(at->first - width / 2.0)),
                    static_cast<int>(std::lround(at->second - height / 2.0)));
}

// Runs whenever the alert is given a size, which corrects the first placement made from an
// estimate.
void alertAllocated(GtkWidget* alert, GdkRectangle*, gpointer) {
  int width = 0, height = 0;
  gtk_window_get_size(GTK_WINDOW(alert), &width, &height);
  centreAlert(alert, width, height);
}

gboolean alertMapped(GtkWidget* alert, GdkEvent*, gpointer) {
  gtk_window_present_with_time(GTK_WINDOW(alert), GDK_CURRENT_TIME);
  // FALSE lets the event's other handlers run as well.
  return FALSE;
}

}  // namespace

// Under GTK this blocks until the dialog is answered. Otherwise it returns at once with the next
// queued answer, or the first button's when none is queued.
int Alert::runModal() const {
  int response = kFirstButtonReturn;
  if (gtkActive()) {
    GtkWindow* owner = parent && parent->nativeWindow() ? GTK_WINDOW(parent->nativeWindow()) : nullptr;
    // The message is passed as an argument to "%s", so a percent sign in it is not read as a
    // format.
    GtkWidget* dialog = gtk_message_dialog_new(owner, GTK_DIALOG_MODAL, GTK_MESSAGE_OTHER, GTK_BUTTONS_NONE, "%s",
                                               messageText.c_str());
    if (!informativeText.empty())
      gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(dialog), "%s", informativeText.c_str());
    // An alert without buttons still needs a way to be answered, so it gets an "OK".
    const std::vector<std::string> titles = buttons.empty() ? std::vector<std::string>{"OK"} : buttons;
    // Titles after the third are left out. The button at index i answers kFirstButtonReturn + i.
    for (size_t i = 0; i < titles.size() && i < 3; ++i)
      gtk_dialog_add_button(GTK_DIALOG(dialog), plainMnemonic(titles[i]).c_str(),
                            kFirstButtonReturn + static_cast<int>(i));
    gtk_dialog_set_default_response(GTK_DIALOG(dialog), kFirstButtonReturn);
    if (parent) {
      // Centred on its window, as the system's alerts stand, whether or not
      // a window manager would place it (and over a window the caller has
      // ordered out for it): the window's last place on the screen, its
      // content's centre; again once the alert knows its own size.
      const Rect over = parent->contentRect();
      // Turns the window's centre from a y counted from the bottom into one counted from the top.
      // On a screen 1080 high, a window at y 200 with height 400 has its centre at 1080 - 200 -
      // 200 = 680.
      auto* centre = new std::pair<double, double>(
          over.x + over.width / 2, dialogs::mainScreen().height - over.y - over.height / 2);
      // The dialog owns the centre from here and frees it when it is destroyed, because the
      // handler needs it for as long as the dialog runs.
      g_object_set_data_full(G_OBJECT(dialog), "lumora-centre", centre,
                             [](gpointer data) { delete static_cast<std::pair<double, double>*>(data); });
      GtkRequisition size{};
      gtk_widget_get_preferred_size(dialog, nullptr, &size);
      // Keeps GTK's own placement from competing with the move that follows.
      gtk_window_set_position(GTK_WINDOW(dialog), GTK_WIN_POS_NONE);
      centreAlert(dialog, size.width, size.height);
      g_signal_connect(dialog, "size-allocate", G_CALLBACK(alertAllocated), nullptr);
    }
    // The alert takes the keyboard once it is on the screen (Return answers
    // it), whether or not a window manager hands it the focus.
    g_signal_connect(dialog, "map-event", G_CALLBACK(alertMapped), nullptr);
    if (isFile(iconPath)) {
      // An icon file that cannot be decoded leaves the alert without an icon and does not stop it.
      GdkPixbuf* image = gdk_pixbuf_new_from_file_at_scale(iconPath.c_str(), 48, 48, TRUE, nullptr);
      if (image) {
        G_GNUC_BEGIN_IGNORE_DEPRECATIONS
        GtkWidget* icon = gtk_image_new_from_pixbuf(image);
        gtk_widget_show(icon);
        gtk_message_dialog_set_image(GTK_MESSAGE_DIALOG(dialog), icon);
        G_GNUC_END_IGNORE_DEPRECATIONS
        g_object_unref(image);
      }
    }
    const int answer = gtk_dialog_run(GTK_DIALOG(dialog));
    // gtk_dialog_run hides nothing away for good: the dialog still exists after the answer and has
    // to be destroyed here.
    gtk_widget_destroy(dialog);
    // Closing the dialog otherwise answers as the last button would not: it
    // is "any other answer", the second button's.
    response = answer >= kFirstButtonReturn && answer <= kThirdButtonReturn ? answer : kSecondButtonReturn;
  } else {
    // Answers are taken in the order they were queued, one per alert.
    std::lock_guard<std::mutex> lock(alertMutex);
    if (!queuedAnswers.empty()) {
      response = queuedAnswers.front();
      queuedAnswers.pop_front();
    }
  }
  // The lock taken in the headless branch has ended with its block, so this one cannot deadlock on
  // the same mutex. Under GTK no lock is held while the dialog runs.
  std::lock_guard<std::mutex> lock(alertMutex);
  // The record keeps a copy of the alert, so later changes to its texts or buttons do not show in
  // it.
  shownAlerts.push_back({*this, response});
  return response;
}

namespace alerts::headless {

void queueAnswer(int response) {
  std::lock_guard<std::mutex> lock(alertMutex);
  queuedAnswers.push_back(response);
}

// Hands out a copy, so the caller can read it without the lock while further alerts are recorded.
std::vector<ShownAlert> shown() {
  std::lock_guard<std::mutex> lock(alertMutex);
  return shownAlerts;
}

// Drops unused answers along with the record; a leftover one would answer the next headless alert.
void reset() {
  std::lock_guard<std::mutex> lock(alertMutex);
  queuedAnswers.clear();
  shownAlerts.clear();
}

}  // namespace alerts::headless
}  // namespace lumora::platform::windows
