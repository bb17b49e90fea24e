#pragma once
// Where the worker's job steps send their messages: the parent process.

#include <string>

class WorkerMessages {
 public:
  virtual void sendToParent(const std::string& name, const std::string& data) = 0;

 protected:
  ~WorkerMessages() = default;
};
