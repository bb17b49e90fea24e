#pragma once
// The configuration of the pages' messaging client: which application it
// serves, for which user and in which environment. Built once from the
// application context, the user profile and the configuration store; later
// sign-ins do not change it. The application context owns one.

#include <memory>
#include <string>

namespace Json {
class Value;
}

namespace webinstaller {

class MessagingClientConfig {
 public:
  MessagingClientConfig();
  ~MessagingClientConfig();
  MessagingClientConfig(const MessagingClientConfig&) = delete;
  MessagingClientConfig& operator=(const MessagingClientConfig&) = delete;

  // The object in compact form, followed by a line feed.
  std::string getJsonString() const;

 private:
  std::unique_ptr<Json::Value> config_;
};

}  // namespace webinstaller
