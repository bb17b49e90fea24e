#pragma once
// The view side of the parent: it receives the workflow's screen and error
// messages and answers with "UILoaded" and the user's decisions. Two
// mediators: the silent one, and the headless stand-in of the HTML one.

#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <string>

#include "installengine/core/ApplicationMode.h"

class AnalyticsManager;
class ConfigXml;
class ESDMetaData;
class MessageGateway;

class ViewMediatorBase {
 public:
  ViewMediatorBase(MessageGateway* gateway, ConfigXml* config, ApplicationMode mode,
                   AnalyticsManager* analytics, ESDMetaData* metaData);
  virtual ~ViewMediatorBase() = default;

  // A message for the view; "quit" ends loadUI.
  virtual void handleMessage(const std::string& name, const std::string& data);
  // Runs the user interface; returns when the run is over.
  virtual void loadUI() = 0;
  int getExitCode() const { return exitCode; }

 protected:
  // Sends "UILoaded" and answers the workflow until "quit".
  void runUntilQuit();
  // The answer to a screen or error message; empty for none. `answerData`
  // is the answer's data (empty unless set).
  virtual std::string answerFor(const std::string& name, const std::string& data);
  // The error code of an error message becomes the exit code; the answer is a cancel.
  std::string handleError(const std::string& data);

  std::string answerData;

  MessageGateway* gateway;
  ConfigXml* config;
  ApplicationMode mode;
  AnalyticsManager* analytics;
  ESDMetaData* metaData;
  int exitCode = 0;

 private:
  std::mutex mutex_;
  std::condition_variable arrived_;
  std::deque<std::pair<std::string, std::string>> inbox_;
};

// Answers every screen itself so an unattended run goes on, and prints its
// progress and, when destroyed, the exit-code line. The last error's code is
// the run's: 130 counts as 0, an error without a code as 1.
class ViewMediatorSilent : public ViewMediatorBase {
 public:
  ViewMediatorSilent(MessageGateway* gateway, ConfigXml* config, ApplicationMode mode,
                     AnalyticsManager* analytics, ESDMetaData* metaData);
  ~ViewMediatorSilent() override;
  void loadUI() override;

 protected:
  std::string answerFor(const std::string& name, const std::string& data) override;
};

// Headless: answers from the script file named by LUMORA_ENGINE_UI_SCRIPT
// ("<message name>=<answer name>" lines), else as the silent mediator; its
// exit code stays 0.
class ViewMediatorUI : public ViewMediatorBase {
 public:
  ViewMediatorUI(MessageGateway* gateway, ConfigXml* config, ApplicationMode mode,
                 AnalyticsManager* analytics, ESDMetaData* metaData);
  void loadUI() override;
  // Runs the folder chooser; path in/out, errorNumber the folder check's number.
  bool loadFileBrowser(std::string& path, std::string& errorNumber);

 protected:
  std::string answerFor(const std::string& name, const std::string& data) override;

 private:
  std::map<std::string, std::string> script_;
};
