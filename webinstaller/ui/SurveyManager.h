#pragma once
// SurveyManager: the survey. The application context owns one; a shell until
// its work is built.

namespace webinstaller {

class SurveyManager {
 public:
  SurveyManager() = default;
  ~SurveyManager() = default;
  SurveyManager(const SurveyManager&) = delete;
  SurveyManager& operator=(const SurveyManager&) = delete;
};

}  // namespace webinstaller
