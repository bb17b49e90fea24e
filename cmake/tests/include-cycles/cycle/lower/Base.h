#pragma once
// The base reaches for what derives from it.
#include "upper/Derived.h"
class Base {};
