// The one wait for a stick that restarts: its ports leave the bus and come back, maybe under
// new numbers, and its firmware answers only a while after that.
#pragma once

#include <functional>

#include "line/line_context.h"

namespace flotilla::discovery {

// How long a sequence waits for a stick that re-enumerates before it gives up, and the pause
// between two port lookups meanwhile.
constexpr uint32_t kReenumerationLimitMs = 120000;
constexpr uint32_t kPortSearchPauseMs = 1000;
// The most WaitForPorts takes: the limit and the pause that may follow the last lookup.
constexpr uint32_t kPortWaitLimitMs = kReenumerationLimitMs + kPortSearchPauseMs;
// The passes of WaitForAnswer, and the AT port's reopen tries within each.
constexpr int kAnswerPasses = 60;
constexpr uint32_t kAnswerPassPauseMs = 1000;
constexpr int kAtReopenTries = 3;
constexpr uint32_t kAtReopenPauseMs = 2000;
// After how many failed lookups a wait with a reinsert request makes it.
constexpr int kLookupsBeforeReinsert = 5;

// Looks the line's ports up until `found` holds, pausing between lookups; false (with the
// channel's ErrorText saying so) after kReenumerationLimitMs. `reinsert`, when given, is
// called once after the fifth failed lookup (the reinsert box); the limit then counts from
// its return, when the user has plugged the stick in again. With `what`, a first lookup that
// finds nothing announces the wait for it.
bool WaitForPorts(line::LineContext& context, const std::function<bool(const line::LineRecord&)>& found,
                  const std::function<void()>& reinsert = nullptr, const char* what = nullptr);

// Once the ports are back: reopens them and asks the stick's version, a second apart, until
// the firmware answers (true) or 60 passes went by. A stick slow to leave the bus was still
// there under its old numbers when the ports were found, and may be back under new ones by
// now: each pass that got no answer looks the ports up again. A first pass without an answer
// announces the rest of the wait for `what`, its length from what that pass's exchanges may take.
bool WaitForAnswer(line::LineContext& context, const char* what = "the stick to answer");

}  // namespace flotilla::discovery
