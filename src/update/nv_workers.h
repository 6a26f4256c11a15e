// The NV backup and NV restore runs of a line: the jobs besides the update that the window
// starts, each ending through FinishLineAction and HandBackLine.
#pragma once

#include "line/line_context.h"
#include "nvdata/nv_backup.h"
#include "update/line_completion.h"

namespace flotilla::update {

void NvBackupThreadProc(line::LineContext& context, LineCompletion& completion, nvdata::NvEnvironment& nv);
void NvRestoreThreadProc(line::LineContext& context, LineCompletion& completion, nvdata::NvEnvironment& nv);

}  // namespace flotilla::update
