#pragma once
// The player's window.

#include "videoplayer/applet/AppletMessageManager.h"

// A manager only for its send helpers: never registered, so it dispatches nothing.
class WindowController : public AppletMessageManager {
 public:
  int initialize(const char*, InitializationStructure*) override { return true; }
};
