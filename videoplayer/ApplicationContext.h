#pragma once
// The video player's one context: its window controller and view mediator,
// the applet's identity from the init XML, the last video description and
// the last player report of the page. Made on first use, destroyed at
// finalize; used on the main thread.

#include <memory>
#include <string>

class WindowController;
class ViewMediator;

namespace videoplayer {

class ApplicationContext {
 public:
  static ApplicationContext* GetInstance();
  static bool InstanceExists();
  static void DestroyInstance();

  ApplicationContext(const ApplicationContext&) = delete;
  ApplicationContext& operator=(const ApplicationContext&) = delete;

  WindowController* windowController() const { return windowController_.get(); }
  ViewMediator* viewMediator() const { return viewMediator_.get(); }

  std::string appletID;
  std::string appletVersion;
  std::string appletInstanceID;
  std::string appletDIR;
  std::string videoData;   // the payload of the last "OpenPlayer"
  std::string playerInfo;  // the page's last report

 private:
  ApplicationContext();
  ~ApplicationContext();

  std::unique_ptr<WindowController> windowController_;
  std::unique_ptr<ViewMediator> viewMediator_;
};

}  // namespace videoplayer
