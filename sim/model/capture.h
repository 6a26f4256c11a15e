// The capture: every chunk of bytes on each port and in each direction, time-stamped.
#pragma once

#include <cstdint>
#include <cstdio>
#include <mutex>
#include <string>

#include "sim/model/emission.h"

namespace flotilla::sim {

enum class Direction { HostToDevice, DeviceToHost };

// One line per chunk: "<ms since start> <at|diag> <h2d|d2h> <hex>".
class Capture {
 public:
  Capture() = default;
  ~Capture();
  Capture(const Capture&) = delete;
  Capture& operator=(const Capture&) = delete;

  bool OpenFile(const std::string& path);
  // Counted also without a file: the bytes and chunks in each direction (the stick sends each
  // reply as one chunk).
  void Record(uint64_t ms, SimPort port, Direction direction, const uint8_t* data, size_t length);
  uint64_t Bytes(Direction direction);
  uint64_t Chunks(Direction direction);
  // For every reply, the time from the host's last write on its port to the reply's start:
  // the stick's own time to answer and the link's latency, which no host can shorten.
  uint64_t ReplyLeadMs();

 private:
  std::mutex mutex_;
  std::FILE* file_ = nullptr;
  uint64_t bytes_[2] = {};
  uint64_t chunks_[2] = {};
  uint64_t last_write_ms_[2] = {};  // per SimPort
  uint64_t reply_lead_ms_ = 0;
};

}  // namespace flotilla::sim
