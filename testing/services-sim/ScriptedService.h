#pragma once
// One endpoint of the simulator that answers as a test tells it: the
// installer's feature service, the content service's onboarding and
// questionnaire contents and the answers post. Answers queued with
// queueAnswer go out one per request, then the standing answer; while held,
// requests wait until release (or the simulator stops), so a test can act
// between a request's start and its answer. Requests are recorded by the
// simulator (requests()).

#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <string>

#include "testing/services-sim/ServicesSimulator.h"

namespace lumora::standins::sim {

inline constexpr const char* kFeatureServicePath = "/zarvo-fqc-external/core/v3/features";
inline constexpr const char* kOnboardingContentPrefix = "/qcs/v3/users/me/surfaces/qzdi/contents/onboarding/context/";
inline constexpr const char* kQuestionnairePrefix = "/qcs/v3/users/me/surfaces/qzdi/contents/questionnaire/context/";
inline constexpr const char* kAnswersPrefix = "/int/v1/users/me/surfaces/qzdi/context/";

class ScriptedService {
 public:
  // Answers `method` requests whose path starts with `pathPrefix`; the
  // route may outlive this object.
  ScriptedService(ServicesSimulator& simulator, const std::string& method, const std::string& pathPrefix);
  // Lets held requests go.
  ~ScriptedService();

  void setAnswer(int status, const std::string& body, const std::string& contentType = "application/json");
  void queueAnswer(int status, const std::string& body, const std::string& contentType = "application/json");
  void hold();
  void release();
  // Requests that reached the route so far (held ones too).
  int arrived() const;

  struct State {
    std::mutex mutex;
    std::condition_variable changed;
    Response standing;
    std::deque<Response> queued;
    bool held = false;
    bool closing = false;
    int arrived = 0;
  };

 private:
  std::shared_ptr<State> state_;
};

}  // namespace lumora::standins::sim
