#pragma once
// OnboardingCarouselManager: the onboarding carousel of an in-app install.
// It fetches the cards' content from the content service in the
// background when the main screen shows, and hands it to the page once the
// page is ready for it (after a spinner when it was not there yet),
// reporting the request and the user's way through the cards.
//
// The completion runs on the connector's request thread, showOnboarding on
// the main thread or the survey's request thread: one lock is held over
// each transition and its message to the page. The destructor waits for a
// request in flight.

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "utility-services/http/HTTPConnector.h"

namespace webinstaller {

enum OnboardingState : int32_t {
  ONBOARDING_NOT_STARTED = 0,
  ONBOARDING_FETCHING = 1,
  ONBOARDING_FAILED = 2,
  ONBOARDING_FETCHED = 3,
  ONBOARDING_SHOWN = 4,
};

class OnboardingCarouselManager {
 public:
  OnboardingCarouselManager();
  ~OnboardingCarouselManager();
  OnboardingCarouselManager(const OnboardingCarouselManager&) = delete;
  OnboardingCarouselManager& operator=(const OnboardingCarouselManager&) = delete;

  // Starts the request once.
  void startOnboardingWorkflow();
  // The page is ready for the carousel.
  void showOnboarding();
  static void handleOnboardingRendered(const std::string& data);
  static void handleOnboardingAction(const std::string& data);
  static void onOnboardingResponse(int32_t status, const std::map<std::string, std::string>& headers,
                                   const std::string& body, void* manager);

  static std::string makeContent(const std::string& body);
  static std::string makeErrorContent();
  std::string requestUrl() const;

  OnboardingState getState() const;

  bool showRequested = false;
  std::string content;
  int64_t requestStartMs = 0;
  OnboardingState state = ONBOARDING_NOT_STARTED;
  KIVAUtils::HTTPRequest request;
  std::map<std::string, std::string> headers;

 private:
  // Callers hold lock_.
  void setState(OnboardingState next);
  void startLocked();
  void completeLocked(int32_t status, const std::string& body);

  mutable std::recursive_mutex lock_;
  // Declared last, so it goes first: its destructor waits for the
  // completion, which still uses the members above.
  std::unique_ptr<KIVAUtils::HTTPConnector> connector;
};

}  // namespace webinstaller
