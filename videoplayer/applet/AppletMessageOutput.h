#pragma once
// An applet's reply to one message, handed to the core module as a C text.

#include <string>

#include "moduleinterface/MessageStruct.h"

class AppletMessageOutput {
 public:
  AppletMessageOutput() = default;
  // Kept by pointer: the text must outlive the reply.
  explicit AppletMessageOutput(const char* staticText) : static_(staticText) {}
  explicit AppletMessageOutput(const std::string& text) : owned_(text) {}

  // The text for the core module. A static text crosses unchanged and an
  // empty reply as a static empty text, both with no release function; any
  // other text is a heap copy that `release` (DeallocateMemoryFn) frees.
  const char* GetOutput(MessageReleaseFn* release) const;
  bool HasOutputData() const;
  std::string GetOutputStr() const;
  static bool DeallocateMemoryFn(const char* block);

 private:
  std::string owned_;
  const char* static_ = nullptr;
};
