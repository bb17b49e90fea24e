#pragma once
// Test headers may include each other: they are not production code.
#include "lower/tests/Probe.h"
#include "upper/Derived.h"
