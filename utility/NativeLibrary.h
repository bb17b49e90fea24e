#pragma once
// A run-time loaded library: every deliverable binds outside libraries
// (applets, the package library, the install-engine libraries) through it.

#include <string>

namespace KIVAUtils {

class NativeLibrary {
 public:
  NativeLibrary() = default;
  ~NativeLibrary();
  NativeLibrary(const NativeLibrary&) = delete;
  NativeLibrary& operator=(const NativeLibrary&) = delete;

  // True at once when a library is loaded already (the path is then ignored).
  // A library that another user could change is refused (logged with its
  // path and the reason; see platform/root/ModuleTrust.h).
  bool loadLibraryWithPath(const std::string& path);
  // Null when nothing is loaded or the symbol is missing; never logs.
  void* getMethodHandle(const std::string& symbol) const;
  void* getMethodHandle(const std::string& path, const std::string& symbol);
  bool isLoaded() const { return handle_ != nullptr; }
  bool unloadLibrary();
  // Lets go of the library without closing it: it stays loaded for the
  // process's life.
  void keepLoaded() { handle_ = nullptr; }
  // The loader's text for the last failed load; empty when it gave none.
  const std::string& lastError() const { return lastError_; }

 private:
  void* handle_ = nullptr;
  std::string lastError_;
};

}  // namespace KIVAUtils
