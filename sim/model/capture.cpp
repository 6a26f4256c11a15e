// The capture file writer.
#include "sim/model/capture.h"

#include "sim/model/diag_port.h"

namespace flotilla::sim {

Capture::~Capture() {
  if (file_) std::fclose(file_);
}

// Reopening first closes any file already open, and all of it happens under the lock; if the open
// fails, no file is left, and Record then only counts.
bool Capture::OpenFile(const std::string& path) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (file_) std::fclose(file_);
  file_ = std::fopen(path.c_str(), "w");
  return file_ != nullptr;
}

void Capture::Record(uint64_t ms, SimPort port, Direction direction, const uint8_t* data,
                     size_t length) {
  std::lock_guard<std::mutex> lock(mutex_);
  // An empty chunk is neither counted nor written.
  if (length == 0) return;
  bytes_[static_cast<int>(direction)] += length;
  ++chunks_[static_cast<int>(direction)];
  // The last host write is kept per port: slot 0 for At, slot 1 for any other port.
  uint64_t& last_write = last_write_ms_[port == SimPort::At ? 0 : 1];
  // A host write at 100 ms followed by a device chunk at 130 ms adds 30 to the lead; a device
  // chunk not later than that write adds nothing.
  if (direction == Direction::HostToDevice) last_write = ms;
  else if (ms > last_write) reply_lead_ms_ += ms - last_write;
  if (!file_) return;
  std::fprintf(file_, "%llu %s %s %s\n", static_cast<unsigned long long>(ms), PortName(port),
               direction == Direction::HostToDevice ? "h2d" : "d2h", Hex(data, length).c_str());
  // Each line is flushed as soon as it is recorded.
  std::fflush(file_);
}

uint64_t Capture::Bytes(Direction direction) {
  std::lock_guard<std::mutex> lock(mutex_);
  return bytes_[static_cast<int>(direction)];
}

uint64_t Capture::ReplyLeadMs() {
  std::lock_guard<std::mutex> lock(mutex_);
  return reply_lead_ms_;
}

uint64_t Capture::Chunks(Direction direction) {
  std::lock_guard<std::mutex> lock(mutex_);
  return chunks_[static_cast<int>(direction)];
}

}  // namespace flotilla::sim
