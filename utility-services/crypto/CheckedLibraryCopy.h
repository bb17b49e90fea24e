#pragma once
// A library is checked and loaded only from a private copy: copied (a
// regular file, never through a link) into a 0700 folder of this user, its
// signing chain checked there, so nobody else can change the file between
// the check and the load. The folder goes with the object.

#include <cstdint>
#include <string>

namespace KIVAUtils {

// Copies `source` (a regular file, not a link, of at most `maxBytes`) to
// folder/name, the folder made 0700 when missing and required to be a real
// folder of this user without group or other rights; `copy` receives the
// copy's path.
bool copyIntoPrivateFolder(const std::string& source, const std::string& folder,
                           const std::string& name, uint64_t maxBytes, std::string& copy);

class CheckedLibraryCopy {
 public:
  static constexpr uint64_t kMaxLibraryBytes = 512u << 20;

  CheckedLibraryCopy() = default;
  ~CheckedLibraryCopy();
  CheckedLibraryCopy(const CheckedLibraryCopy&) = delete;
  CheckedLibraryCopy& operator=(const CheckedLibraryCopy&) = delete;

  // Copies `library` as `name` into a new private folder of the root's tmp
  // and checks that the copy carries the maker's signing chain; the copy's
  // path, or empty when the library is missing, cannot be copied or fails
  // the check.
  std::string make(const std::string& library, const std::string& name);

 private:
  std::string folder_;
};

}  // namespace KIVAUtils
