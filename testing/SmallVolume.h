#pragma once
// A nearly full disk for a test: a small tmpfs mounted over a folder of the
// sandbox, in a mount namespace of the test process only (its children
// inherit it), so nothing stays mounted on the machine whatever happens.
// Mounting needs root: a test calls privateMounts() first and skips when it
// answers false.

#include <cstdint>
#include <string>

namespace lumora::testing {

// Moves this process into a mount namespace of its own, once. False, with
// the reason in `why` ("needs root to mount file systems", ...), when it
// cannot.
bool privateMounts(std::string& why);

class SmallVolume {
 public:
  // Mounts a tmpfs of `bytes` (rounded up to whole pages) at `folder`,
  // created when missing; ok() tells whether it worked, error() why not.
  SmallVolume(const std::string& folder, uint64_t bytes);
  ~SmallVolume();  // unmounts (lazily, so an open file never keeps it)
  SmallVolume(const SmallVolume&) = delete;
  SmallVolume& operator=(const SmallVolume&) = delete;

  bool ok() const { return mounted_; }
  const std::string& error() const { return error_; }
  // Gives the volume `bytes` in all, keeping what lies on it: the rerun
  // "with space".
  bool resize(uint64_t bytes);
  // Bytes free for an unprivileged writer.
  uint64_t freeBytes() const;

 private:
  std::string folder_;
  bool mounted_ = false;
  std::string error_;
};

}  // namespace lumora::testing
