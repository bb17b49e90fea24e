#pragma once
// The property binder. Until property listeners are kept here it holds none.

class PropertyBinder {
 public:
  static PropertyBinder* GetInstance();
  // Destroys the singleton; false when there was none.
  static bool Finalize();
};
