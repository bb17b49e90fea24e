#pragma once
// The base of an applet's message manager: the name tables that dispatch the
// core module's messages, optional per-instance managers, and the helpers
// that send messages to the core, the container, the host and other applets.

#include <map>
#include <string>

#include "moduleinterface/ExternalGatewayBase.h"
#include "moduleinterface/MessageObject.h"
#include "moduleinterface/MessageStruct.h"
#include "videoplayer/applet/AppletMessageOutput.h"
#include "videoplayer/applet/ClassFunctionMapper.h"

class AppletMessageManager {
 public:
  AppletMessageManager() = default;
  virtual ~AppletMessageManager() = default;

  // Registers the core's functions, installs its log function as the
  // utility library's hook and reads the init XML; 1.
  virtual int initialize(const char* initXml, InitializationStructure* init);
  // Deletes every per-instance manager; false.
  virtual bool finalize(const char* text);
  // The name table first, then the message-object table; false (and an
  // empty output) for a name in neither.
  virtual bool processMessage(const std::string& name, const std::string& payload, AppletMessageOutput& output,
                              const MessageObject& message);
  virtual ExternalGatewayBase& getExternalGateway();
  // Fills only empty source fields from this manager; the core's reply.
  virtual std::string sendMessage(MessageObject& message);
  virtual std::string sendSyncMessageToCore(const std::string& name, const std::string& payload);
  virtual std::string sendAsyncMessageToCore(const std::string& name, const std::string& payload);
  virtual std::string sendSyncMessageToContainer(const std::string& name, const std::string& payload);
  virtual std::string sendAsyncMessageToContainer(const std::string& name, const std::string& payload);
  virtual std::string sendSyncMessageToProcessExe(const std::string& name, const std::string& payload);
  virtual std::string sendAsyncMessageToProcessExe(const std::string& name, const std::string& payload,
                                                   bool mainThread);
  virtual std::string sendSyncMessageToApplet(const std::string& targetID, const std::string& targetVersion,
                                              const std::string& name, const std::string& payload);
  virtual std::string sendAsyncMessageToApplet(const std::string& targetID, const std::string& targetVersion,
                                               const std::string& name, const std::string& payload);
  // To the applet's parent, asked of the core ("GetAppletRelation") once.
  virtual std::string sendMessageToParent(const MessageObject& message);
  virtual std::string sendMessageToParent(const std::string& name, const std::string& payload, bool isAsync);
  // A new per-instance manager; the base keeps none.
  virtual AppletMessageManager* createNewInstance() const { return nullptr; }

  // The manager of an instance, made through the main manager's
  // createNewInstance when `create` is set; null when there is none.
  static AppletMessageManager* getInstance(const std::string& instanceID, bool create);
  static bool removeInstance(const std::string& instanceID);
  static bool removeInstance(AppletMessageManager* manager);

  // Loads another applet through the core; `instanceID` gets the core's.
  bool LoadApplet(const std::string& appletID, const std::string& appletVersion, std::string& instanceID);
  // True only for the core's reply "true".
  bool UnloadApplet(const std::string& appletID, const std::string& appletVersion, const std::string& instanceID);
  // <appletDIR>/<name>UI.bundle/Contents/Resources when it exists, else <appletDIR>/resource.
  std::string getResourceDir() const;

  bool isHighDPI = false;
  std::string appletID;
  std::string appletVersion;
  std::string appletInstanceID;
  std::string appletDIR;

  static KIVAUtils::ClassFunctionMapper<AppletMessageOutput, std::string, AppletMessageManager> mFunctionMapper;
  static KIVAUtils::ClassFunctionMapper<AppletMessageOutput, MessageObject, AppletMessageManager>
      mFunctionMessageObjectMapper;
  static std::map<std::string, AppletMessageManager*> mInstances;

 protected:
  ExternalGatewayBase gateway;
  std::string parentID;
  std::string parentVersion;
};

// The applet's main manager; provided by each applet.
AppletMessageManager* GetMessageManager();
