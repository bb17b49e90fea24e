// A test applet built on the applet side: "Echo" and "Both" in the name
// table, "Both" and "Whole" in the message-object table, "Empty" answering
// an empty owned text, "AskParent" sending "Hello" to its parent, and
// "MakeInstance" making a per-instance manager that answers "Echo" itself.

#include "videoplayer/applet/AppletMessageManager.h"

extern "C" {
__attribute__((visibility("default"))) const char* kModuleName = "appletside";
}

namespace {

class TestAppletManager : public AppletMessageManager {
 public:
  int initialize(const char* initXml, InitializationStructure* init) override {
    using Named = AppletMessageOutput (AppletMessageManager::*)(std::string);
    using Whole = AppletMessageOutput (AppletMessageManager::*)(MessageObject);
    mFunctionMapper.addFunction("Echo", static_cast<Named>(&TestAppletManager::echo));
    mFunctionMapper.addFunction("Both", static_cast<Named>(&TestAppletManager::echo));
    mFunctionMapper.addFunction("Empty", static_cast<Named>(&TestAppletManager::empty));
    mFunctionMapper.addFunction("AskParent", static_cast<Named>(&TestAppletManager::askParent));
    mFunctionMessageObjectMapper.addFunction("Both", static_cast<Whole>(&TestAppletManager::whole));
    mFunctionMessageObjectMapper.addFunction("Whole", static_cast<Whole>(&TestAppletManager::whole));
    mFunctionMessageObjectMapper.addFunction("MakeInstance", static_cast<Whole>(&TestAppletManager::makeInstance));
    return AppletMessageManager::initialize(initXml, init);
  }
  AppletMessageManager* createNewInstance() const override {
    auto* manager = new TestAppletManager(*this);
    manager->own = true;
    return manager;
  }

 private:
  AppletMessageOutput echo(std::string payload) {
    return AppletMessageOutput((own ? "own:" : "main:") + appletInstanceID + ":" + payload);
  }
  AppletMessageOutput empty(std::string) { return AppletMessageOutput(std::string()); }
  AppletMessageOutput askParent(std::string payload) {
    return AppletMessageOutput(sendMessageToParent("Hello", payload, false));
  }
  AppletMessageOutput whole(MessageObject message) { return AppletMessageOutput("whole:" + message.message); }
  AppletMessageOutput makeInstance(MessageObject message) {
    AppletMessageManager* made = getInstance(message.xmlData, true);
    return AppletMessageOutput(made ? made->appletInstanceID : std::string("none"));
  }
  bool own = false;
};

TestAppletManager gMain;

}  // namespace

AppletMessageManager* GetMessageManager() { return &gMain; }
