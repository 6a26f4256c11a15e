// The boot downloader protocol: big-endian packets, acknowledges and the parameters reply.
#include "protocol/boot_downloader.h"

#include <cstring>

#include "protocol/byte_order.h"
#include "protocol/download_codes.h"
#include "protocol/framing.h"
#include "protocol/operation_text.h"
#include "protocol/reply_wait.h"
#include "protocol/transact.h"

namespace flotilla::protocol {
namespace {

using namespace dload_code;

// Each request starts from a cleared channel in BootDownload mode, so framing adds the leading
// flag and ParseBootReply judges the reply. SetRequest fails, with the channel's error text set,
// when the fields do not fit.
bool Request(PhoneChannel& channel, uint8_t code, const uint8_t* fields, size_t length) {
  channel.ResetForRequest();
  channel.SetMode(PacketMode::BootDownload);
  return channel.SetRequest(code, fields, length);
}

// The reply byte at `index` counting the code as 0; 0 when the reply is shorter.
uint8_t ReplyByte(const PhoneChannel& channel, size_t index) {
  // Index 1 is ReplyFields()[0]. Index 0, and any index past the reply, reads as 0, so a short
  // reply gives zeros instead of reading past its fields; with 3 field bytes, ReplyByte(channel,
  // 4) is 0.
  return index >= 1 && index - 1 < channel.ReplyFieldsLength() ? channel.ReplyFields()[index - 1] : 0;
}

}  // namespace

// Only reasons 1 to 12 have words; 0 and anything above 12 give an empty text.
const char* DloadNakText(uint16_t reason) {
  switch (reason) {
    case 1: return "invalid frame check sequence";
    case 2: return "destination address is invalid";
    case 3: return "operation length is invalid";
    case 4: return "packet was too short for this cmd";
    case 5: return "packet was too long for phone's buffer";
    case 6: return "packet command code was unknown";
    case 7: return "operation did not succeed";
    case 8: return "intelligent ID code was wrong";
    case 9: return "programming voltage out of spec";
    case 10: return "readback verify did not match";
    case 11: return "not permitted without unlock";
    case 12: return "invalid security code";
    default: return "";
  }
}

bool ParseBootReply(PhoneChannel& channel) {
  // Every code other than kNak passes here, unexpected ones included, so the operations check the
  // codes they need themselves (DloadNop requires kAck).
  if (channel.ReplyCode() != kNak) return true;
  // The reason is the big-endian 16-bit word after the code: bytes 0x00 0x05 give 5, "packet was
  // too long for phone's buffer". A reply cut short reads as reason 0, which gives empty words.
  const uint8_t reason[2] = {ReplyByte(channel, 1), ReplyByte(channel, 2)};
  channel.SetErrorText(DloadNakText(ReadBe16(reason)));
  return false;
}

bool DloadNop(PhoneChannel& channel, uint32_t timeout_ms) {
  if (Request(channel, kNop, nullptr, 0) && Transact(channel, 1, timeout_ms) &&
      channel.ReplyCode() == kAck)
    return true;
  return FailWith(channel, "Cannot Do No Operation, Since %s");
}

bool DloadParameters(PhoneChannel& channel, FlashInfo& info) {
  // Reset first, so `info` stays all zero when the request fails. A reply with a code other than
  // kParameters also leaves it zero, but still returns true.
  info = FlashInfo{};
  if (!Request(channel, kParameterRequest, nullptr, 0) || !Transact(channel, 1, 20000))
    return FailWith(channel, "Cannot Get flash Information, Since %s");
  if (channel.ReplyCode() == kParameters) {
    // Reply bytes 3 to 6 in wire order: 0x00 0x04 0x00 0x00 read little-endian give 0x400, 1024.
    const uint8_t size[4] = {ReplyByte(channel, 3), ReplyByte(channel, 4), ReplyByte(channel, 5),
                             ReplyByte(channel, 6)};
    info.protocol_version = ReplyByte(channel, 1);
    info.minimum_version = ReplyByte(channel, 2);
    // This one field comes little-endian, unlike the rest of the protocol.
    info.maximum_write_size = ReadLe32(size);
    info.model = ReplyByte(channel, 7);
    info.device_size_code = ReplyByte(channel, 8);
    info.device_type = ReplyByte(channel, 9);
  }
  return true;
}

bool DloadWrite(PhoneChannel& channel, uint32_t address, const uint8_t* data, uint32_t length) {
  if (length > kDloadMaxWrite) {
    channel.SetErrorText("operation length is invalid");
    return FailWith(channel, "Write a Block of Data to Memory Failed, Since %s");
  }
  // The length check above keeps the copy inside this fixed buffer: 6 header bytes plus at most
  // kDloadMaxWrite data bytes.
  uint8_t fields[6 + kDloadMaxWrite];
  WriteBe32(fields, address);
  WriteBe16(fields + 4, static_cast<uint16_t>(length));
  if (length) std::memcpy(fields + 6, data, length);
  if (Request(channel, kWrite32, fields, 6 + length) && Transact(channel, 3, 5000)) return true;
  return FailWith(channel, "Write a Block of Data to Memory Failed, Since %s");
}

DloadWriteEnd DloadWriteBlock(PhoneChannel& channel, uint32_t address, const uint8_t* data,
                              uint32_t length) {
  if (length > kDloadMaxWrite) {
    channel.SetErrorText("operation length is invalid");
    FailWith(channel, "Write a Block of Data to Memory Failed, Since %s");
    return DloadWriteEnd::Refused;
  }
  uint8_t fields[6 + kDloadMaxWrite];
  WriteBe32(fields, address);
  WriteBe16(fields + 4, static_cast<uint16_t>(length));
  if (length) std::memcpy(fields + 6, data, length);
  // The request is rebuilt on each attempt because Request clears the channel's transmit and
  // receive buffers first.
  for (int attempt = 0; attempt < kDloadWriteAttempts; ++attempt) {
    if (!Request(channel, kWrite32, fields, 6 + length)) {
      FailWith(channel, "Write a Block of Data to Memory Failed, Since %s");
      return DloadWriteEnd::Refused;
    }
    if (Transact(channel, 1, kDloadWriteTimeoutMs)) return DloadWriteEnd::Acknowledged;
    // A reply that never unframed may still be on its way, so the block is not resent. A reply
    // that did unframe but failed, such as a negative acknowledge, falls through to the next
    // attempt.
    if (!channel.ReplyUnframed()) {
      FailWith(channel, "Write a Block of Data to Memory Failed, Since %s");
      return DloadWriteEnd::Unanswered;
    }
  }
  // Reached only after kDloadWriteAttempts attempts whose replies all unframed and all failed.
  FailWith(channel, "Write a Block of Data to Memory Failed, Since %s");
  return DloadWriteEnd::Refused;
}

void DloadDrain(PhoneChannel& channel, uint32_t ms) {
  platform::Clock& clock = channel.Clock();
  const uint32_t start = clock.TickCount();
  uint8_t discard[256];
  bool data_seen = false;    // bytes other than flags since the last flag
  bool answer_seen = false;  // a frame with anything in it has closed
  for (;;) {
    const uint32_t elapsed = platform::Elapsed(start, clock.TickCount());
    if (elapsed >= ms) return;
    const uint32_t left = ms - elapsed;
    // Before any answer each wait may take all the time left. Afterwards it is capped at
    // kDloadDrainQuietMs: with ms 5000, 1000 elapsed and an answer seen, the wait is 200, not
    // 4000.
    const uint32_t wait = answer_seen && left > kDloadDrainQuietMs ? kDloadDrainQuietMs : left;
    if (!AwaitInput(channel, 0, wait)) {
      if (answer_seen) return;  // the answer came, and nothing after it
      continue;
    }
    const uint32_t got = channel.Port().Read(discard, sizeof discard);
    if (got == 0) {
      clock.Sleep(wait);  // counted but not readable: a port going away
      continue;
    }
    // Split on every flag, whatever the frames hold: only whether one closed matters here.
    for (size_t at = 0; at < got;) {
      // Diag mode expects no leading flag, so each scan runs up to the next flag; the scan's
      // writes go back into `discard`.
      const FrameScan scan =
          ScanFrame(PacketMode::Diag, FrameStart::Reply, discard + at, got - at, discard + at);
      if (scan.result == FrameScan::Result::NeedMore) {
        data_seen = true;  // a frame still open at the end of the read
        break;
      }
      // A lone flag (consumed 1) is not an answer unless bytes came before it in an earlier read.
      // In 7E a b c 7E, the first scan consumes only the flag and the second consumes four bytes
      // and marks the answer.
      if (data_seen || scan.consumed > 1) answer_seen = true;
      data_seen = false;
      at += scan.consumed;
    }
  }
}

bool DloadGo(PhoneChannel& channel, uint16_t segment, uint16_t offset) {
  uint8_t fields[4];
  // Segment and offset are sent big-endian, segment first.
  WriteBe16(fields, segment);
  WriteBe16(fields + 2, offset);
  if (Request(channel, kGo, fields, sizeof fields) && Transact(channel, 3, 2000)) return true;
  return FailWith(channel, "Cannot begin execution at an address, Since %s");
}

bool DloadReset(PhoneChannel& channel) {
  if (Request(channel, kReset, nullptr, 0) && Transact(channel, 3, 2000)) return true;
  return FailWith(channel, "Cannot Reset the Phone, Since %s");
}

}  // namespace flotilla::protocol
