#pragma once
// FerroxWrapperHelper: the message-bus wrapper library's binding. The application context owns one; a shell
// until its work is built.

namespace webinstaller {

class FerroxWrapperHelper {
 public:
  FerroxWrapperHelper() = default;
  ~FerroxWrapperHelper() = default;
  FerroxWrapperHelper(const FerroxWrapperHelper&) = delete;
  FerroxWrapperHelper& operator=(const FerroxWrapperHelper&) = delete;
};

}  // namespace webinstaller
