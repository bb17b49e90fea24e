#pragma once
// The engine's own platform codes for file failures, beside errno values and
// Cocoa file error codes: the file helpers give them, the error handler
// turns them into public errors.

#include <cstdint>

#include "download/engine/Private.h"

// From mapMacExceptionIntoFileHandleGQEErrorCodes and any want of room.
inline constexpr uint64_t kDLEDiskFullCode = 10020;
inline constexpr uint64_t kDLEFileExceptionCode = 10030;
// The volume's free space could not be read: neither room nor a full disk.
inline constexpr uint64_t kDLEFreeSpaceUnknownCode = 10040;
