#pragma once
// What the worker's steps send to the parent, recorded; and a scenario
// property list written for a library stand-in.

#include <algorithm>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "installengine/core/WorkerMessages.h"
#include "utility/XMLParser1.h"

class RecordedMessages : public WorkerMessages {
 public:
  void sendToParent(const std::string& name, const std::string& data) override {
    std::lock_guard<std::mutex> hold(lock_);
    messages_.emplace_back(name, data);
  }
  std::vector<std::pair<std::string, std::string>> all() const {
    std::lock_guard<std::mutex> hold(lock_);
    return messages_;
  }
  std::vector<std::string> names() const {
    std::vector<std::string> out;
    for (const auto& m : all()) out.push_back(m.first);
    return out;
  }
  // The named child of /messageData of each message of that name.
  std::vector<std::string> values(const std::string& name, const std::string& child) const {
    std::vector<std::string> out;
    for (const auto& m : all()) {
      if (m.first != name) continue;
      KIVAUtils::XMLParser1 doc;
      std::string value;
      if (doc.initWithXMLString(m.second)) doc.stringValueForXQuery("//" + child, value);
      out.push_back(value);
    }
    return out;
  }
  void clear() {
    std::lock_guard<std::mutex> hold(lock_);
    messages_.clear();
  }

 private:
  mutable std::mutex lock_;
  std::vector<std::pair<std::string, std::string>> messages_;
};
