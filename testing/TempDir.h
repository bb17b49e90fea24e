#pragma once
// Temporary folders of tests, under TMPDIR (else /tmp), by canonical path so
// that paths the code builds compare equal to the ones it reads back.

#include <string>

namespace lumora::testing {

// Makes a fresh folder "<prefix>-XXXXXX"; throws std::runtime_error.
std::string makeTempDir(const std::string& prefix);

// A fresh temporary folder removed by the destructor.
class TempDir {
 public:
  explicit TempDir(const std::string& prefix = "lumora-test");
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }
  std::string file(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

}  // namespace lumora::testing
