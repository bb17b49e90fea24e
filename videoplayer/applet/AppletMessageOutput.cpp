/*
 * Hands a reply over as a C text with the function that frees it: a static pointer wins, otherwise
 * the owned string is copied to the heap.
 */
#include "videoplayer/applet/AppletMessageOutput.h"

#include <cstdlib>
#include <cstring>

const char* AppletMessageOutput::GetOutput(MessageReleaseFn* release) const {
  // Cleared before the early returns, so a text not on the heap never comes with a stale release
  // function.
  if (release) *release = nullptr;
  if (static_) return static_;
  if (owned_.empty()) return "";
  char* block = static_cast<char*>(std::malloc(owned_.size() + 1));
  if (!block) return "";
  std::memcpy(block, owned_.c_str(), owned_.size() + 1);
  if (release) *release = &AppletMessageOutput::DeallocateMemoryFn;
  return block;
}

bool AppletMessageOutput::HasOutputData() const { return (static_ && *static_) || !owned_.empty(); }

std::string AppletMessageOutput::GetOutputStr() const { return static_ && *static_ ? static_ : owned_; }

bool AppletMessageOutput::DeallocateMemoryFn(const char* block) {
  std::free(const_cast<char*>(block));
  return true;
}
