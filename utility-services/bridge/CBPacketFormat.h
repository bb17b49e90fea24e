#pragma once
// The bridge's wire format (see FORMAT-bridge.md): a 12-byte header of three
// native-order 32-bit words (packet id, sub id, payload length counting the
// NUL) followed by the payload text and one NUL byte.

#include <cstddef>
#include <cstdint>
#include <string>

namespace CommunicationBridge {

struct CBPacket {
  int32_t packetId = 0;
  int32_t subId = 0;
  uint32_t dataLength = 0;
  std::string data;
};

// Largest payload carried, the terminating NUL included.
constexpr uint32_t kMaxPayloadBytes = 409600;
constexpr size_t kHeaderBytes = 12;

struct WireHeader {
  int32_t packetId = 0;
  int32_t subId = 0;
  uint32_t length = 0;
};

// Reads a header; false when it announces no payload or more than the limit,
// which the reader treats as a broken channel.
bool decodeHeader(const unsigned char (&bytes)[kHeaderBytes], WireHeader& header);

// The packet a received payload gives: its text up to the first NUL (never
// beyond `size`), dataLength = that text's length + 1.
CBPacket packetFromPayload(const WireHeader& header, const char* payload, size_t size);

// Header and payload bytes of `packet`, the length computed from its text.
std::string encodePacket(const CBPacket& packet);

}  // namespace CommunicationBridge
