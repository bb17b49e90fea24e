/*
 * Starts from x64, so "osx10" is the answer unless the architecture query reports ARM64.
 */
#include "installengine/core/shared/VXSharedUtils.h"

#include "utility/OSUtils.h"

void getPlatformString(std::string& out) {
  KIVAUtils::OSUtils::OSArchitecture architecture = KIVAUtils::OSUtils::OS_ARCH_X64;
  KIVAUtils::OSUtils::GetCurrentOSArchitecture(architecture);
  out = architecture == KIVAUtils::OSUtils::OS_ARCH_ARM64 ? "macarm64" : "osx10";
}
