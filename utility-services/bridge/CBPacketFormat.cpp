/*
 * Converts between packets and the bytes in the bridge's FIFOs: the listener decodes a header,
 * reads the payload length it announces and builds a packet from both, while senders encode header
 * and payload in one string.
 */
#include "utility-services/bridge/CBPacketFormat.h"

#include <cstring>

namespace CommunicationBridge {

bool decodeHeader(const unsigned char (&bytes)[kHeaderBytes], WireHeader& header) {
  std::memcpy(&header.packetId, bytes, 4);
  std::memcpy(&header.subId, bytes + 4, 4);
  std::memcpy(&header.length, bytes + 8, 4);
  // The listener allocates a buffer of this length before reading the payload, so the cap bounds
  // that allocation; even empty text has length 1.
  return header.length > 0 && header.length <= kMaxPayloadBytes;
}

CBPacket packetFromPayload(const WireHeader& header, const char* payload, size_t size) {
  CBPacket packet;
  packet.packetId = header.packetId;
  packet.subId = header.subId;
  const void* nul = std::memchr(payload, '\0', size);
  size_t textLength = nul ? static_cast<size_t>(static_cast<const char*>(nul) - payload) : size;
  packet.data.assign(payload, textLength);
  // A 6-byte payload "ab\0cd\0" gives the text "ab" and dataLength 3, not the header's 6.
  packet.dataLength = static_cast<uint32_t>(textLength + 1);
  return packet;
}

std::string encodePacket(const CBPacket& packet) {
  // packet.dataLength is not read, so attachPipes can leave it 0 in its key packet.
  const uint32_t length = static_cast<uint32_t>(packet.data.size() + 1);
  std::string bytes(kHeaderBytes, '\0');
  std::memcpy(&bytes[0], &packet.packetId, 4);
  std::memcpy(&bytes[4], &packet.subId, 4);
  std::memcpy(&bytes[8], &length, 4);
  bytes.append(packet.data);
  bytes.push_back('\0');
  return bytes;
}

}  // namespace CommunicationBridge
