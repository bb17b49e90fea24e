#pragma once
// The player's page: its address in the applet folder, the HTML view that
// shows it, and the page protocol in both directions. Main thread only.

#include <memory>
#include <string>

#include "htmlview/HtmlView.h"

class ViewMediator {
 public:
  ViewMediator();
  ~ViewMediator();
  ViewMediator(const ViewMediator&) = delete;
  ViewMediator& operator=(const ViewMediator&) = delete;

  // The file URL of the applet folder's "resources/index.html" with its platform query.
  std::string getHTMLPath();
  // The page in a view inside `parent`; false when the view cannot be made.
  bool loadMainHtml(lumora::platform::windows::View* parent, const std::string& url);
  // The XML as JSON to the page's "messageFromNative"; false when the text
  // cannot be converted.
  bool sendMessageToView(const std::string& name, const std::string& xml);
  // One message of the page; names are matched exactly.
  void handleMessageFromView(const std::string& name, const std::string& data);

  void handleDOMReady();
  void handleLogMessage(const std::string& data);
  void handleQuit();
  void handleOpenUrl(const std::string& data);
  void handlePlayerInfo(const std::string& data);
  void handleDragStart();
  void handleSendAnalytics(const std::string& data);

  KIVAUtils::UIUtils::HtmlView& view() { return *view_; }

 private:
  std::unique_ptr<KIVAUtils::UIUtils::HtmlView> view_;
};
