// Retries with recoveries.
#include "line/line_context.h"

namespace flotilla::line {

namespace {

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

bool RetryWith(LineContext& context, const std::function<bool()>& attempt,
               const std::vector<Recovery>& recoveries, const std::function<bool()>& give_up) {
  if (attempt()) return true;
  for (const Recovery& recovery : recoveries) {
    if (give_up && give_up()) return false;
    Recover(context, recovery);
    if (attempt()) return true;
  }
  return false;
}

bool Tries(LineContext& context, int tries, const Recovery& after_failure,
           const std::function<bool()>& attempt) {
  if (tries < 1) return false;
  if (RetryWith(context, attempt, std::vector<Recovery>(static_cast<size_t>(tries - 1), after_failure)))
    return true;
  Recover(context, after_failure);
  return false;
}

}  // namespace flotilla::line
