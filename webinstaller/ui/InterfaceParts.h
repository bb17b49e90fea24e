#pragma once
// The interface's side of the core's InterfaceLayer: makes and destroys the
// interface objects the application context owns. Call installInterfaceLayer
// before the first ApplicationContext::getInstance.

namespace webinstaller {

void installInterfaceLayer();

}  // namespace webinstaller
