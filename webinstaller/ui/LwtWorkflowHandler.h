#pragma once
// LwtWorkflowHandler: the log-collector flow. The application context owns one; a shell until
// its work is built.

namespace webinstaller {

class LwtWorkflowHandler {
 public:
  LwtWorkflowHandler() = default;
  ~LwtWorkflowHandler() = default;
  LwtWorkflowHandler(const LwtWorkflowHandler&) = delete;
  LwtWorkflowHandler& operator=(const LwtWorkflowHandler&) = delete;
};

}  // namespace webinstaller
