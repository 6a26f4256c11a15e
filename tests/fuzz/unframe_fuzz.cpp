// Fuzz target: the frame scanner over received bytes in each packet mode, read at once and in
// two reads; unframing of a received reply through the channel and through UnframeInPlace with
// and without room for the opening flag it may lack; and the scanner taking back what
// FramePacket made of the bytes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz_input.h"
#include "protocol/framing.h"
#include "protocol/phone_channel.h"

using namespace flotilla;

namespace {

using protocol::FrameScan;
using protocol::FrameStart;

// Unframes a copy that sits in a heap block of exactly `capacity` bytes, so the sanitizer
// sees any write past the room the caller declared.
void UnframeCopy(protocol::PacketMode mode, const std::string& bytes, size_t capacity) {
  std::vector<uint8_t> block(capacity);
  if (!bytes.empty()) std::memcpy(block.data(), bytes.data(), bytes.size());
  size_t length = bytes.size();
  protocol::UnframeInPlace(mode, block.data(), length, capacity);
  // The unescaped frame never grows beyond the room it was given.
  if (length > capacity) std::abort();
}

// The channel's own path: the received bytes as the exchange stores them, then the mode's
// reply parser.
void UnframeThroughChannel(protocol::PacketMode mode, const std::string& bytes) {
  platform::VirtualClock clock;
  protocol::PhoneChannel channel(nullptr, clock);
  channel.SetMode(mode);
  channel.ResetForRequest();
  channel.AppendReceived(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
  channel.UnframeReply();
  // The reply fields the parsers read must lie inside the receive buffer.
  if (channel.ReceiveLength() > protocol::PhoneChannel::kReceiveCapacity) std::abort();
}

// What a reader learns from the frames that ended: where each ended in the whole input, how,
// and its packet.
struct Ended {
  size_t end;
  FrameScan::Result result;
  protocol::FrameDamage damage;
  std::string packet;
  bool operator==(const Ended& o) const {
    return end == o.end && result == o.result && damage == o.damage && packet == o.packet;
  }
};

// A reader that gets `bytes` in reads cut at `cuts`, holds what no frame took yet and scans
// after each read, as the exchanges do. Each scan runs in place over a heap block of exactly
// the held bytes, so the sanitizer sees any access beyond them.
std::vector<Ended> ReadFrames(protocol::PacketMode mode, FrameStart first, const std::string& bytes,
                              const std::vector<size_t>& cuts) {
  std::vector<Ended> ended;
  std::string held;
  size_t taken = 0;  // input bytes consumed so far
  FrameStart start = first;
  size_t from = 0;
  for (size_t i = 0; i <= cuts.size(); ++i) {
    const size_t to = i < cuts.size() ? cuts[i] : bytes.size();
    held += bytes.substr(from, to - from);
    from = to;
    for (;;) {
      std::vector<uint8_t> block(held.begin(), held.end());
      const std::vector<uint8_t> before = block;
      const FrameScan scan = protocol::ScanFrame(mode, start, block.data(), block.size(), block.data());
      if (scan.consumed > block.size()) std::abort();
      if (scan.result == FrameScan::Result::NeedMore) {
        // Waiting writes nothing; only bytes between frames may be dropped while waiting.
        if (block != before) std::abort();
        if (scan.consumed && (start != FrameStart::Between || !protocol::HasLeadingFlag(mode)))
          std::abort();
      } else {
        if (scan.consumed == 0 || scan.unescaped >= scan.consumed) std::abort();
        if (scan.result == FrameScan::Result::Frame && scan.packet_length + 2 != scan.unescaped)
          std::abort();
        const size_t kept = scan.result == FrameScan::Result::Frame ? scan.packet_length : 0;
        ended.push_back({taken + scan.consumed, scan.result, scan.damage,
                         std::string(block.begin(), block.begin() + static_cast<long>(kept))});
      }
      taken += scan.consumed;
      held.erase(0, scan.consumed);
      if (scan.consumed) start = FrameStart::Between;
      if (scan.result == FrameScan::Result::NeedMore) break;
    }
  }
  return ended;
}

// The bytes as a packet: framed, then scanned back whole.
void RoundTrip(protocol::PacketMode mode, const std::string& bytes) {
  std::vector<uint8_t> frame(protocol::MaxFrameLength(bytes.size()));
  const size_t n = protocol::FramePacket(mode, reinterpret_cast<const uint8_t*>(bytes.data()),
                                         bytes.size(), frame.data(), frame.size());
  if (n == 0) std::abort();
  frame.resize(n);
  const FrameScan scan = protocol::ScanFrame(mode, FrameStart::Reply, frame.data(), n, frame.data());
  if (scan.result != FrameScan::Result::Frame || scan.consumed != n ||
      scan.packet_length != bytes.size() ||
      std::memcmp(frame.data(), bytes.data(), bytes.size()) != 0)
    std::abort();
}

}  // namespace

// Control byte: bits 0-1 the packet mode; bit 2 set leaves no room for an inserted flag; bit 3
// set scans as behind a frame instead of at a reply's start; bits 4-7 place the cut between
// the two reads in 16ths of the input.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::FuzzInput input(data, size);
  const auto mode = static_cast<protocol::PacketMode>(input.control & 3);
  const bool no_room = (input.control & 4) != 0;
  UnframeCopy(mode, input.bytes, input.bytes.size() + (no_room ? 0 : 1));
  UnframeThroughChannel(mode, input.bytes);

  // However the bytes are cut into reads, the same frames end in the same places.
  const FrameStart start = (input.control & 8) ? FrameStart::Between : FrameStart::Reply;
  const size_t cut = input.bytes.size() * (input.control >> 4) / 16;
  if (!(ReadFrames(mode, start, input.bytes, {}) == ReadFrames(mode, start, input.bytes, {cut})))
    std::abort();
  RoundTrip(mode, input.bytes);
  return 0;
}
