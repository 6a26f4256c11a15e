// The wait for a restarting stick: port lookups with pauses up to a limit, then version
// queries on the reopened ports.
#include "discovery/stick_wait.h"

#include "discovery/port_lookup.h"
#include "line/line_version.h"
#include "protocol/operation_text.h"

namespace flotilla::discovery {

bool WaitForPorts(line::LineContext& context, const std::function<bool(const line::LineRecord&)>& found,
                  const std::function<void()>& reinsert, const char* what) {
  platform::Clock& clock = context.doc.Clock();
  uint32_t start = clock.TickCount();
  // Every failed lookup counts, with or without `reinsert`, so `what` is announced only after the
  // first one.
  for (int failed = 0;;) {
    if (LocateDevicePorts(context.doc, context.line, context.registry) &&
        found(context.Record()))
      return true;
    // The limit is checked after a lookup and before the pause, so a lookup always runs once the
    // limit is reached.
    if (platform::Elapsed(start, clock.TickCount()) >= kReenumerationLimitMs) break;
    if (what && failed == 0) context.AnnounceWait(what, kPortWaitLimitMs);
    clock.Sleep(kPortSearchPauseMs);
    // With `reinsert`, the count equals kLookupsBeforeReinsert once (5), and later lookups go past
    // it, so reinsert runs only once.
    if (reinsert && ++failed == kLookupsBeforeReinsert) {
      reinsert();
      context.AnnounceWait("the stick to come back after it was plugged in again", kPortWaitLimitMs);
      // The limit counts again from reinsert's return.
      start = clock.TickCount();
    } else if (!reinsert) {
      ++failed;
    }
  }
  context.Diag().SetErrorText(protocol::FormatText(
      "the stick did not come back within %u s", unsigned{kReenumerationLimitMs / 1000}));
  return false;
}

bool WaitForAnswer(line::LineContext& context, const char* what) {
  for (int pass = 0; pass < kAnswerPasses; ++pass) {
    // The bounds total before the pass, so the difference is what this pass's exchanges may take.
    const uint64_t bounds_before = context.Diag().ExchangeBoundsTotal();
    context.Sleep(kAnswerPassPauseMs);
    line::Tries(context, kAtReopenTries, {line::Pause(kAtReopenPauseMs)}, [&] { return context.ReopenAt(); });
    if (context.ReopenDiag() && line::QueryDeviceVersion(context.doc, context.line)) return true;
    LocateDevicePorts(context.doc, context.line, context.registry);
    if (pass == 0) {
      // For example 1000 + 3 × 2000 + 4000 bound ms gives 11000 ms, announced as 11000 × 59 =
      // 649000 ms.
      const uint64_t pass_ms = kAnswerPassPauseMs + uint64_t{kAtReopenTries} * kAtReopenPauseMs +
                               (context.Diag().ExchangeBoundsTotal() - bounds_before);
      context.AnnounceWait(what, pass_ms * (kAnswerPasses - 1));
    }
  }
  return false;
}

}  // namespace flotilla::discovery
