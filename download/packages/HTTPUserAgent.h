#pragma once
// The suite's "User-Agent" text for package and catalogue requests.

#include <string>

// The deliverable's own version; the web installer's build defines 5.9.0.372.
#ifndef LUMORA_USER_AGENT_VERSION
#define LUMORA_USER_AGENT_VERSION "5.9.0.373"
#endif

namespace zarvo::Lumora {

class HTTPUserAgent {
 public:
  // "Lumora/<version>/Mac-<major>.<minor>" of the running system, for
  // example Lumora/5.9.0.373/Mac-10.15.
  static std::string getHTTPUserAgentForFQC();
};

}  // namespace zarvo::Lumora
