// The logger reaches up for a file helper to make its folder.
#include "lower/Log.h"
#include "upper/Files.h"
void log(const char*) { makeFolder("logs"); }
