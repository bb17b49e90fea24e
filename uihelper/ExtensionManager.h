#pragma once
// Native extensions of a renderer whose browsers enable them. Loading them is
// not built yet: initialise prepares nothing and exposes nothing.

class ExtensionManager {
 public:
  // Created on first use, never destroyed.
  static ExtensionManager* GetInstance();
  // Called for every new script context once extensions are enabled.
  void initialise();

 private:
  ExtensionManager() = default;
  static ExtensionManager* _instance;
};
