#pragma once
// MessagingClientConfig: the messaging client configuration. The application context owns one; a shell until
// its work is built.

namespace webinstaller {

class MessagingClientConfig {
 public:
  MessagingClientConfig() = default;
  ~MessagingClientConfig() = default;
  MessagingClientConfig(const MessagingClientConfig&) = delete;
  MessagingClientConfig& operator=(const MessagingClientConfig&) = delete;
};

}  // namespace webinstaller
