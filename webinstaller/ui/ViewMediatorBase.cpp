#include "webinstaller/ui/ViewMediatorBase.h"

namespace webinstaller {

ViewMediatorUI::ViewMediatorUI(int, char**) {}

void ViewMediatorUI::getLocalizationFileContent(std::string&) {}

}  // namespace webinstaller
