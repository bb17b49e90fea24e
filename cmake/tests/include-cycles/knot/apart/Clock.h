#pragma once
// Uses the logger, and nothing uses it back.
#include "lower/Log.h"
long now();
