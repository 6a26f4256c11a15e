// The in-process transport of the simulated stick.
#include "sim/transport/inprocess_stick.h"

#include <algorithm>

#include "sim/model/driver_registrations.h"

namespace flotilla::sim {

// One opened port of the in-process stick, seen from the host. When the stick drops its
// ports the device stays open but dead, as a handle to a vanished COM port does: the host
// has to close it and open the port again once it is back.
class InProcessSerialDevice : public platform::SerialDevice {
 public:
  // Keeps a reference to the stick, which must outlive every device it creates.
  explicit InProcessSerialDevice(InProcessStick& stick) : stick_(stick) {}
  // Closing in the destructor frees the port for the next handle when the device is destroyed
  // while open.
  ~InProcessSerialDevice() override { Close(); }

  // The extra parameters are ignored. A device already open reports success without looking at
  // port. Update runs first so that a drop or return that has fallen due decides whether the port
  // exists.
  bool Open(int port, uint32_t, int, int) override {
    if (state_) return true;
    stick_.Update();
    SimPort which;
    InProcessStick::PortState* state = stick_.PortFor(port, which);
    // A port can be held by one handle at a time.
    if (!state || state->opened) return false;  // absent, or held by another handle
    state->opened = true;
    state_ = state;
    which_ = which;
    // Remembers the stick's drop count: any later drop makes this handle dead for good, even after
    // the ports come back.
    generation_ = stick_.generation_;
    // Bytes that arrived before the open are discarded, while bytes still on the wire arrive later
    // as usual.
    DiscardArrived();
    return true;
  }

  bool Close() override {
    if (!state_) return true;
    // A dead handle leaves opened alone: the drop already cleared it, and a new handle may own the
    // port by now.
    if (Alive()) {
      DiscardArrived();
      state_->opened = false;
    }
    state_ = nullptr;
    return true;
  }

  uint32_t Write(const uint8_t* data, uint32_t count) override {
    if (!Alive()) return 0;
    // Write empties what has already arrived before sending, whereas WriteStream below keeps it. A
    // dead handle accepts nothing and returns 0.
    DiscardArrived();
    stick_.HostWrote(which_, data, count);
    return count;
  }

  uint32_t WriteStream(const uint8_t* data, uint32_t count) override {
    if (!Alive()) return 0;
    stick_.HostWrote(which_, data, count);
    return count;
  }

  // Counts from the front of the queue up to the first byte not yet due, so it relies on in_flight
  // being kept in arrival order.
  uint32_t BytesWaiting() override {
    if (!Alive()) return 0;
    uint64_t now = stick_.clock_.NowMs();
    uint32_t n = 0;
    for (const auto& [arrival, byte] : state_->in_flight) {
      if (arrival > now) break;
      ++n;
    }
    return n;
  }

  // The bytes still on the wire say when the next one arrives; a dead handle waits it out.
  bool WaitForInput(uint32_t have, uint32_t ms) override {
    if (!Alive()) {
      stick_.clock_.Wait(ms);
      return false;
    }
    platform::WaitForArrivals(stick_.clock_, state_->in_flight, have, ms);
    // The stick may have dropped its ports meanwhile, and their bytes with them.
    return BytesWaiting() > have;
  }

  uint32_t Read(uint8_t* buffer, uint32_t limit) override {
    // BytesWaiting is 0 for a closed or dead handle, so the loop never touches state_ then.
    uint32_t n = std::min(BytesWaiting(), limit);
    for (uint32_t i = 0; i < n; ++i) {
      buffer[i] = state_->in_flight.front().second;
      state_->in_flight.pop_front();
    }
    return n;
  }

  bool IsOpen() const override { return state_ != nullptr; }

 private:
  // Every call through it runs Update, so the host's own reads and writes are what drive the drops
  // and returns forward.
  bool Alive() {
    if (!state_) return false;
    stick_.Update();
    return generation_ == stick_.generation_ && stick_.timeline_.Present();
  }

