#pragma once
// SurveyManager: the survey. The application context owns one; a shell until
// its work is built.

#include <string>

namespace webinstaller {

class SurveyManager {
 public:
  SurveyManager() = default;
  ~SurveyManager() = default;
  SurveyManager(const SurveyManager&) = delete;
  SurveyManager& operator=(const SurveyManager&) = delete;

  // Survey states.
  static constexpr int kAllQuestionsAnswered = 4;

  // Shells until the survey is built: each logs its call.
  void sendSurveyData();
  void handleSurveyRendered(const std::string& data);
  void handleSurveyAction(const std::string& data);
  void setSurveyState(int state);
};

}  // namespace webinstaller
