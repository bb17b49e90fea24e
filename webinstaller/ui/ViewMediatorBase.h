#pragma once
// The mediator between the HTML page and the program, one per process: the
// interactive parent's UI mediator or the silent one. The page messages come
// with the mediators' work; the flags below are read by analytics already.

#include <string>

namespace webinstaller {

class ViewMediatorBase {
 public:
  ViewMediatorBase() = default;
  virtual ~ViewMediatorBase() = default;
  ViewMediatorBase(const ViewMediatorBase&) = delete;
  ViewMediatorBase& operator=(const ViewMediatorBase&) = delete;

  // A sign-in through a social identity provider was started.
  bool socialSignInStarted = false;
  // The welcome screen offered the browser sign-in (single sign-on) information.
  bool showSSOInfo = false;
  // The welcome screen offered the administrator-rights information.
  bool showElevationInfo = false;
};

// The mediator of the elevated child and of silent and stub runs.
class ViewMediatorSilent : public ViewMediatorBase {
 public:
  ViewMediatorSilent() = default;
  ~ViewMediatorSilent() override = default;
};

// The interactive parent's mediator with its HTML views.
class ViewMediatorUI : public ViewMediatorBase {
 public:
  ViewMediatorUI(int argc, char** argv);
  ~ViewMediatorUI() override = default;

  // Loads the page translations of `locale`; replaces it by "en_US" when
  // the bundle has none for it. A shell until the UI mediator is built.
  void getLocalizationFileContent(std::string& locale);
  // Makes the process a foreground application and runs the run loop with
  // the page; the loop's result. A shell until the UI mediator is built.
  int initializeAndRunMessageLoop() { return 0; }
};

}  // namespace webinstaller