  // Purging the input queue drops what has arrived; bytes still on the wire come later.
  void DiscardArrived() {
    uint64_t now = stick_.clock_.NowMs();
    auto& q = state_->in_flight;
    while (!q.empty() && q.front().first <= now) q.pop_front();
  }

  InProcessStick& stick_;
  InProcessStick::PortState* state_ = nullptr;
  SimPort which_ = SimPort::At;
  uint64_t generation_ = 0;
};

// The COM shift is always taken from the stick's configuration here. Ports start with no numbers
// until SetPortNumbers gives them.
InProcessStick::InProcessStick(platform::VirtualClock& clock, StickConfig config, LinkModel link,
                               SimLog log)
    : clock_(clock),
      log_(log),
      model_(std::move(config), std::move(log)),
      link_(link),
      timeline_(static_cast<int>(model_.Config().reenum_com_shift)) {}

void InProcessStick::SetPortNumbers(int at_port, int diag_port) {
  // The keys are removed under the old numbers before they change; otherwise the registry would
  // keep entries for ports that no longer carry those numbers.
  if (registry_ && timeline_.Present()) RemoveRegistrations();
  timeline_.SetNumbers(at_port, diag_port);
  if (registry_ && timeline_.Present()) WriteRegistrations();
}

void InProcessStick::SetRegistry(platform::MemoryRegistry* registry) {
  // The old registry loses its entries before the new one is attached. Update in between makes
  // presence reflect the current time.
  if (registry_ && timeline_.Present()) RemoveRegistrations();
  registry_ = registry;
  Update();
  if (registry_ && timeline_.Present()) WriteRegistrations();
}

bool InProcessStick::SetFaultPlan(const std::string& json, std::string& error) {
  FaultPlan plan;
  // On a parse error the model keeps its previous plan and error says why.
  if (!FaultPlan::Parse(json, plan, error)) return false;
  model_.SetFaultPlan(std::move(plan));
  return true;
}

std::unique_ptr<platform::SerialDevice> InProcessStick::CreateSerialDevice() {
  return std::make_unique<InProcessSerialDevice>(*this);
}

InProcessStick::PortState* InProcessStick::PortFor(int number, SimPort& which) {
  // Numbers 0 and below never name a port, and nothing is found while the stick is away.
  if (number <= 0 || !timeline_.Present()) return nullptr;
  // The AT number matches only while the model presents an AT port; outside its firmware, only the
  // DIAG number opens.
  if (number == timeline_.AtNumber() && model_.HasAtPort()) {
    which = SimPort::At;
    return &at_;
  }
  if (number == timeline_.DiagNumber()) {
    which = SimPort::Diag;
    return &diag_;
  }
  return nullptr;
}

// Each emission starts at the later of now plus its delay plus the link latency, and the time this
// port's line is free. For example, at now 100 with delay 5, latency 0 and the line free at 0, it
// starts at 105, and byte i arrives at 105 plus ByteArrivalMs(i).
void InProcessStick::HostWrote(SimPort port, const uint8_t* data, size_t length) {
  uint64_t now = clock_.NowMs();
  if (capture_) capture_->Record(now, port, Direction::HostToDevice, data, length);
  PortState& state = State(port);
  for (const Emission& e : model_.Receive(port, data, length, now)) {
    uint64_t start = std::max(now + e.delay_ms + link_.latency_ms, state.line_free_ms);
    // A gap pushes the start past when the line came free; with the line free at 120 and gap 10,
    // the start is at least 130.
    if (e.gap_ms) start = std::max(start, state.line_free_ms + e.gap_ms);
    for (size_t i = 0; i < e.bytes.size(); ++i)
      state.in_flight.emplace_back(start + link_.ByteArrivalMs(i), e.bytes[i]);
    // The line is next free when this emission's last byte arrives. For an empty emission, index 0
    // is used.
    state.line_free_ms = start + link_.ByteArrivalMs(e.bytes.size() ? e.bytes.size() - 1 : 0);
    // The capture stamps the reply with its start time, not with the time of the request.
    if (capture_) capture_->Record(start, port, Direction::DeviceToHost, e.bytes.data(), e.bytes.size());
  }
  // The answer's last byte arrives when this port's line is free again.
  if (auto reset = model_.TakeReenumeration()) timeline_.ResetAccepted(*reset, now, state.line_free_ms);
}

// Applies every event already due, in order, so a drop and the return after it can both happen in
// one call.
void InProcessStick::Update() {
  const uint64_t now = clock_.NowMs();
  while (auto event = timeline_.TakeDue(now)) {
    if (event->kind == PortEvent::Kind::Drop) DropPorts(*event);
    else BringPortsBack(*event);
  }
}

// Pending events are settled first; false means the power was already on. The second Update brings
// the ports back if that return is already due.
bool InProcessStick::PowerOn() {
  Update();
  if (!timeline_.PowerOn(clock_.NowMs())) return false;
  Update();
  return true;
}

void InProcessStick::DropPorts(const PortEvent& drop) {
  // Advancing the count makes every handle opened before now dead. Clearing opened lets new
  // handles open the ports once they return.
  ++generation_;
  for (PortState* state : {&at_, &diag_}) {
    state->opened = false;
    state->in_flight.clear();
  }
  // Registrations are removed under the numbers the ports had while present.
  if (registry_) RemoveRegistrations();
  model_.Restart();
  Log("stick: " + PortTimeline::Describe(drop));
}

// The timeline has the ports' numbers as they come back.
void InProcessStick::BringPortsBack(const PortEvent& back) {
  // A note is logged only when the ports come back under new numbers. A return after a power cut
  // also powers the model on, before the registrations are written.
  if (back.renumbered) Log("stick: " + PortTimeline::Describe(back));
  if (back.power) model_.PowerOn();
  if (registry_) WriteRegistrations();
  Log("stick: ports back");
}

void InProcessStick::WriteRegistrations() {
  const int at_number = timeline_.AtNumber();
  const int diag_number = timeline_.DiagNumber();
  // Nothing is written until both numbers have been set.
  if (at_number <= 0 || diag_number <= 0) return;
  // Outside the firmware only the DIAG port is announced.
  const int at = model_.HasAtPort() ? at_number : 0;
  for (const RegistryEntry& e : RegistrationsFor(model_.Config(), at, diag_number).values) {
    if (e.is_dword) registry_->SetDword(e.key, e.name, e.number);
    else registry_->SetString(e.key, e.name, e.text);
  }
}

// Removal deletes the keys of both ports, whichever layout was written, so no AT entry is left
// behind when the stick left its firmware.
void InProcessStick::RemoveRegistrations() {
  const int at_number = timeline_.AtNumber();
  const int diag_number = timeline_.DiagNumber();
  if (at_number <= 0 || diag_number <= 0) return;
  for (const std::string& key : RegistrationsFor(model_.Config(), at_number, diag_number).keys)
    registry_->DeleteKey(key);
}

long InProcessStick::SyncedRegistry::OpenLocalMachineKey(const std::string& path, uint32_t access,
                                                         platform::RegistryHandle& key) {
  // The timeline is brought up to date before the host reads the registry, so it sees the entries
  // as of now. Without a registry, opening reports file not found.
  stick_.Update();
  if (!stick_.registry_) return platform::kRegistryFileNotFound;
  return stick_.registry_->OpenLocalMachineKey(path, access, key);
}

long InProcessStick::SyncedRegistry::QueryValue(platform::RegistryHandle key, const std::string& name,
                                                uint8_t* data, uint32_t& size) {
  stick_.Update();
  if (!stick_.registry_) return platform::kRegistryInvalidHandle;
  return stick_.registry_->QueryValue(key, name, data, size);
}

// Closing a key does not advance the timeline, unlike opening and querying.
long InProcessStick::SyncedRegistry::CloseKey(platform::RegistryHandle key) {
  if (!stick_.registry_) return platform::kRegistryInvalidHandle;
  return stick_.registry_->CloseKey(key);
}

}  // namespace flotilla::sim
