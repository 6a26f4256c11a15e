// When the stick's ports go and come back around a reset, apart from how a transport makes
// ports: the answer to the reset leaves first, the ports drop `drop_after_ms` after its last
// byte, stay away `away_ms` (or for good) and come back, under higher COM numbers if the
// stick shifts them. A transport feeds it times in ms on its own clock, asks what happens
// next and when, and carries each event out with its own ports when it is due.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace flotilla::sim {

// A reset the firmware accepted: the ports drop `drop_after_ms` after the last byte of the
// answer has left, and come back `away_ms` later.
struct Reenumeration {
  uint32_t drop_after_ms = 0;
  uint32_t away_ms = 0;
  bool for_good = false;  // the ports never come back
  // The power was cut: the ports drop at once, whatever answers are still on their way, and
  // (for good) stay away until the stick is powered on.
  bool power_off = false;
};

struct PortEvent {
  enum class Kind { Drop, ComeBack };
  Kind kind = Kind::Drop;
  uint64_t at_ms = 0;  // when it is due
  // Drop: how long the ports stay away, or that they never come back.
  uint32_t away_ms = 0;
  bool for_good = false;
  // ComeBack: whether the COM numbers moved, and the numbers the ports carry from now on.
  bool renumbered = false;
  int at_number = 0;
  int diag_number = 0;
  // Drop: the power was cut. ComeBack: the stick powers on, in the mode its flash dictates.
  bool power = false;
};

class PortTimeline {
 public:
  // Each time the ports come back both COM numbers grow by `com_shift` (0: they keep them).
  explicit PortTimeline(int com_shift = 0) : com_shift_(com_shift) {}

  // The COM numbers (the n of COMn) the ports carry now.
  void SetNumbers(int at_number, int diag_number) {
    at_number_ = at_number;
    diag_number_ = diag_number;
  }
  int AtNumber() const { return at_number_; }
  int DiagNumber() const { return diag_number_; }

  // False from a drop until the come-back; for good after a drop that has none.
  bool Present() const { return !away_; }

  // A reset accepted at `now_ms` whose answer's last byte leaves at `last_byte_ms`: the ports
  // drop `drop_after_ms` after whichever is later. A reset taken before the drop of an
  // earlier one replaces it. While the ports are away no host reaches the stick, so nothing
  // it could accept then counts.
  void ResetAccepted(const Reenumeration& reset, uint64_t now_ms, uint64_t last_byte_ms);

  // The power comes back at `now_ms` after a cut that had it off until told: the ports come
  // back at once. False (nothing changes) unless the power is off.
  bool PowerOn(uint64_t now_ms);
  // The power was cut and has not come back yet.
  bool PoweredOff() const { return power_off_ && (away_ || drop_at_ms_); }

  // What happens next and when; none while nothing is on its way (no reset accepted, or the
  // ports away for good).
  std::optional<PortEvent> Next() const;
  // The next event if it is due by `now_ms`, taken: the timeline moves past it and the
  // transport carries it out. Several may be due at once (a drop and the come-back after it):
  // take them until none is left.
  std::optional<PortEvent> TakeDue(uint64_t now_ms);

  // The line a log gives the event (without the transport's prefix); empty for a come-back
  // under the same numbers.
  static std::string Describe(const PortEvent& event);

 private:
  int com_shift_;
  int at_number_ = 0;
  int diag_number_ = 0;
  bool away_ = false;
  std::optional<uint64_t> drop_at_ms_;
  uint32_t away_ms_ = 0;
  bool for_good_ = false;
  bool power_off_ = false;
  uint64_t back_at_ms_ = 0;
};

}  // namespace flotilla::sim
