#pragma once
// Short forms for the engine's log lines; every line goes to the engine's
// logger at the level its name gives.

#include "download/engine/Private.h"
#include "download/engine/dleLogger.h"

#define DLE_TRACE(...) dleLogger::getCurrentLogger()->trace(__VA_ARGS__)
#define DLE_DEBUG(...) dleLogger::getCurrentLogger()->debug(__VA_ARGS__)
#define DLE_INFO(...) dleLogger::getCurrentLogger()->info(__VA_ARGS__)
#define DLE_WARN(...) dleLogger::getCurrentLogger()->warn("", __VA_ARGS__)
#define DLE_ERROR(...) dleLogger::getCurrentLogger()->error("", __VA_ARGS__)
