/*
 * Calls the logger, whose source in turn calls this helper.
 */
#include "upper/Files.h"
#include "lower/Log.h"
void makeFolder(const char* path) { log(path); }
