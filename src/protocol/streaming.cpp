// The streaming download protocol: little-endian packets, multi-frame stream-write replies.
#include "protocol/streaming.h"

#include <array>
#include <cstring>

#include "protocol/byte_order.h"
#include "protocol/download_codes.h"
#include "protocol/framing.h"
#include "protocol/operation_text.h"
#include "protocol/reply_wait.h"
#include "protocol/transact.h"

namespace flotilla::protocol {
namespace {

using namespace stream_code;

constexpr char kHostName[] = "QCOM fast download protocol host";

bool Request(PhoneChannel& channel, uint8_t code, const uint8_t* fields, size_t length) {
  channel.ResetForRequest();
  channel.SetMode(PacketMode::Streaming);
  return channel.SetRequest(code, fields, length);
}

bool Exchange(PhoneChannel& channel, uint8_t code, const uint8_t* fields, size_t length,
              uint8_t attempts, uint32_t timeout_ms) {
  return Request(channel, code, fields, length) && Transact(channel, attempts, timeout_ms);
}

// The reason of an error frame (code first), read safely from what the frame holds.
uint32_t ReasonOf(const uint8_t* packet, size_t length) {
  uint8_t reason[4] = {};
  for (size_t i = 0; i < 4 && 1 + i < length; ++i) reason[i] = packet[1 + i];
  return ReadLe32(reason);
}

}  // namespace

StreamReplyScan ScanStreamWriteReply(uint8_t* data, size_t length, FrameStart start,
                                     uint32_t address) {
  StreamReplyScan scan;
  while (scan.consumed < length) {
    uint8_t* const packet = data + scan.consumed;
    const FrameScan frame =
        ScanFrame(PacketMode::Streaming, start, packet, length - scan.consumed, packet);
    start = FrameStart::Between;
    scan.consumed += frame.consumed;
    // A frame still open at the end is incomplete: the caller keeps it and waits for the rest.
    if (frame.result == FrameScan::Result::NeedMore) break;
    if (frame.result == FrameScan::Result::Damaged) {
      scan.verdict = StreamReplyScan::Verdict::Damaged;
      return scan;
    }
    const size_t fields = frame.packet_length;  // code and fields, without the FCS
    if (packet[0] == stream_code::kError) {
      scan.verdict = StreamReplyScan::Verdict::Refused;
      scan.reason = ReasonOf(packet, fields);
      return scan;
    }
    // Only a block-written frame with this block's address confirms it; one for another
    // address answers an earlier request that was given up on, and is passed over. The
    // probe is not written anywhere, so any block-written frame answers it.
    if (packet[0] == stream_code::kBlockWritten && fields >= 5 &&
        (address == kStreamProbeAddress || ReadLe32(packet + 1) == address))
      scan.verdict = StreamReplyScan::Verdict::Written;
  }
  return scan;
}

const char* StreamErrorText(uint32_t reason) {
  switch (reason) {
    case 2: return "Invalid destination address";
    case 3: return "Invalid length";
    case 4: return "Unexpected end of packet";
    case 5: return "Invalid Command";
    case 7: return "Operation failed";
    case 8: return "Wrong Flash Intelligent ID";
    case 9: return "Bad programming voltage";
    case 10: return "Write-verify failed";
    case 12: return "Incorrect security code";
    case 13: return "Cannot power down phone";
    case 14: return "NAND flash programming not supported";
    case 15: return "Command out of sequence";
    case 16: return "Close did not succeed";
    case 17: return "Incompatible feature bits";
    case 18: return "Out of space";
    default: return "Illegal reason";
  }
}

bool ParseStreamReply(PhoneChannel& channel) {
  if (channel.ReplyCode() == kError) {
    channel.SetErrorReason(ReasonOf(channel.ReceiveBuffer(), channel.ReceiveLength() >= 2
                                                                  ? channel.ReceiveLength() - 2
                                                                  : 0));
    return false;
  }
  if (channel.ReplyCode() == static_cast<uint8_t>(channel.RequestCommand() + 1)) return true;
  channel.SetErrorText("The Received Data from the Phone Answers Another Request");
  return false;
}

void UnsettledBlocks::QuietAt(uint32_t tick) {
  size_t settled = 0;
  while (settled < blocks_.size() &&
         platform::Elapsed(blocks_[settled].confirmed_at, tick) >= kStreamSettleMs)
    ++settled;
  blocks_.erase(blocks_.begin(), blocks_.begin() + static_cast<std::ptrdiff_t>(settled));
}

namespace {

// A frame begun within the settle time may be the refusal: it is waited for this long more.
constexpr uint32_t kSettleFrameLimitMs = 1000;

enum class SettleLook { Quiet, Refused, Damaged };

// Watches the port for `ms` from now for a frame that refuses what was just confirmed. What
// comes is read and judged frame by frame; answers to other requests are passed over. The look
// always takes what is already waiting, even when `ms` is 0.
SettleLook LookForRefusal(PhoneChannel& channel, uint32_t ms, uint32_t& reason) {
  platform::Clock& clock = channel.Clock();
  const uint32_t start = clock.TickCount();
  std::array<uint8_t, PhoneChannel::kReceiveCapacity> data;
  size_t held = 0;  // an incomplete frame kept from the last read
  // The first bytes after the confirmation begin a reply: they may lack their opening flag.
  FrameStart begins = FrameStart::Reply;
  for (;;) {
    const uint32_t waiting = channel.Port().BytesWaiting();
    if (waiting > 0) {
      if (held >= PhoneChannel::kReceiveCapacity) return SettleLook::Damaged;
      const size_t room = PhoneChannel::kReceiveCapacity - held;
      const uint32_t want = static_cast<uint32_t>(waiting < room ? waiting : room);
      const uint32_t got = channel.Port().Read(data.data() + held, want);
      if (got == 0) return SettleLook::Damaged;  // counted but not readable: a port going away
      const size_t length = held + got;
      const StreamReplyScan scan =
          ScanStreamWriteReply(data.data(), length, begins, kStreamProbeAddress);
      if (scan.verdict == StreamReplyScan::Verdict::Refused) {
        reason = scan.reason;
        return SettleLook::Refused;
      }
      if (scan.verdict == StreamReplyScan::Verdict::Damaged) return SettleLook::Damaged;
      if (scan.consumed > 0) begins = FrameStart::Between;
      held = length - scan.consumed;
      if (held) std::memmove(data.data(), data.data() + scan.consumed, held);
      continue;
    }
    const uint32_t elapsed = platform::Elapsed(start, clock.TickCount());
    if (elapsed >= ms && held == 0) return SettleLook::Quiet;
    const uint32_t limit = held == 0 ? ms : ms + kSettleFrameLimitMs;
    // A frame begun within the settle time that never closes may have been the refusal.
    if (elapsed >= limit) return SettleLook::Damaged;
    AwaitInput(channel, 0, limit - elapsed);
  }
}

// The settle look after a stream write's confirmation: false, with ErrorText set, when the
// block was refused after all.
bool BlockSettles(PhoneChannel& channel, uint32_t ms) {
  uint32_t reason = 0;
  switch (LookForRefusal(channel, ms, reason)) {
    case SettleLook::Quiet:
      return true;
    case SettleLook::Refused:
      channel.SetErrorReason(reason);
      channel.SetErrorText(StreamErrorText(reason));
      return false;
    case SettleLook::Damaged:
      channel.SetErrorText("the Received Data is Wrong with CRC Checksum");
      return false;
  }
  return false;
}

}  // namespace

bool StreamSettle(PhoneChannel& channel, UnsettledBlocks& unsettled) {
  if (unsettled.Empty()) return true;
  const uint32_t since = platform::Elapsed(unsettled.NewestAt(), channel.Clock().TickCount());
  if (!BlockSettles(channel, since < kStreamSettleMs ? kStreamSettleMs - since : 0)) return false;
  unsettled.Clear();
  return true;
}

// True when the bytes settle the block at once: a sound error frame refuses it, or a sound
// frame confirms it with nothing after it. A frame that has begun behind the confirmation is
// part of the same reply and may still refuse the block, so it is waited for. Anything else (a
// damaged frame, answers to other blocks, a frame still open) waits until the bytes stop.
bool SettlesBlock(const uint8_t* data, size_t length, FrameStart start, uint32_t address) {
  std::array<uint8_t, PhoneChannel::kReceiveCapacity> copy;
  std::memcpy(copy.data(), data, length);
  const StreamReplyScan scan = ScanStreamWriteReply(copy.data(), length, start, address);
  return scan.verdict == StreamReplyScan::Verdict::Refused ||
         (scan.verdict == StreamReplyScan::Verdict::Written && scan.consumed == length);
}

// The wait for a stream-write reply looks twice per pass, each look a wait of `look_ms` that
// ends when bytes come; the looks grow by 1 ms per pass, so a stick that is slow to answer (a
// long erase) costs few wake-ups, and one that never answers is given up on after the same
// passes as ever.
bool StreamExchange(PhoneChannel& channel, uint32_t address, UnsettledBlocks* unsettled) {
  const uint32_t frame_length = channel.FrameRequest();
  if (frame_length == 0) return false;
  platform::Clock& clock = channel.Clock();
  // Nothing unread: the blocks confirmed long enough ago were not refused.
  if (unsettled && !unsettled->Empty() && channel.Port().BytesWaiting() == 0)
    unsettled->QuietAt(clock.TickCount());
  if (channel.Port().WriteStream(channel.TransmitBuffer(), frame_length) != frame_length) {
    channel.SetErrorText("Port Cannot Send desired data to the Phone");
    return false;
  }
  const uint32_t start = clock.TickCount();
  uint32_t look_ms = 2;
  int looks = 0;
  uint8_t* data = channel.ReceiveBuffer();
  size_t length = 0;  // bytes in the receive buffer: a frame kept from before, then new ones
  size_t kept = 0;    // of them, the incomplete frame kept when the last bytes were judged
  size_t fresh = 0;   // bytes read since then
  // Whether the bytes begin a reply, whose first frame may lack its opening flag.
  FrameStart begins = FrameStart::Reply;
  channel.SetReceiveLength(0);
  for (;;) {
    bool judge = false;
    if (AwaitInput(channel, 0, look_ms)) {
      // A frame kept from before may already fill the receive buffer.
      if (kept >= PhoneChannel::kReceiveCapacity) {
        channel.SetErrorText("The Received Data from the Phone is Too Large");
        return false;
      }
      const size_t room = PhoneChannel::kReceiveCapacity - kept - fresh;
      const uint32_t waiting = channel.Port().BytesWaiting();
      const uint32_t want = static_cast<uint32_t>(waiting < room ? waiting : room);
      // The first bytes after a judgement that kept nothing begin a reply.
      if (fresh == 0 && kept == 0) begins = FrameStart::Reply;
      const uint32_t got = channel.Port().Read(data + length, want);
      if (got == 0) return false;
      length += got;
      fresh += got;
      channel.SetReceiveLength(length);
      judge = fresh >= PhoneChannel::kReceiveCapacity - kept ||
              SettlesBlock(data, length, begins, address);
    } else {
      judge = fresh > 0;  // the bytes stopped for a whole look: take what came
      if (!judge && kept == 0 && unsettled) unsettled->QuietAt(clock.TickCount());
    }

    if (judge) {
      const uint32_t elapsed_ms = platform::Elapsed(start, clock.TickCount());
      channel.SetErrorText(FormatText("time is %d(ms)", static_cast<int>(elapsed_ms)));
      const StreamReplyScan scan = ScanStreamWriteReply(data, length, begins, address);
      switch (scan.verdict) {
        case StreamReplyScan::Verdict::Written:
          if (unsettled) {
            unsettled->Add(address, clock.TickCount());
            return true;
          }
          return BlockSettles(channel, kStreamSettleMs);
        case StreamReplyScan::Verdict::Refused:
          channel.SetErrorReason(scan.reason);
          channel.SetErrorText(StreamErrorText(scan.reason));
          return false;
        case StreamReplyScan::Verdict::Damaged:
          channel.SetErrorText("the Received Data is Wrong with CRC Checksum");
          return false;
        case StreamReplyScan::Verdict::Unconfirmed:
          break;
      }
      // A stick that keeps sending other blocks' answers still gets no more than the limit.
      if (elapsed_ms > kStreamReplyLimitMs) return false;
      // Nothing for this block yet: keep the incomplete frame, drop the rest, wait on.
      kept = length - scan.consumed;
      if (scan.consumed > 0) begins = FrameStart::Between;
      if (kept) std::memmove(data, data + scan.consumed, kept);
      length = kept;
      fresh = 0;
    }

    if (++looks == 2) {
      looks = 0;
      const uint32_t elapsed_ms = platform::Elapsed(start, clock.TickCount());
      // A block that got no confirmation within the limit was not written as far as we know,
      // so it counts as not written and the caller sends it again.
      if (elapsed_ms > kStreamReplyLimitMs) {
        channel.SetErrorText(FormatText("time is %d(ms)", static_cast<int>(elapsed_ms)));
        return false;
      }
      ++look_ms;
    }
  }
}

bool StreamHello(PhoneChannel& channel, uint8_t attempts, uint32_t timeout_ms) {
  uint8_t fields[35];
  std::memcpy(fields, kHostName, 32);
  fields[32] = 0x02;  // version
  fields[33] = 0x02;  // compatible version
  fields[34] = 0x03;  // feature bits
  return Exchange(channel, kHello, fields, sizeof fields, attempts, timeout_ms);
}

bool StreamNop(PhoneChannel& channel) {
  const uint8_t fields[] = {0x11};
  return Exchange(channel, kNop, fields, sizeof fields, 1, 5000);
}

bool StreamSecurityMode(PhoneChannel& channel) {
  const uint8_t fields[] = {0x01};
  return Exchange(channel, kSecurityMode, fields, sizeof fields, 3, 2000) ||
         FailWith(channel, "Cannot go into security, Since %s");
}

bool StreamPartitionTable(PhoneChannel& channel, const uint8_t* table, uint32_t length) {
  channel.ResetForRequest();
  if (length > kStreamBlockBytes || !channel.SetExtraData(table, length))
    return FailWith(channel, "Cannot download partition, Since %s");
  uint8_t fields[1 + kStreamBlockBytes];
  fields[0] = 0x01;  // override an existing table
  if (length) std::memcpy(fields + 1, channel.ExtraData(), length);
  channel.SetMode(PacketMode::Streaming);
  if (channel.SetRequest(kPartitionTable, fields, 1 + length) && Transact(channel, 1, 100000))
    return true;
  return FailWith(channel, "Cannot download partition, Since %s");
}

bool StreamOpenMultiImage(PhoneChannel& channel, uint8_t type, const uint8_t* header,
                          uint32_t length) {
  channel.ResetForRequest();
  uint8_t fields[1 + kStreamBlockBytes];
  size_t field_length = 0;
  switch (type) {
    case 1: case 2: case 3: case 9:
      fields[0] = type;
      field_length = 1;
      break;
    case 4: case 5: case 10:
      if (length > kStreamBlockBytes || !channel.SetExtraData(header, length))
        return FailWith(channel, "Cannot open multi-image, Since %s");
      fields[0] = type;
      if (length) std::memcpy(fields + 1, channel.ExtraData(), length);
      field_length = 1 + length;
      break;
    default:
      break;
  }
  channel.SetMode(PacketMode::Streaming);
  if (channel.SetRequest(kOpenMultiImage, fields, field_length) && Transact(channel, 2, 25000))
    return true;
  return FailWith(channel, "Cannot open multi-image, Since %s");
}

bool StreamWrite(PhoneChannel& channel, const uint8_t* data, uint32_t address, uint32_t length,
                 UnsettledBlocks* unsettled) {
  uint8_t fields[4 + kStreamBlockBytes];
  if (length > kStreamBlockBytes) {
    channel.SetErrorText(StreamErrorText(3));
    return FailWith(channel, "Write a Block of Data to Memory Failed, Since %s");
  }
  if (unsettled && unsettled->Count() >= kMaxUnsettledBlocks && !StreamSettle(channel, *unsettled))
    return FailWith(channel, "Write a Block of Data to Memory Failed, Since %s");
  WriteLe32(fields, address);
  if (length) std::memcpy(fields + 4, data, length);
  if (Request(channel, kWrite, fields, 4 + length) && StreamExchange(channel, address, unsettled))
    return true;
  return FailWith(channel, "Write a Block of Data to Memory Failed, Since %s");
}

bool StreamClose(PhoneChannel& channel) {
  if (!Exchange(channel, kClose, nullptr, 0, 3, 20000)) return false;
  // "Closed" followed by a refusal: the close did not succeed after all. Like the close's own
  // error reply, the refusal leaves its reason in the channel.
  uint32_t reason = 0;
  switch (LookForRefusal(channel, kStreamSettleMs, reason)) {
    case SettleLook::Quiet:
      return true;
    case SettleLook::Refused:
      channel.SetErrorReason(reason);
      return false;
    case SettleLook::Damaged:
      channel.SetErrorText("the Received Data is Wrong with Wrong CRC Checksum");
      return false;
  }
  return false;
}

bool StreamReset(PhoneChannel& channel) { return Exchange(channel, kReset, nullptr, 0, 3, 20000); }

}  // namespace flotilla::protocol
