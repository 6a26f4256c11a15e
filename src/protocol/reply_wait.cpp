// Waiting for a reply's bytes.
#include "protocol/reply_wait.h"

#include <array>

namespace flotilla::protocol {

bool AwaitInput(PhoneChannel& channel, uint32_t have, uint32_t ms) {
  if (!channel.Port().IsOpen()) {
    channel.Clock().Sleep(ms);
    channel.NoteSilence();
    return false;
  }
  if (channel.Port().WaitForInput(have, ms)) return true;
  channel.NoteSilence();
  return false;
}

bool HoldsWholeFrame(PacketMode mode, const uint8_t* data, size_t length) {
  if (mode == PacketMode::Raw || length > PhoneChannel::kReceiveCapacity) return false;
  std::array<uint8_t, PhoneChannel::kReceiveCapacity> packet;
  const FrameScan scan = ScanFrame(mode, FrameStart::Reply, data, length, packet.data());
  return scan.result == FrameScan::Result::Frame && scan.consumed == length;
}

}  // namespace flotilla::protocol
