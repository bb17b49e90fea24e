#include "pluginagent/AppDelegate.h"

#include <cstdlib>

bool AppDelegate::openFile(const std::string&) { return false; }

void AppDelegate::didFinishLaunching() { std::exit(0); }
