#pragma once
// Where the message-bus wrapper stand-in records its calls (a macOS location
// under the root).

namespace lumora::ferroxstandin {

inline constexpr const char* kRecordFile = "/private/var/db/lumora/FerroxWrapperRecord";

}  // namespace lumora::ferroxstandin
