#pragma once
// The sign-in adapter over the identity service client: its network states
// and result record. The adapter's operations come with the sign-in work;
// until then it is a shell the user profile owns.

#include <cstdint>
#include <string>

namespace webinstaller {

enum SignInNetworkState : int32_t {
  NETWORK_STATE_UNKNOWN = 0,
  NETWORK_STATE_ONLINE = 1,
  NETWORK_STATE_PROXY_AUTH_REQUIRED = 2,
  NETWORK_STATE_OFFLINE = 3,
};

struct SignInResult {
  int status = 0;
  std::string error;
};

class VRTWrapper {
 public:
  VRTWrapper() = default;
  ~VRTWrapper() = default;
  VRTWrapper(const VRTWrapper&) = delete;
  VRTWrapper& operator=(const VRTWrapper&) = delete;
};

}  // namespace webinstaller
