#pragma once
// The managers that hand work to each other, as the application context holds
// them at the call (null where it holds none): the deliveries of the desktop
// app's bus, and what the workflow and the application list ask of the
// gateway. The context defines these (ApplicationContext.cpp), so a manager
// needs neither the context's header nor the header it delivers to.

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
// The desktop service was handed the product's details; false without it.
bool productInfoSent();

// The bus's messages to the manager that waits for each; dropped where the
// context holds no such manager.
void deliverDeploymentEvent(const std::string& data);
void deliverAppsLoaded();
void deliverAppsStatus(int32_t type, const std::string& data);

// The log collector's manifest URL to the gateway; dropped without one.
void sendLwtManifestUrl(const std::string& url);

// The channel to the other process of the run: whether its link is up or
// being made, the last error it met (empty without a gateway), and the two
// sends the workflow asks of it (dropped without one).
bool gatewayLinked();
std::string gatewayLastError();
void sendProxyDataToGateway();
void startLwtWorkflowThroughGateway();

}  // namespace run
}  // namespace webinstaller
