#pragma once
// The module's three entry points; CoreExports.cpp exports them under their
// C names from the module the host loads.

#include <cstdint>

#include "moduleinterface/MessageStruct.h"

namespace CoreExternal {

// The module's version text.
inline constexpr const char* kCoreVersion = "5.9.0.373";

// 0 a null argument, bad init XML or what single-instance mode needs is
// missing; -10 another instance runs; else the registry's result (1 success,
// -5 core extensions did not load, 0 package library unusable).
int32_t initialize(const char* initXml, InitializationStructure* init);
const char* processMessage(MessageStruct* message, MessageReleaseFn* release);
// Runs every finalizer, each regardless of the others; true when all did.
bool finalize();

// Runs once the core extensions of the command centre's group are loaded.
void onCoreExtensionsReady();

}  // namespace CoreExternal
