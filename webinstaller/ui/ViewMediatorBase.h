#pragma once
// The mediator between the HTML page and the program, one per process: the
// interactive parent's UI mediator or the silent one. The page and the
// program exchange only messages (a name and a data text); the dispatcher
// here turns each page message into an action of the program.

#include <map>
#include <string>

namespace webinstaller {

class ViewMediatorBase {
 public:
  using Fields = std::map<std::string, std::string>;

  ViewMediatorBase() = default;
  virtual ~ViewMediatorBase() {}
  ViewMediatorBase(const ViewMediatorBase&) = delete;
  ViewMediatorBase& operator=(const ViewMediatorBase&) = delete;

  virtual void sendMessageToView(const std::string& name, const std::string& data) = 0;
  // A message arriving from the page.
  virtual void handlePageEvent(const std::string& name, const std::string& data) = 0;
  virtual void quitApplication() {}
  virtual void loadSignInPage() {}
  virtual std::string getLocalizedString(const std::string&) { return std::string(); }
  virtual std::string getLocalizedURL(const std::string&) { return std::string(); }
  virtual void showMainWindow(const std::string&) {}
  virtual void hideMainWindow() {}
  virtual void setProxyCredentials(const std::string&, const std::string&) {}

  // Dispatches one page message; names are compared exactly, unknown ones
  // ignored.
  void handleMessageFromView(const std::string& name, const std::string& data);
  // Reads the quit-feedback JSON; true when the user consented to log
  // collection. Fills `feedback` and may change `fields`.
  bool handleQuitFeedback(const std::string& data, std::string& feedback, Fields& fields);

  // A sign-in through a social identity provider was started.
  bool socialSignInStarted = false;
  // The welcome screen offered the browser sign-in (single sign-on) information.
  bool showSSOInfo = false;
  // The welcome screen offered the administrator-rights information.
  bool showElevationInfo = false;

 private:
  void openFileURL(const std::string& data);
};

// The mediator of the elevated child and of silent and stub runs: in the
// child, messages for the page go to the parent.
class ViewMediatorSilent : public ViewMediatorBase {
 public:
  ViewMediatorSilent() = default;
  ~ViewMediatorSilent() override = default;

  void sendMessageToView(const std::string& name, const std::string& data) override;
  void handlePageEvent(const std::string& name, const std::string& data) override;
};

// The interactive parent's mediator with its HTML views.
class ViewMediatorUI : public ViewMediatorBase {
 public:
  ViewMediatorUI(int argc, char** argv);
  ~ViewMediatorUI() override = default;

  void sendMessageToView(const std::string& name, const std::string& data) override;
  void handlePageEvent(const std::string& name, const std::string& data) override;

  // Loads the page translations of `locale`; replaces it by "en_US" when
  // the bundle has none for it. A shell until the UI mediator is built.
  void getLocalizationFileContent(std::string& locale);
};

}  // namespace webinstaller
