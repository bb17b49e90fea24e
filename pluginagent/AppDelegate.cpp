/*
 * Hands an opened package on, then leaves through std::exit, which runs static destructors.
 */
#include "pluginagent/AppDelegate.h"

#include <cstdlib>

#include "pluginagent/DoubleClickHandler.h"

bool AppDelegate::openFile(const std::string& path) { return tska::DoubleClickHandler::handleRequest(path); }

void AppDelegate::didFinishLaunching() { std::exit(0); }
