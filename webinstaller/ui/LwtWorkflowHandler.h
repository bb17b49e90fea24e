#pragma once
// LwtWorkflowHandler: the log-collector flow. The application context owns one; a shell until
// its work is built.

#include <string>

namespace webinstaller {

class LwtWorkflowHandler {
 public:
  LwtWorkflowHandler() = default;
  ~LwtWorkflowHandler() = default;
  LwtWorkflowHandler(const LwtWorkflowHandler&) = delete;
  LwtWorkflowHandler& operator=(const LwtWorkflowHandler&) = delete;

  // A shell until the log collector is built: logs its call.
  void startLwtWorkflow(const std::string& data);
};

}  // namespace webinstaller
