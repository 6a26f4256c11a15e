// Waiting for a reply's bytes.
#include "protocol/reply_wait.h"

#include <array>
#include <cstring>

namespace flotilla::protocol {

bool AwaitInput(PhoneChannel& channel, uint32_t have, uint32_t ms) {
  if (!channel.Port().IsOpen()) {
    channel.Clock().Sleep(ms);
    return false;
  }
  return channel.Port().WaitForInput(have, ms);
}

bool HoldsWholeFrame(PacketMode mode, const uint8_t* data, size_t length) {
  if (mode == PacketMode::Raw || length == 0 || data[length - 1] != kFlag) return false;
  // Unframing works in place: try it on a copy, with room for a missing opening flag.
  std::array<uint8_t, PhoneChannel::kReceiveCapacity + 1> copy;
  if (length > PhoneChannel::kReceiveCapacity) return false;
  std::memcpy(copy.data(), data, length);
  size_t n = length;
  return UnframeInPlace(mode, copy.data(), n, copy.size()) == UnframeStatus::Ok;
}

}  // namespace flotilla::protocol
