// The video player module's own name and main manager for the applet side.

#include "videoplayer/VideoplayerMessageManager.h"

extern "C" {
__attribute__((visibility("default"))) const char* kModuleName = "videoplayer";
}

AppletMessageManager* GetMessageManager() { return VideoplayerMessageManager::GetInstance(); }
