#include "webinstaller/ui/ViewMediatorBase.h"

namespace webinstaller {

// The least of the UI mediator until its views are built: page messages go
// straight to the dispatcher, nothing reaches a page.
ViewMediatorUI::ViewMediatorUI(int, char**) {}

void ViewMediatorUI::sendMessageToView(const std::string&, const std::string&) {}

void ViewMediatorUI::handlePageEvent(const std::string& name, const std::string& data) {
  handleMessageFromView(name, data);
}

void ViewMediatorUI::getLocalizationFileContent(std::string&) {}

}  // namespace webinstaller
