#include "core/PropertyBinder.h"

#include <mutex>

namespace {
std::mutex gInstanceMutex;
PropertyBinder* gInstance = nullptr;
}  // namespace

PropertyBinder* PropertyBinder::GetInstance() {
  std::lock_guard<std::mutex> lock(gInstanceMutex);
  if (!gInstance) gInstance = new PropertyBinder();
  return gInstance;
}

bool PropertyBinder::Finalize() {
  PropertyBinder* instance;
  {
    std::lock_guard<std::mutex> lock(gInstanceMutex);
    instance = gInstance;
    gInstance = nullptr;
  }
  delete instance;
  return instance != nullptr;
}
