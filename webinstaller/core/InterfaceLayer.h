#pragma once
// What the core needs of the web installer's interface (webinstaller/ui):
// the interface's objects that the application context owns, made and
// destroyed by the interface, and the few operations of theirs the core
// calls. ui/ implements it (installInterfaceLayer in ui/InterfaceParts.h);
// without it the context holds none of the interface's objects.

#include <string>
#include <utility>

namespace webinstaller {

class CompatibilityCheck;
class FeaturesData;
class LwtWorkflowHandler;
class MessagingClientConfig;
class OnboardingCarouselManager;
class ProductsData;
class SurveyManager;
class UserProfile;
class ViewMediatorBase;

// An owned pointer to an object whose type the owner need not know: the
// maker hands over the function that destroys it.
template <typename T>
class Owned {
 public:
  using Deleter = void (*)(T*);
  Owned() = default;
  Owned(T* object, Deleter deleter) : object_(object), deleter_(deleter) {}
  ~Owned() { reset(); }
  Owned(Owned&& other) noexcept
      : object_(std::exchange(other.object_, nullptr)), deleter_(other.deleter_) {}
  Owned& operator=(Owned&& other) noexcept {
    if (this != &other) {
      reset();
      object_ = std::exchange(other.object_, nullptr);
      deleter_ = other.deleter_;
    }
    return *this;
  }
  Owned(const Owned&) = delete;
  Owned& operator=(const Owned&) = delete;

  T* get() const { return object_; }
  T* operator->() const { return object_; }
  T& operator*() const { return *object_; }
  explicit operator bool() const { return object_ != nullptr; }
  void reset() {
    T* object = std::exchange(object_, nullptr);
    if (object && deleter_) deleter_(object);
  }

 private:
  T* object_ = nullptr;
  Deleter deleter_ = nullptr;
};

template <typename T>
Owned<T> makeOwned(T* object) {
  return Owned<T>(object, [](T* p) { delete p; });
}

class InterfaceLayer {
 public:
  virtual ~InterfaceLayer() = default;

  virtual Owned<UserProfile> createUserProfile() = 0;
  virtual Owned<SurveyManager> createSurveyManager() = 0;
  virtual Owned<CompatibilityCheck> createCompatibilityCheck() = 0;
  virtual Owned<ProductsData> createProductsData() = 0;
  virtual Owned<FeaturesData> createFeaturesData() = 0;
  virtual Owned<MessagingClientConfig> createMessagingClientConfig() = 0;
  virtual Owned<OnboardingCarouselManager> createOnboardingCarouselManager() = 0;
  virtual Owned<LwtWorkflowHandler> createLwtWorkflowHandler() = 0;
  // The interactive parent's mediator; it loads the page translations of
  // `locale` and may replace it by "en_US".
  virtual Owned<ViewMediatorBase> createViewMediatorUI(int argc, char** argv,
                                                       std::string& locale) = 0;
  virtual Owned<ViewMediatorBase> createViewMediatorSilent() = 0;

  virtual void setUserEnvironment(UserProfile& profile, const std::string& environment) = 0;
  virtual bool checkIfUserLoggedIn(UserProfile& profile) = 0;
  // Pre-initialisation's facts for analytics: the event-tracking install
  // type, an update run, the installed desktop app's version; then the
  // start of ingest.
  virtual void setInstallType(const std::string& /*type*/) {}
  virtual void setUpdateRun(bool /*update*/) {}
  virtual void setInstalledVersion(const std::string& /*version*/) {}
  virtual bool initIngest(bool /*isESD*/) { return true; }
  // The end of the run's analytics: event tracking closed, then ingest
  // finalised.
  virtual void closeAnalytics() = 0;
};

// The process's layer (null until set); set before the first
// ApplicationContext::getInstance.
void setInterfaceLayer(InterfaceLayer* layer);
InterfaceLayer* interfaceLayer();

}  // namespace webinstaller
