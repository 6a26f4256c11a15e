// A clock for tests and the in-process simulator: a sleep advances virtual time at once.
#pragma once

#include <algorithm>
#include <cstdint>
#include <utility>
#include <vector>

#include "platform/clock.h"

namespace flotilla::platform {

class VirtualClock : public Clock {
 public:
  explicit VirtualClock(uint64_t start_ms = 0) : now_ms_(start_ms) {}

  void Sleep(uint32_t ms) override;
  uint32_t TickCount() override { return static_cast<uint32_t>(now_ms_); }
  // The calendar starts at `SetLocalTime`'s date (28 July 2009, 13:05:09 unless set) and moves
  // on with virtual time.
  LocalTime LocalNow() override;
  void SetLocalTime(const LocalTime& start) {
    calendar_start_ = start;
    calendar_set_at_ms_ = now_ms_;
  }

  uint64_t NowMs() const { return now_ms_; }
  void Advance(uint64_t ms) { now_ms_ += ms; }

  // A device's wait for input (see SerialDevice::WaitForInput): virtual time moves on by what
  // was waited. It is kept with the sleeps, as the channels' blind sleeps were, and also
  // counted apart, so that the mandated pauses can be told from the waits for bytes.
  void Wait(uint32_t ms);
  uint64_t WaitedMs() const { return waited_ms_; }

  // Every sleep and wait, in order, so tests can assert the mandated pauses exactly.
  const std::vector<uint32_t>& Sleeps() const { return sleeps_; }
  void ClearSleeps() { sleeps_.clear(); }

 private:
  uint64_t now_ms_;
  std::vector<uint32_t> sleeps_;
  uint64_t waited_ms_ = 0;
  LocalTime calendar_start_{2009, 7, 28, 13, 5, 9};
  uint64_t calendar_set_at_ms_ = 0;
};

// The wait for input of a device on the virtual clock whose unread bytes are `queue`, each
// with the virtual time it arrives: virtual time moves on to the arrival of the byte after the
// first `have`, or by the whole `ms` when it does not come within them. True when more than
// `have` bytes have arrived at the end.
template <typename Queue>
bool WaitForArrivals(VirtualClock& clock, const Queue& queue, uint32_t have, uint32_t ms) {
  const uint64_t now = clock.NowMs();
  uint32_t arrived = 0;
  std::vector<uint64_t> coming;
  for (const auto& [arrival, byte] : queue) {
    (void)byte;
    if (arrival <= now) ++arrived;
    else coming.push_back(arrival);
  }
  if (arrived > have) return true;
  const size_t needed = have - arrived;
  if (needed < coming.size()) {
    std::nth_element(coming.begin(), coming.begin() + static_cast<long>(needed), coming.end());
    const uint64_t due = coming[needed];
    if (due <= now + ms) {
      clock.Wait(static_cast<uint32_t>(due - now));
      return true;
    }
  }
  clock.Wait(ms);
  return false;
}

}  // namespace flotilla::platform
