/*
 * Joins the compile-time version with the major and minor numbers of the running system, which are
 * asked for again on each call.
 */
#include "download/packages/HTTPUserAgent.h"

#include "utility/OSUtils.h"

namespace zarvo::Lumora {

std::string HTTPUserAgent::getHTTPUserAgentForFQC() {
  KIVAUtils::OSUtils::OSVersion version;
  KIVAUtils::OSUtils::GetCurrentOSVersion(version);
  return std::string("Lumora/") + LUMORA_USER_AGENT_VERSION + "/" + "Mac" + "-" +
         std::to_string(version.major) + "." + std::to_string(version.minor);
}

}  // namespace zarvo::Lumora
