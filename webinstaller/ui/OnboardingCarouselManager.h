#pragma once
// OnboardingCarouselManager: the onboarding carousel. The application context owns one; a shell until
// its work is built.

namespace webinstaller {

class OnboardingCarouselManager {
 public:
  OnboardingCarouselManager() = default;
  ~OnboardingCarouselManager() = default;
  OnboardingCarouselManager(const OnboardingCarouselManager&) = delete;
  OnboardingCarouselManager& operator=(const OnboardingCarouselManager&) = delete;
};

}  // namespace webinstaller
