// The timeline of the stick's ports around a reset.
#include "sim/model/port_timeline.h"

#include <algorithm>

namespace flotilla::sim {

void PortTimeline::ResetAccepted(const Reenumeration& reset, uint64_t now_ms, uint64_t last_byte_ms) {
  if (away_) return;
  // The answer leaves first; the ports drop a moment after its last byte. A cut power takes
  // them at once.
  drop_at_ms_ = (reset.power_off ? now_ms : std::max(now_ms, last_byte_ms)) + reset.drop_after_ms;
  away_ms_ = reset.away_ms;
  for_good_ = reset.for_good;
  power_off_ = reset.power_off;
}

bool PortTimeline::PowerOn(uint64_t now_ms) {
  if (!PoweredOff()) return false;
  if (drop_at_ms_) {
    away_ms_ = 0;  // dropped and back at the same moment
  } else {
    back_at_ms_ = for_good_ ? now_ms : std::min(back_at_ms_, now_ms);
  }
  for_good_ = false;
  return true;
}

std::optional<PortEvent> PortTimeline::Next() const {
  PortEvent event;
  if (drop_at_ms_) {
    event.kind = PortEvent::Kind::Drop;
    event.at_ms = *drop_at_ms_;
    event.away_ms = away_ms_;
    event.for_good = for_good_;
    event.power = power_off_;
    return event;
  }
  if (!away_ || for_good_) return std::nullopt;
  event.kind = PortEvent::Kind::ComeBack;
  event.at_ms = back_at_ms_;
  event.renumbered = com_shift_ != 0;
  event.at_number = at_number_ + com_shift_;
  event.diag_number = diag_number_ + com_shift_;
  event.power = power_off_;
  return event;
}

std::optional<PortEvent> PortTimeline::TakeDue(uint64_t now_ms) {
  std::optional<PortEvent> event = Next();
  if (!event || now_ms < event->at_ms) return std::nullopt;
  if (event->kind == PortEvent::Kind::Drop) {
    // Away from when the drop was due, however late the transport notices it.
    back_at_ms_ = event->at_ms + away_ms_;
    drop_at_ms_.reset();
    away_ = true;
  } else {
    away_ = false;
    power_off_ = false;
    SetNumbers(event->at_number, event->diag_number);
  }
  return event;
}

std::string PortTimeline::Describe(const PortEvent& event) {
  if (event.kind == PortEvent::Kind::Drop && event.power)
    return event.for_good ? std::string("power off, ports gone until powered on")
                          : "power off, ports gone, power back in " + std::to_string(event.away_ms) + " ms";
  if (event.kind == PortEvent::Kind::Drop)
    return event.for_good ? std::string("ports gone for good")
                          : "ports gone, back in " + std::to_string(event.away_ms) + " ms";
  if (!event.renumbered) return std::string();
  return "ports renumbered COM" + std::to_string(event.at_number) + " and COM" +
         std::to_string(event.diag_number);
}

}  // namespace flotilla::sim
