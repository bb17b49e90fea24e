#include "uihelper/ExtensionManager.h"

ExtensionManager* ExtensionManager::_instance = nullptr;

ExtensionManager* ExtensionManager::GetInstance() {
  if (!_instance) _instance = new ExtensionManager();
  return _instance;
}

void ExtensionManager::initialise() {}
