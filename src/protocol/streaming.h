// The streaming download protocol of the flash programmer: packets, StreamExchange and
// operations.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "protocol/phone_channel.h"

namespace flotilla::protocol {

// Stream write blocks, partition tables and image headers are at most this long.
constexpr uint32_t kStreamBlockBytes = 1024;
// How long a stream write waits for its reply.
constexpr uint32_t kStreamReplyLimitMs = 60000;
// The stream write that probes the programmer without writing anything.
constexpr uint32_t kStreamProbeAddress = 0xFFFFFFFF;
// The link's settle time: how long after a confirmation (a block written, an image closed) a
// refusal of the same request may still follow it, as when the programmer confirms a block
// and then finds that it does not verify. A confirmation counts only once this time has
// passed without an error frame.
constexpr uint32_t kStreamSettleMs = 5;
// Blocks sent at most before their confirmations must have settled: what a refusal that
// names no block sends again.
constexpr size_t kMaxUnsettledBlocks = 32;

// The flash programmer's error reason words.
const char* StreamErrorText(uint32_t reason);

// Reply parser of the Streaming mode for single-frame replies: an error frame fails (its
// reason kept in the channel, ErrorText untouched); a reply passes only when it answers the
// request (its code is the request's plus one). A stick that is not running the programmer,
// such as a boot downloader that refuses every streaming request, is never taken for it.
bool ParseStreamReply(PhoneChannel& channel);

// What the frames of a stream-write reply say about the block at `address`.
struct StreamReplyScan {
  enum class Verdict {
    Written,      // a sound block-written frame with the block's own address
    Refused,      // an error frame; `reason` holds its reason
    Damaged,      // a frame whose FCS does not hold
    Unconfirmed,  // nothing about this block yet: only other blocks' answers, or a partial frame
  } verdict = Verdict::Unconfirmed;
  uint32_t reason = 0;
  // Bytes of `data` that were complete frames or noise between them; the rest is a frame still
  // open at the end.
  size_t consumed = 0;
};

// Scans the frames of `data` with ScanFrame (unescaping them in place); `start` tells whether
// `data` begins a reply, whose first frame may lack its opening flag. An error frame or a
// damaged frame fails the block, even after its own block-written frame. Any block-written
// frame confirms the probe write (kStreamProbeAddress), which writes nothing.
StreamReplyScan ScanStreamWriteReply(uint8_t* data, size_t length, FrameStart start,
                                     uint32_t address);

// Stream writes confirmed less than kStreamSettleMs ago. An error frame names no block, so one
// that arrives while blocks are here may refuse any of them. The blocks of an image go out
// without waiting out each one's settle time: the next block's exchange watches for it, and
// a quiet port (nothing unread, no frame begun) that long after a confirmation settles it.
// After a failure, every block still here is sent again, from the oldest on.
class UnsettledBlocks {
 public:
  bool Empty() const { return blocks_.empty(); }
  size_t Count() const { return blocks_.size(); }
  // The address of the oldest block not yet settled: where sending starts again.
  uint32_t Oldest() const { return blocks_.front().address; }
  // The tick count of the newest confirmation.
  uint32_t NewestAt() const { return blocks_.back().confirmed_at; }
  void Add(uint32_t address, uint32_t tick) { blocks_.push_back({address, tick}); }
  // The port was seen at `tick` with nothing unread and no frame begun: every block
  // confirmed at least kStreamSettleMs before has settled.
  void QuietAt(uint32_t tick);
  void Clear() { blocks_.clear(); }

 private:
  struct Block {
    uint32_t address;
    uint32_t confirmed_at;
  };
  std::vector<Block> blocks_;
};

// Sends the framed stream-write request for the block at `address` with WriteStream and
// waits, up to kStreamReplyLimitMs from the send, until a reply confirms or fails the block.
// Answers to other blocks are passed over; a partial frame is waited for; no confirmation
// within the limit is a failure. A confirmed block joins `unsettled`, whose blocks settle as
// the exchange finds the port quiet; without it, the exchange looks kStreamSettleMs more
// after the confirmation, and a refusal within that time fails the block.
bool StreamExchange(PhoneChannel& channel, uint32_t address, UnsettledBlocks* unsettled = nullptr);

// Waits until the confirmations in `unsettled` have settled: true (and `unsettled` emptied)
// when no error frame came within kStreamSettleMs of the newest. False when one did (or a
// damaged frame, which may be one); `unsettled` then still names the blocks to send again.
bool StreamSettle(PhoneChannel& channel, UnsettledBlocks& unsettled);

// The greeting; `attempts` of `timeout_ms` each (a probe tries once and waits less).
bool StreamHello(PhoneChannel& channel, uint8_t attempts = 3, uint32_t timeout_ms = 5000);
bool StreamNop(PhoneChannel& channel);
bool StreamSecurityMode(PhoneChannel& channel);
bool StreamPartitionTable(PhoneChannel& channel, const uint8_t* table, uint32_t length);
// Types 4, 5 and 10 carry the header; 1, 2, 3 and 9 go without; any other type is sent as
// the bare open request.
bool StreamOpenMultiImage(PhoneChannel& channel, uint8_t type, const uint8_t* header,
                          uint32_t length);
// With `unsettled` (see StreamExchange), the block's confirmation settles while later blocks
// go out; once it holds kMaxUnsettledBlocks, they settle before the next is sent.
bool StreamWrite(PhoneChannel& channel, const uint8_t* data, uint32_t address, uint32_t length,
                 UnsettledBlocks* unsettled = nullptr);
// A close answered "closed" still fails when a refusal follows within kStreamSettleMs.
bool StreamClose(PhoneChannel& channel);
bool StreamReset(PhoneChannel& channel);

}  // namespace flotilla::protocol
