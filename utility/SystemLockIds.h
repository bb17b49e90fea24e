#pragma once
// The ids of the system-wide locks. Interop constants: every program that
// takes or probes one of these locks uses the same id, key file and lock class.

#include <cstdint>

namespace KIVAUtils {

// SystemLevelMutex, key file "/tmp": one installer workflow on the machine at a time.
inline constexpr int32_t BOOTSTRAPPER_LOCK_ID = 36875944;     // 0x232AEA8
// NativeLock, 1 holder, LOCK_TYPE_TMP, no name, lock semaphore 0: the launcher's workflow.
inline constexpr int32_t QBT_LOCK_ID = 1133816989;            // 0x4394AC9D
// NativeLock, 1 holder, LOCK_TYPE_TMP, no name, lock semaphore 0: a desktop-app install runs.
inline constexpr int32_t ZQZ_INSTALL_LOCK_ID = 19791198;      // 0x12DFD5E
// SystemLevelMutex, key file "/tmp": a deployment driven through the core module.
inline constexpr int32_t DEPLOYMENT_LOCK_ID = 2097308744;     // 0x7D026448
// SystemLevelMutex, key file "/tmp": the product install library is busy (probed only).
inline constexpr int32_t VX_WORKFLOW_LOCK_ID = 1724655217;    // 0x66CC2671
// NativeLock probe, 255 holders, LOCK_TYPE_TMP, no name, lock semaphore 0: the
// older application manager is busy (probed only).
inline constexpr int32_t ZOR_WORKFLOW_LOCK_ID = 8744545;      // 0x856E61
// NativeLock, 1 holder, LOCK_TYPE_PATH (a "." + host id + "_Lock" file in the
// login user's Application Support folder), lock semaphore 0: one core module per host.
inline constexpr int32_t HOST_INSTANCE_LOCK_ID = 123;         // 0x7B
// BinaryLock, key file = the log file's full path: writes to one log file.
inline constexpr int32_t LOG_FILE_LOCK_ID = 11;               // 0xB

}  // namespace KIVAUtils
