// Retries with recoveries.
#include "line/line_context.h"

namespace flotilla::line {

namespace {

// Runs the recovery's actions in their listed order; an empty recovery does nothing.
void Recover(LineContext& context, const Recovery& recovery) {
  for (const RecoveryAction& action : recovery) {
    switch (action.kind) {
      case RecoveryAction::Kind::Pause: context.Sleep(action.ms); break;
      case RecoveryAction::Kind::ReopenDiag: context.ReopenDiag(); break;
      case RecoveryAction::Kind::ReopenAt: context.ReopenAt(); break;
    }
  }
}

}  // namespace

uint32_t PausesOf(const Recovery& recovery) {
  uint32_t ms = 0;
  for (const RecoveryAction& action : recovery)
    if (action.kind == RecoveryAction::Kind::Pause) ms += action.ms;
  return ms;
}

void AnnounceChannelWaits(CFlotillaDoc& doc, int line, LineDisplay& display) {
  // The notice keeps `display` by reference, so the display must outlive any exchange the channel
  // still makes.
  doc.Line(line).diag_channel.SetLongWaitNotice(
      kLongWaitMs, [&display, line](const std::string& what, uint32_t max_ms) {
        display.AnnounceWait(line, what, SecondsOf(max_ms));
      });
}

namespace {

// After a first failed attempt, the most the tries still to come may take: the recoveries'
// pauses, and for each try what the exchanges of the first one could have taken.
void AnnounceRetries(LineContext& context, const std::vector<Recovery>& recoveries, uint64_t attempt_ms,
                     uint32_t trailing_pause_ms) {
  // With no recovery and no trailing pause no further wait follows, so nothing is announced.
  if (recoveries.empty() && trailing_pause_ms == 0) return;
  uint64_t ms = trailing_pause_ms;
  // Each remaining try costs its recovery's pauses plus what the first attempt took; two
  // recoveries of Pause(2000) after a 1500 ms attempt give 7000 ms, announced as 7 s.
  for (const Recovery& recovery : recoveries) ms += PausesOf(recovery) + attempt_ms;
  context.AnnounceWait(recoveries.empty() ? std::string("a pause after a request the stick did not take")
                                          : std::to_string(recoveries.size()) +
                                                (recoveries.size() == 1 ? " more try" : " more tries") +
                                                " of a request the stick did not take",
                       ms);
}

bool RetryWithTrailing(LineContext& context, const std::function<bool()>& attempt,
                       const std::vector<Recovery>& recoveries, const std::function<bool()>& give_up,
                       uint32_t trailing_pause_ms) {
  // The difference in exchange bounds across the first attempt gives the time a single try may
  // take.
  const uint64_t bounds_before = context.Diag().ExchangeBoundsTotal();
  if (attempt()) return true;
  // When `give_up` already holds, no retries follow, so none are announced.
  if (!(give_up && give_up()))
    AnnounceRetries(context, recoveries, context.Diag().ExchangeBoundsTotal() - bounds_before, trailing_pause_ms);
  for (const Recovery& recovery : recoveries) {
    if (give_up && give_up()) return false;
    Recover(context, recovery);
    if (attempt()) return true;
  }
  return false;
}

}  // namespace

bool RetryWith(LineContext& context, const std::function<bool()>& attempt,
               const std::vector<Recovery>& recoveries, const std::function<bool()>& give_up) {
  return RetryWithTrailing(context, attempt, recoveries, give_up, 0);
}

bool Tries(LineContext& context, int tries, const Recovery& after_failure,
           const std::function<bool()>& attempt) {
  if (tries < 1) return false;
  // `tries` runs need `tries - 1` recoveries between them; the trailing pause covers the recovery
  // done after the last failure, so `tries` 3 with Pause(2000) adds 2000 ms beyond the two
  // in-between pauses.
  if (RetryWithTrailing(context, attempt, std::vector<Recovery>(static_cast<size_t>(tries - 1), after_failure),
                        nullptr, PausesOf(after_failure)))
    return true;
  // Reached only after every try failed; this last recovery leaves the stick settled for the
  // caller.
  Recover(context, after_failure);
  return false;
}

}  // namespace flotilla::line
