// The bridge's packet decoder over a stream of bytes read the way the
// listener reads its FIFO: a header, then the payload it announces.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "utility-services/bridge/CBPacketFormat.h"

using namespace CommunicationBridge;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  size_t pos = 0;
  while (size - pos >= kHeaderBytes) {
    unsigned char bytes[kHeaderBytes];
    std::memcpy(bytes, data + pos, kHeaderBytes);
    pos += kHeaderBytes;
    WireHeader header;
    if (!decodeHeader(bytes, header)) break;  // a broken channel
    if (header.length > size - pos) break;    // the peer went mid-packet
    CBPacket packet = packetFromPayload(header, reinterpret_cast<const char*>(data) + pos,
                                        header.length);
    pos += header.length;
    if (packet.dataLength != packet.data.size() + 1 || packet.dataLength > header.length + 1)
      std::abort();
    // What the writer makes of a received packet decodes to the same packet.
    std::string again = encodePacket(packet);
    std::memcpy(bytes, again.data(), kHeaderBytes);
    WireHeader second;
    if (!decodeHeader(bytes, second) || second.packetId != packet.packetId ||
        second.subId != packet.subId || second.length != packet.dataLength)
      std::abort();
    CBPacket back = packetFromPayload(second, again.data() + kHeaderBytes, second.length);
    if (back.data != packet.data) std::abort();
  }
  return 0;
}
