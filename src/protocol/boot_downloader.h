// The boot downloader protocol of the stick's boot code: packets and operations.
#pragma once

#include <cstdint>

#include "protocol/phone_channel.h"

namespace flotilla::protocol {

// What the boot downloader reports about itself and the flash in its parameters reply.
struct FlashInfo {
  uint8_t protocol_version = 0;
  uint8_t minimum_version = 0;
  uint32_t maximum_write_size = 0;
  uint8_t model = 0;
  uint8_t device_size_code = 0;
  uint8_t device_type = 0;

  bool operator==(const FlashInfo& o) const {
    return protocol_version == o.protocol_version && minimum_version == o.minimum_version &&
           maximum_write_size == o.maximum_write_size && model == o.model &&
           device_size_code == o.device_size_code && device_type == o.device_type;
  }
};

// The largest write: code, 4 address bytes, 2 length bytes and this make 1024 bytes.
constexpr uint32_t kDloadMaxWrite = 1017;

// The negative acknowledge reason words; empty for unknown reasons.
const char* DloadNakText(uint16_t reason);

// Reply parser of the BootDownload mode: an acknowledge or any other code passes, a negative
// acknowledge fails with its reason.
bool ParseBootReply(PhoneChannel& channel);

// A no-op; `timeout_ms` is its one attempt's wait (a probe waits less than an update does).
bool DloadNop(PhoneChannel& channel, uint32_t timeout_ms = 20000);
// `info` is zeroed when the query fails.
bool DloadParameters(PhoneChannel& channel, FlashInfo& info);
bool DloadWrite(PhoneChannel& channel, uint32_t address, const uint8_t* data, uint32_t length);

// A write's attempts and how long each waits for its answer.
constexpr int kDloadWriteAttempts = 3;
constexpr uint32_t kDloadWriteTimeoutMs = 5000;
// How long the port is drained after a write whose answer never came: an answer later than
// twice the write's time-out is taken as lost.
constexpr uint32_t kDloadDrainMs = kDloadWriteTimeoutMs;
// The drain ends early once an answer has come and nothing follows it for this long.
constexpr uint32_t kDloadDrainQuietMs = 200;

// How a write of a block ended.
enum class DloadWriteEnd {
  Acknowledged,  // its answer came and passed
  Refused,       // a whole negative acknowledge at each of its attempts
  Unanswered,    // no whole answer within the time-out: it may still be on its way
};

// The write of one block of an upload: as DloadWrite, but a block is sent again only after a
// whole negative acknowledge. An acknowledge names no block, so an answer that did not come
// within the time-out may still come and would be taken for the next request's: the write
// then ends Unanswered, for the caller to drain the port and start over. ErrorText is composed
// as DloadWrite's.
DloadWriteEnd DloadWriteBlock(PhoneChannel& channel, uint32_t address, const uint8_t* data,
                              uint32_t length);

// Reads and discards what the stick sends: until an answer has come whole and nothing more
// followed for kDloadDrainQuietMs, or `ms` have passed. ErrorText is kept.
void DloadDrain(PhoneChannel& channel, uint32_t ms);
bool DloadGo(PhoneChannel& channel, uint16_t segment, uint16_t offset);
bool DloadReset(PhoneChannel& channel);

}  // namespace flotilla::protocol
