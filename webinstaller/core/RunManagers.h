#pragma once
// The managers that hand work to each other, as the application context holds
// them at the call (null where it holds none), and the deliveries of the
// desktop app's bus and of the log collector's manifest URL. The context
// defines these (ApplicationContext.cpp), so a manager needs neither the
// context's header nor the header of the manager it delivers to.

#include <cstdint>
#include <string>

namespace webinstaller {

class FerroxWrapperHelper;
class ProductInstallManager;
class QZDManager;

namespace run {

QZDManager* qzdManager();
ProductInstallManager* productInstallManager();
FerroxWrapperHelper* ferroxWrapperHelper();

// The bus's messages to the manager that waits for each; dropped where the
// context holds no such manager.
void deliverDeploymentEvent(const std::string& data);
void deliverAppsLoaded();
void deliverAppsStatus(int32_t type, const std::string& data);

// The log collector's manifest URL to the gateway; dropped without one.
void sendLwtManifestUrl(const std::string& url);

}  // namespace run
}  // namespace webinstaller
