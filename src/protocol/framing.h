// The HDLC-like framing shared by DIAG, the boot downloader and the streaming protocol.
#pragma once

#include <cstddef>
#include <cstdint>

namespace flotilla::protocol {

// Protocol of the next exchange on a diagnostics port; the numbers are the stored values.
enum class PacketMode : int32_t { Diag = 0, BootDownload = 1, Streaming = 2, Raw = 3 };

constexpr uint8_t kFlag = 0x7E;
constexpr uint8_t kEscape = 0x7D;
constexpr uint8_t kEscapeXor = 0x20;

// The boot downloader and the flash programmer want a flag in front of every frame; the
// running firmware's DIAG task does not.
constexpr bool HasLeadingFlag(PacketMode mode) {
  return mode == PacketMode::BootDownload || mode == PacketMode::Streaming;
}

// Worst case: every packet and FCS byte escaped, plus both flags.
constexpr size_t MaxFrameLength(size_t packet_length) { return 2 * (packet_length + 2) + 2; }

// A byte the framing never sends as itself: it goes out as kEscape and the byte ^ kEscapeXor.
constexpr bool NeedsEscape(uint8_t b) { return b == kFlag || b == kEscape; }

// Appends the FCS (low byte first), escapes and adds the flags. Returns the frame length, or 0
// when `capacity` cannot hold the frame (nothing useful is then in `out`). `out` must not
// overlap `packet`.
size_t FramePacket(PacketMode mode, const uint8_t* packet, size_t length, uint8_t* out,
                   size_t capacity);

// The frame scanner: the one place where received bytes are split into frames. Every flag
// that arrives as itself ends a frame (an escaped 0x7E, 0x7D 0x5E, is data).

// Where the bytes handed to ScanFrame begin. It matters only in the modes whose frames open
// with a flag (HasLeadingFlag); in the others every byte up to a flag belongs to the frame.
enum class FrameStart {
  // The first bytes of a reply: an opening flag that went missing on the way is taken as
  // there, so that a frame that does not open with a flag runs from the first byte.
  Reply,
  // Behind a frame: bytes before the next flag belong to no frame and are skipped.
  Between,
};

// Why a frame that ended with its flag cannot be taken.
enum class FrameDamage {
  None,
  BadFcs,       // the FCS does not hold
  TooShort,     // fewer unescaped bytes than the FCS alone
  EscapeAtEnd,  // the flag came right behind an escape: the frame was cut off
};

struct FrameScan {
  enum class Result {
    NeedMore,  // no frame has ended yet: keep the bytes after `consumed` and read on
    Frame,     // a sound frame: its packet is in `out`
    Damaged,   // a frame ended that cannot be taken (see `damage`); skip it
  };
  Result result = Result::NeedMore;
  FrameDamage damage = FrameDamage::None;
  // Input bytes the reader is done with: for a Frame or a damaged frame, everything up to and
  // including its end flag; for NeedMore, the bytes skipped before an opening flag (Between
  // only; otherwise 0).
  size_t consumed = 0;
  // Frame: the packet's length in `out`, its two FCS bytes after it.
  size_t packet_length = 0;
  // Frame and Damaged: the unescaped bytes before the end flag, written to `out`, FCS
  // included.
  size_t unescaped = 0;
  // Reply start in a leading-flag mode: the frame did not open with a flag.
  bool opening_flag_missing = false;
};

// Looks for the first frame in `length` bytes of `data`, the bytes a reader holds so far, in
// `mode`. A frame found is unescaped into `out`, which has room for `length` bytes and may be
// `data` itself (the writes never pass the reads); with NeedMore nothing is written.
FrameScan ScanFrame(PacketMode mode, FrameStart start, const uint8_t* data, size_t length,
                    uint8_t* out);

enum class UnframeStatus { Ok, NoEndFlag, BadFcs };

// How the channel reports a scan: a frame cut off after an escape never got its end flag.
UnframeStatus UnframeStatusOf(const FrameScan& scan);

// The channel's words for a framing failure; empty for Ok.
const char* UnframeErrorText(UnframeStatus status);

// Checks and unframes a received reply in place: all `length` bytes must be the one frame, as
// the first bytes of a reply (bytes behind its end flag make it fail). `data`'s room is
// `capacity` bytes; in BootDownload and Streaming mode a frame without its opening flag needs
// `capacity > length` (otherwise it counts as lacking its end flag). On return `length` is
// the count of unescaped bytes before the end flag, the two FCS bytes included, also when
// the FCS check fails; 0 when no end flag was found.
UnframeStatus UnframeInPlace(PacketMode mode, uint8_t* data, size_t& length, size_t capacity);

}  // namespace flotilla::protocol
