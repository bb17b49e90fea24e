#pragma once
// OnboardingCarouselManager: the onboarding carousel. The application context owns one; a shell until
// its work is built.

#include <string>

namespace webinstaller {

class OnboardingCarouselManager {
 public:
  OnboardingCarouselManager() = default;
  ~OnboardingCarouselManager() = default;
  OnboardingCarouselManager(const OnboardingCarouselManager&) = delete;
  OnboardingCarouselManager& operator=(const OnboardingCarouselManager&) = delete;

  // Shells until the carousel is built: each logs its call.
  void showOnboarding();
  static void handleOnboardingRendered(const std::string& data);
  void handleOnboardingAction(const std::string& data);
};

}  // namespace webinstaller
