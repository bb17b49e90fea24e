/*
 * Routes window-close and quit requests to the view mediator, which decides what they mean; the
 * handlers themselves refuse every close and grant a quit only in the mediator's quitting state.
 * The mediator is borrowed and should be set before applicationDidFinishLaunching, which
 * initialises the main window through it and hands the same pointer to the type-3 window's
 * delegate. The show and hide calls swap the two windows, so one replaces the other on screen. The
 * termination handler belongs to the process and not to a controller.
 */
#include "installengine/ui/AppController.h"

#include <string>
#include <utility>

#include "installengine/ui/ViewMediatorUI.h"

namespace lw = lumora::platform::windows;

namespace {

// Created on first use and shared by every controller; it stays empty until
// setWillTerminateHandler fills it, so it is tested before it is run.
std::function<void()>& willTerminateHandler() {
  static std::function<void()> handler;
  return handler;
}

using lw::menuItem;
using lw::submenu;

}  // namespace

bool Type3WindowDelegate::windowShouldClose() {
  if (viewMediator) viewMediator->handleOrnType3WindowClose();
  return false;
}

AppController::AppController()
    : mainWindow_(std::make_unique<Window>("", 800, 600)),
      ornType3WindowStorage_(std::make_unique<Window>("", 500, 640)) {
  // These pointers refer into the two windows owned by the controller and must not be used after
  // it is gone.
  mainView_ = &mainWindow_->contentView();
  ornType3Window_ = ornType3WindowStorage_.get();
  ornType3MainView_ = &ornType3Window_->contentView();
  // The item titles are the keys of their translations ("Menu" + title).
  const lw::MenuItem line = lw::MenuItem::separatorItem();
  lw::Application::shared().setMainMenu({
      submenu("Installer", {menuItem("About Installer"), line, menuItem("Hide Installer", "h"), line,
                            menuItem("Quit Installer", "q", [] { lw::Application::shared().terminate(); })}),
      submenu("Edit", {menuItem("Undo", "z"), menuItem("Redo", "Z"), line, menuItem("Cut", "x"),
                       menuItem("Copy", "c"), menuItem("Paste", "v"), menuItem("Select All", "a")}),
      submenu("Window", {menuItem("Minimize", "m")}),
  });
}

AppController::~AppController() = default;

void AppController::applicationDidFinishLaunching() {
  if (viewMediator) viewMediator->initializeMainWindow();
  setType3WindowDelegate();
}

// Quitting takes two rounds: a request outside the quitting state becomes a cancel click and is
// refused, and a later one, made once the mediator is quitting, is granted. Without a mediator
// every request is refused.
lw::Application::TerminateReply AppController::applicationShouldTerminate() {
  if (viewMediator && viewMediator->isViewInQuittingState()) return lw::Application::kTerminateNow;
  if (viewMediator) viewMediator->handleCancelClick();
  return lw::Application::kTerminateCancel;
}

bool AppController::windowShouldClose() {
  if (viewMediator) viewMediator->handleCancelClick();
  return false;
}

// The mediator pointer is copied here, so a mediator set on the controller later reaches the
// delegate only through another call. Each call also destroys the previous delegate, which ends
// the life of pointers taken from type3WindowDelegate().
void AppController::setType3WindowDelegate() {
  type3WindowDelegate_ = std::make_unique<Type3WindowDelegate>();
  type3WindowDelegate_->initViewMediator(viewMediator);
}

void AppController::showOrnType3Window() {
  mainWindow_->hide();
  if (!ornType3Window_) return;
  ornType3Window_->orderFront();
  ornType3Window_->makeKey();
}

void AppController::hideOrnType3Window() {
  if (ornType3Window_) ornType3Window_->hide();
  mainWindow_->orderFront();
  mainWindow_->makeKey();
}

// Works through submenus by recursion, with separators skipped. "Edit" is looked up as "MenuEdit",
// and an empty translation keeps the title. The key is built from the current title, so the items
// must still carry their untranslated titles.
void AppController::localizeMenu(std::vector<MenuItem>* items) {
  if (!items || items->empty()) return;
  for (MenuItem& entry : *items) {
    if (entry.separator) continue;
    const std::string translation =
        viewMediator ? viewMediator->getLocalizationStringForKey("Menu" + entry.title) : "";
    // The submenu shows its item's title, so one assignment covers both.
    if (!translation.empty()) entry.title = translation;
    localizeMenu(&entry.submenu);
  }
}

void AppController::applicationWillTerminate() {
  if (willTerminateHandler()) willTerminateHandler()();
}

void AppController::setWillTerminateHandler(std::function<void()> handler) {
  willTerminateHandler() = std::move(handler);
}
