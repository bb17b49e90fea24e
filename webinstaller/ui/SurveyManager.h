#pragma once
// SurveyManager: the questionnaire shown while the desktop app installs.
// It fetches the questionnaire of the product from the content service,
// hands it to the page, reports the page's survey analytics and posts the
// user's answers, at most once per run, to the user-intent service.
//
// The questionnaire's answer arrives on the connector's request thread,
// page messages on the main thread and the end-of-run post on the workflow
// thread: one lock guards surveyState and answers, and is held from the
// test in sendSurveyData to the state change, so the answers go out once.
// The destructor waits for a request in flight.

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "utility-services/http/HTTPConnector.h"

namespace webinstaller {

enum SurveyState : int32_t {
  SURVEY_NOT_STARTED = 0,
  SURVEY_FETCHING = 1,
  SURVEY_FETCH_FAILED = 2,
  SURVEY_LOADED = 3,
  SURVEY_ANSWERED = 4,
};

class SurveyManager {
 public:
  SurveyManager();
  ~SurveyManager();
  SurveyManager(const SurveyManager&) = delete;
  SurveyManager& operator=(const SurveyManager&) = delete;

  static constexpr int kAllQuestionsAnswered = SURVEY_ANSWERED;

  void startSurveyWorkflow();
  // True unless a questionnaire waits for answers.
  bool isSurveyNotPending();
  void setSurveyState(int state);
  int getSurveyState();
  // Posts the answers once.
  void sendSurveyData();
  void handleSurveyRendered(const std::string& data);
  void handleSurveyAction(const std::string& data);

  static std::string makeContent(const std::string& body);
  static std::string makeErrorContent();
  static std::string getContentServiceHost();
  std::string questionnaireUrl() const;
  std::string answersUrl() const;

  static void onSurveyResponse(int32_t status, const std::map<std::string, std::string>& headers,
                               const std::string& body, void* manager);
  void fetchSurveyData();
  void onSurveyFetchFailed(int32_t code, const std::string& description);
  bool validateSurveyData(std::string& errors);
  void postSurveyAnswers();

  KIVAUtils::HTTPRequest getRequest;
  std::map<std::string, std::string> getHeaders;
  KIVAUtils::HTTPRequest postRequest;
  std::unique_ptr<KIVAUtils::HTTPConnector> postConnector;
  std::map<std::string, std::string> postHeaders;
  int64_t requestStartMs = 0;
  SurveyState surveyState = SURVEY_NOT_STARTED;
  std::string answers;

 private:
  std::recursive_mutex lock_;
  // Declared last, so it goes first: its destructor waits for the
  // completion, which still uses the members above.
  std::unique_ptr<KIVAUtils::HTTPConnector> getConnector;
};

}  // namespace webinstaller
