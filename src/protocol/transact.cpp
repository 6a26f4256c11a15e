// Transact: send, take the reply as soon as it is whole (or once its bytes stop), check.
#include "protocol/transact.h"

#include <array>
#include <cstring>

#include "protocol/diag_codes.h"
#include "protocol/framing.h"
#include "protocol/reply_wait.h"

namespace flotilla::protocol {
namespace {

// NV requests make the firmware touch its flash file system, so their replies take longer
// to start; everything else is answered within a few milliseconds.
constexpr uint32_t kNvPollMs = 30;
constexpr uint32_t kPollMs = 10;

uint32_t PollInterval(const PhoneChannel& channel) {
  bool nv = channel.Mode() == PacketMode::Diag &&
            (channel.RequestCommand() == diag_code::kNvRead ||
             channel.RequestCommand() == diag_code::kNvWrite);
  return nv ? kNvPollMs : kPollMs;
}

// Takes a reply's bytes into `buffer` (after the `held` bytes already there) as they arrive.
// The wait ends as soon as `complete` finds a whole reply in them. Where none closes, it ends
// as the count rule always did: once bytes have come and no more follow within a poll
// interval, or when more than the time-out has passed since `start`. Returns how many new
// bytes came: read, or left queued when they would not fit (`overflow`), 0 for none.
template <typename Complete>
uint32_t CollectReply(PhoneChannel& channel, uint32_t start, uint32_t timeout_ms,
                      uint8_t* buffer, size_t capacity, size_t& held, bool& overflow,
                      Complete complete) {
  platform::Clock& clock = channel.Clock();
  const uint32_t poll = PollInterval(channel);
  uint32_t fresh = 0;
  uint32_t unread = 0;
  overflow = false;
  for (;;) {
    if (AwaitInput(channel, unread, poll)) {
      const uint32_t waiting = channel.Port().BytesWaiting();
      if (!overflow && waiting <= capacity - held) {
        const uint32_t got = channel.Port().Read(buffer + held, waiting);
        if (got == 0) return fresh;  // counted but not readable: a port going away
        held += got;
        fresh += got;
        if (complete(buffer, held)) return fresh;
      } else {
        // Too much for the buffer: the count alone tells when the stick has finished.
        overflow = true;
        unread = waiting;
      }
    } else if (fresh + unread >= 1) {
      return fresh + unread;
    }
    if (platform::Elapsed(start, clock.TickCount()) > timeout_ms) return fresh + unread;
  }
}

constexpr char kAnotherRequest[] = "The Received Data from the Phone Answers Another Request";

// One attempt's wait for a DIAG reply that must repeat part of its request. The bytes come in
// whole frames, each closed by its flag; a frame that answers another request (a reply given
// up on earlier that came late) is passed over, and the wait goes on until the attempt's
// time-out. True with the reply unframed in the receive buffer.
bool AwaitEchoedReply(PhoneChannel& channel, uint8_t request_code, uint32_t start,
                      uint32_t timeout_ms) {
  std::array<uint8_t, PhoneChannel::kReceiveCapacity> pending{};
  size_t held = 0;
  bool passed_over = false;
  std::array<uint8_t, PhoneChannel::kReceiveCapacity> scratch{};
  auto first_frame = [&scratch](const uint8_t* data, size_t length) {
    return ScanFrame(PacketMode::Diag, FrameStart::Reply, data, length, scratch.data());
  };
  // The first frame held is whole: it can be judged without waiting for more.
  auto first_frame_whole = [&first_frame](const uint8_t* data, size_t length) {
    return first_frame(data, length).result == FrameScan::Result::Frame;
  };
  for (;;) {
    bool overflow = false;
    const uint32_t waiting = CollectReply(channel, start, timeout_ms, pending.data(), pending.size(),
                                          held, overflow, first_frame_whole);
    if (overflow) {
      channel.SetErrorText("The Received Data from the Phone is Too Large");
      return false;
    }
    if (waiting == 0 && held == 0) {
      channel.SetErrorText(passed_over ? kAnotherRequest
                                       : "Port Cannot Receive Desired Data from the Phone");
      return false;
    }
    // With nothing new, what is left never closed: it fails its checks below like any cut
    // reply.
    for (;;) {
      const FrameScan scan = first_frame(pending.data(), held);
      const bool closed = scan.result != FrameScan::Result::NeedMore;
      // An unclosed frame waits for its rest, unless the wait is over.
      if (!closed && waiting != 0) break;
      const size_t frame = closed ? scan.consumed : held;
      channel.SetReceiveLength(0);
      channel.AppendReceived(pending.data(), frame);
      std::memmove(pending.data(), pending.data() + frame, held - frame);
      held -= frame;
      if (channel.ReceiveBuffer()[0] != request_code) {
        channel.SetErrorText(DiagErrorText(channel.ReceiveBuffer()[0]));
        return false;
      }
      if (!channel.UnframeReply()) return false;
      if (channel.ReplyEchoesRequest()) return true;
      passed_over = true;
      channel.SetErrorText(kAnotherRequest);
      if (held == 0) break;
    }
    if (waiting == 0) return false;
    if (platform::Elapsed(start, channel.Clock().TickCount()) > timeout_ms) return false;
  }
}

}  // namespace

const char* DiagErrorText(uint8_t code) {
  switch (code) {
    case 0x13: return "Bad command";
    case 0x14: return "The Request packet has invalid or inconsistent parameters";
    case 0x15: return "The Request packet has an invalid length";
    case 0x18: return "the DMSS isn't in a particular mode";
    case 0x42: return "the correct SPC has not yet been entered to unlock service programming";
    case 0x47: return "the correct Security Password has not yet been entered to unlock the phone";
    default: return "unknow reason";
  }
}

bool Transact(PhoneChannel& channel, uint8_t attempts, uint32_t timeout_ms) {
  const uint32_t frame_length = channel.FrameRequest();
  if (frame_length == 0) return false;
  const PacketMode mode = channel.Mode();
  const uint8_t request_code =
      mode == PacketMode::Raw ? channel.TransmitBuffer()[0] : channel.RequestCommand();
  // Unframing works in the receive buffer only, so the framed request stays in the transmit
  // buffer for every attempt.
  bool raw_all_exchanged = true;
  // Silences count towards a notice only while this exchange waits.
  struct ExchangeWatch {
    PhoneChannel& channel;
    ~ExchangeWatch() { channel.EndExchange(); }
  } watch{channel};
  channel.BeginExchange(uint32_t{attempts} * timeout_ms);

  for (uint8_t attempt = 0; attempt < attempts; ++attempt) {
    if (channel.Port().Write(channel.TransmitBuffer(), frame_length) != frame_length) {
      channel.SetErrorText("Port Cannot Send desired data to the Phone");
      raw_all_exchanged = false;
      continue;
    }
    const uint32_t start = channel.Clock().TickCount();
    channel.SetReceiveLength(0);
    if (mode == PacketMode::Diag && channel.ExpectedEcho() != 0) {
      if (AwaitEchoedReply(channel, request_code, start, timeout_ms)) return true;
      continue;
    }
    size_t got = 0;
    bool overflow = false;
    const uint32_t waiting = CollectReply(
        channel, start, timeout_ms, channel.ReceiveBuffer(), PhoneChannel::kReceiveCapacity, got,
        overflow, [mode](const uint8_t* data, size_t length) {
          return HoldsWholeFrame(mode, data, length);
        });
    channel.SetReceiveLength(got);
    if (waiting == 0) {
      channel.SetErrorText("Port Cannot Receive Desired Data from the Phone");
      raw_all_exchanged = false;
      continue;
    }
    if (overflow) {
      channel.SetErrorText("The Received Data from the Phone is Too Large");
      raw_all_exchanged = false;
      continue;
    }
    if (got == 0) {
      channel.SetErrorText("Port Cannot Receive Desired Data from the Phone");
      raw_all_exchanged = false;
      continue;
    }

    switch (mode) {
      case PacketMode::Diag:
        if (channel.ReceiveBuffer()[0] != request_code) {
          channel.SetErrorText(DiagErrorText(channel.ReceiveBuffer()[0]));
          break;
        }
        if (channel.UnframeReply()) return true;
        break;
      case PacketMode::BootDownload:
      case PacketMode::Streaming:
        if (channel.UnframeReply()) return true;
        break;
      case PacketMode::Raw:
        break;
    }
  }
  return mode == PacketMode::Raw && raw_all_exchanged;
}

}  // namespace flotilla::protocol
