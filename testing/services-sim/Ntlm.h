#pragma once
// The few NTLM messages a proxy challenge needs: recognising the client's
// negotiate and authenticate messages, reading the domain and user of the
// latter, and making a challenge message.

#include <string>

namespace lumora::standins::sim::ntlm {

// The message type (1, 2 or 3) of decoded NTLM bytes, 0 when they are none.
int messageType(const std::string& message);

// Domain and user of an authenticate (type 3) message; false when malformed.
bool readAuthenticate(const std::string& message, std::string& domain, std::string& user);

// A challenge (type 2) message with the given 8-byte server challenge.
std::string makeChallenge(const std::string& serverChallenge);

}  // namespace lumora::standins::sim::ntlm
