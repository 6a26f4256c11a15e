// Framing with the 0x7D escapes and the FCS-16, and the frame scanner that every reader of
// received bytes splits them with.
#include "protocol/framing.h"

#include <cstring>

#include "protocol/fcs16.h"

namespace flotilla::protocol {
namespace {

// The first flag in `data[from, length)`, or `length` when there is none.
size_t NextFlag(const uint8_t* data, size_t from, size_t length) {
  if (from >= length) return length;
  const void* flag = std::memchr(data + from, kFlag, length - from);
  return flag ? static_cast<size_t>(static_cast<const uint8_t*>(flag) - data) : length;
}

}  // namespace

size_t FramePacket(PacketMode mode, const uint8_t* packet, size_t length, uint8_t* out,
                   size_t capacity) {
  uint16_t fcs = Fcs16(packet, length);
  const uint8_t fcs_bytes[2] = {static_cast<uint8_t>(fcs & 0xFF), static_cast<uint8_t>(fcs >> 8)};

  size_t n = 0;
  auto put = [&](uint8_t b) {
    if (n >= capacity) return false;
    out[n++] = b;
    return true;
  };
  auto put_escaped = [&](uint8_t b) {
    if (!NeedsEscape(b)) return put(b);
    return put(kEscape) && put(static_cast<uint8_t>(b ^ kEscapeXor));
  };

  if (HasLeadingFlag(mode) && !put(kFlag)) return 0;
  for (size_t i = 0; i < length; ++i)
    if (!put_escaped(packet[i])) return 0;
  for (uint8_t b : fcs_bytes)
    if (!put_escaped(b)) return 0;
  if (!put(kFlag)) return 0;
  return n;
}

FrameScan ScanFrame(PacketMode mode, FrameStart start, const uint8_t* data, size_t length,
                    uint8_t* out) {
  FrameScan scan;
  size_t body = 0;  // where the frame's own bytes begin
  if (HasLeadingFlag(mode) && length > 0) {
    if (start == FrameStart::Between) {
      const size_t open = NextFlag(data, 0, length);
      scan.consumed = open;  // noise between frames
      if (open == length) return scan;
      body = open + 1;
    } else if (data[0] == kFlag) {
      body = 1;
    } else {
      scan.opening_flag_missing = true;
    }
  }
  const size_t end = NextFlag(data, body, length);
  if (end == length) return scan;

  // Unescape; the write position never passes the read position, so `out` may be `data`.
  size_t n = 0;
  bool cut = false;
  for (size_t in = body; in < end; ++in) {
    uint8_t b = data[in];
    if (b == kEscape) {
      if (in + 1 == end) {
        cut = true;
        break;
      }
      b = static_cast<uint8_t>(data[++in] ^ kEscapeXor);
    }
    out[n++] = b;
  }
  scan.consumed = end + 1;
  scan.unescaped = n;
  scan.result = FrameScan::Result::Damaged;
  if (cut) {
    scan.damage = FrameDamage::EscapeAtEnd;
  } else if (n < 2) {
    scan.damage = FrameDamage::TooShort;
  } else if (Fcs16Update(kFcsInit, out, n) != kFcsGood) {
    scan.damage = FrameDamage::BadFcs;
  } else {
    scan.result = FrameScan::Result::Frame;
    scan.packet_length = n - 2;
  }
  return scan;
}

UnframeStatus UnframeStatusOf(const FrameScan& scan) {
  switch (scan.result) {
    case FrameScan::Result::Frame: return UnframeStatus::Ok;
    case FrameScan::Result::NeedMore: return UnframeStatus::NoEndFlag;
    case FrameScan::Result::Damaged: break;
  }
  return scan.damage == FrameDamage::EscapeAtEnd ? UnframeStatus::NoEndFlag : UnframeStatus::BadFcs;
}

const char* UnframeErrorText(UnframeStatus status) {
  switch (status) {
    case UnframeStatus::Ok: return "";
    case UnframeStatus::NoEndFlag: return "the Received Data is Wrong without End Flag(0x7e)";
    case UnframeStatus::BadFcs: return "the Received Data is Wrong with Wrong CRC Checksum";
  }
  return "";
}

UnframeStatus UnframeInPlace(PacketMode mode, uint8_t* data, size_t& length, size_t capacity) {
  const size_t received = length < capacity ? length : capacity;
  length = 0;
  const FrameScan scan = ScanFrame(mode, FrameStart::Reply, data, received, data);
  // A frame that lost its opening flag used to get it put back in front, in the room beyond.
  if (scan.opening_flag_missing && received + 1 > capacity) return UnframeStatus::NoEndFlag;
  if (scan.result == FrameScan::Result::NeedMore) return UnframeStatus::NoEndFlag;
  if (scan.consumed < received) {
    // More came behind the end flag, so the bytes are not one frame. They still count as
    // lacking their end flag unless the last of what follows ended with one.
    FrameScan last = scan;
    for (size_t at = scan.consumed; at < received; at += last.consumed) {
      last = ScanFrame(PacketMode::Diag, FrameStart::Reply, data + at, received - at, data + at);
      if (last.result == FrameScan::Result::NeedMore) return UnframeStatus::NoEndFlag;
    }
    if (last.damage == FrameDamage::EscapeAtEnd) return UnframeStatus::NoEndFlag;
    length = scan.unescaped;
    return UnframeStatus::BadFcs;
  }
  const UnframeStatus status = UnframeStatusOf(scan);
  if (status != UnframeStatus::NoEndFlag) length = scan.unescaped;
  return status;
}

}  // namespace flotilla::protocol
