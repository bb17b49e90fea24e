#pragma once
// CompatibilityCheck: the compatibility check. The application context owns one; a shell until
// its work is built.

namespace webinstaller {

class CompatibilityCheck {
 public:
  CompatibilityCheck() = default;
  ~CompatibilityCheck() = default;
  CompatibilityCheck(const CompatibilityCheck&) = delete;
  CompatibilityCheck& operator=(const CompatibilityCheck&) = delete;
};

}  // namespace webinstaller
