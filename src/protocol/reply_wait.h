// Waiting for a reply's bytes: the wait on the port, and whether the bytes hold a whole frame.
#pragma once

#include <cstddef>
#include <cstdint>

#include "protocol/framing.h"
#include "protocol/phone_channel.h"

namespace flotilla::protocol {

// Waits until more than `have` bytes are waiting on the channel's port, or `ms` have passed.
// A port that is not open has nothing to wait for: the time passes all the same, so the
// exchange's time-out runs as it does against a silent stick.
bool AwaitInput(PhoneChannel& channel, uint32_t have, uint32_t ms);

// True when `data` holds exactly one sound reply frame of `mode`: it ends with the closing
// flag and its FCS holds, so that unframing it would succeed. Never true in Raw mode, whose
// bytes carry no framing the exchange could rely on.
bool HoldsWholeFrame(PacketMode mode, const uint8_t* data, size_t length);

}  // namespace flotilla::protocol
