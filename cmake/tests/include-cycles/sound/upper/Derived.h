/*
 * Includes its base, which only forward-declares this class in return.
 */
#pragma once
#include "lower/Base.h"
class Derived : public Base {};
