#include "webinstaller/ui/UserProfile.h"

namespace webinstaller {

UserProfile::UserProfile()
    : vrtWrapper(std::make_unique<VRTWrapper>()),
      clientId("LumoraInstaller_v1_0"),
      scope("openid,ZarvoID,lumora,velkit_sdk,read_organizations,vzo.qce_private,"
            "additional_info.account_type"),
      webClientId("LumoraInstallerWeb_v1_0"),
      webScope("allow_ac_dt_exchange," + scope) {}

UserProfile::~UserProfile() = default;

void UserProfile::setEnvironment(const std::string&) {}

bool UserProfile::checkIfUserLoggedIn() { return profileLoaded != 0; }

}  // namespace webinstaller
