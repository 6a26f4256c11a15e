// The wait for a restarting stick: port lookups with pauses up to a limit, then version
// queries on the reopened ports.
#include "discovery/stick_wait.h"

#include "discovery/port_lookup.h"
#include "line/line_version.h"
#include "protocol/operation_text.h"

namespace flotilla::discovery {

bool WaitForPorts(line::LineContext& context, const std::function<bool(const line::LineRecord&)>& found,
                  const std::function<void()>& reinsert) {
  platform::Clock& clock = context.doc.Clock();
  uint32_t start = clock.TickCount();
  for (int failed = 0;;) {
    if (LocateDevicePorts(context.doc, context.line, context.registry) &&
        found(context.Record()))
      return true;
    if (platform::Elapsed(start, clock.TickCount()) >= kReenumerationLimitMs) break;
    clock.Sleep(kPortSearchPauseMs);
    if (reinsert && ++failed == kLookupsBeforeReinsert) {
      reinsert();
      start = clock.TickCount();
    }
  }
  context.Diag().SetErrorText(protocol::FormatText(
      "the stick did not come back within %u s", unsigned{kReenumerationLimitMs / 1000}));
  return false;
}

bool WaitForAnswer(line::LineContext& context) {
  for (int pass = 0; pass < 60; ++pass) {
    context.Sleep(1000);
    line::Tries(context, 3, {line::Pause(2000)}, [&] { return context.ReopenAt(); });
    if (context.ReopenDiag() && line::QueryDeviceVersion(context.doc, context.line)) return true;
    LocateDevicePorts(context.doc, context.line, context.registry);
  }
  return false;
}

}  // namespace flotilla::discovery
