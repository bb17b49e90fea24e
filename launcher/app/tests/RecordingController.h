/*
 * Stands in for the launcher's window in tests: each overridden call becomes a line made of a
 * fixed word and its arguments, if it has some, appended to one list in call order. Calls may come
 * from several threads, so add() and recorded() share one mutex.
 */
#pragma once
// A window controller that records each call as one short line.

#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "launcher/app/QBTWindowController.h"

class RecordingController : public QBTWindowController {
 public:
  std::vector<std::string> calls;  // read it directly once the caller's threads are done

  // The calls so far, while other threads may still call.
  std::vector<std::string> recorded() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return calls;
  }

  void enableProgressScreenWithTitle(const std::string& title, bool quitEnabled) override {
    // A flag is written as 1 or 0, so the title "Installing" with quitEnabled true gives "progress
    // Installing 1".
    add("progress " + title + " " + std::to_string(quitEnabled));
  }
  void enableWarningErrorScreen(const std::string& message, bool enableRetry) override {
    add("warning " + message + " " + std::to_string(enableRetry));
  }
  void enableFatalErrorScreen(const std::string& message, bool enableZSALink) override {
    add("fatal " + message + " " + std::to_string(enableZSALink));
  }
  void updateProgressTitle(const std::string& title) override { add("title " + title); }
  void updateProgressPercent(float percent) override {
    std::ostringstream text;
    // A stream prints 50 as "50", where std::to_string would give "50.000000".
    text << "percent " << percent;
    add(text.str());
  }
  void enableQuitButton(bool enabled) override { add("quit " + std::to_string(enabled)); }
  void ShowProxyDialogWithTitle(const std::string& title, const std::string& user,
                                const std::string& password) override {
    add("proxy " + title + " " + user + " " + password);
  }
  void showConfirmatinoDialogForQuit() override { add("confirmQuit"); }
  void closeUI() override { add("close"); }

 private:
  void add(const std::string& call) {
    std::lock_guard<std::mutex> lock(mutex_);
    calls.push_back(call);
  }
  // Mutable because recorded() is const and still has to lock.
  mutable std::mutex mutex_;
};
