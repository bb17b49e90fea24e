/*
 * Links the core's profile maker to the interface: each call of the registered maker builds a new
 * UserProfileWrapper, owned by its caller.
 */
#include "installengine/ui/InterfaceParts.h"

#include <memory>

#include "installengine/core/SignInProfile.h"
#include "installengine/ui/UserProfileWrapper.h"

namespace installengine {

void installInterfaceParts() {
  setSignInProfileMaker([]() -> std::unique_ptr<SignInProfile> {
    return std::make_unique<UserProfileWrapper>();
  });
}

}  // namespace installengine
