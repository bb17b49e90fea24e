#pragma once
// MessagingClientConfig: the messaging client configuration. The application context owns one; a shell until
// its work is built.

#include <string>

namespace webinstaller {

class MessagingClientConfig {
 public:
  MessagingClientConfig() = default;
  ~MessagingClientConfig() = default;
  MessagingClientConfig(const MessagingClientConfig&) = delete;
  MessagingClientConfig& operator=(const MessagingClientConfig&) = delete;

  // The configuration as the page's data text; empty in the shell.
  std::string getJsonString() const { return std::string(); }
};

}  // namespace webinstaller
