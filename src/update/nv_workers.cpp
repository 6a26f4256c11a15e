// The NV backup and NV restore runs of a line, each a job of its own with one way out.
#include "update/nv_workers.h"

#include "line/line_texts.h"
#include "protocol/diag.h"

namespace flotilla::update {
namespace {

// These runs show their texts as they are in either language.
const char* Text(line::LineText text) { return line::TextOf(text, false); }

}  // namespace
namespace {

// Backs up the stick's NV items to the line's backup file. Every failure ends as
// FailMaybeInDownloader, so the stick is not reset, and the user is asked to restart it when it
// was left in a loader.
void BackUpLineNv(line::LineContext& context, LineCompletion& completion, nvdata::NvEnvironment& nv) {
  line::LineRecord& record = context.Record();
  uint32_t esn = 0;
  protocol::QueryEsn(context.Diag(), esn);
  if (!nvdata::RequireNvDirectory(nv.files, context.prompts, record.paths.nv_directory)) {
    FinishLineAction(context, completion, Text(line::LineText::NvDirectoryNotMade),
                     ActionOutcome::FailMaybeInDownloader);
    return;
  }
  context.Status(Text(line::LineText::NvDirectoryMade));
  context.Status(Text(line::LineText::NvBackupStarts));
  // On failure the status shows the diag connection's own error text rather than a fixed one.
  if (!nvdata::BackupNvItems(context, nv, record.paths.nv_backup_file)) {
    FinishLineAction(context, completion, context.Diag().ErrorText(), ActionOutcome::FailMaybeInDownloader);
    return;
  }
  FinishLineAction(context, completion, Text(line::LineText::NvBackupDone), ActionOutcome::Pass);
  // FinishLineAction sets the progress to 0 as its last step, so the bar is set to full only after
  // it.
  context.Progress(100);
}

void RestoreLineNv(line::LineContext& context, LineCompletion& completion, nvdata::NvEnvironment& nv) {
  switch (context.doc.nv_mode.load()) {
    case line::NvMode::RestoreRf:
    case line::NvMode::RestoreRfAndImei:
      context.Status(Text(line::LineText::NvRestoreStarts));
      if (!nvdata::RestoreNvRun(context, nv, context.Record().paths.nv_backup_file, true)) {
        FinishLineAction(context, completion, Text(line::LineText::NvRestoreFailed), ActionOutcome::FailMaybeInDownloader);
        return;
      }
      break;
    case line::NvMode::LoadDefault:
      context.Status(Text(line::LineText::NvDefaultLoadStarts));
      if (!nvdata::RestoreNvRun(context, nv, context.doc.Line(0).paths.default_nv_file)) {
        FinishLineAction(context, completion, Text(line::LineText::NvDefaultLoadFailed), ActionOutcome::FailMaybeInDownloader);
        return;
      }
      break;
    case line::NvMode::NoBackup:
      // Nothing is restored in this mode, so the run does not claim a restore either.
      FinishLineAction(context, completion, Text(line::LineText::NvRestoreFailed), ActionOutcome::Fail);
      return;
  }
  FinishLineAction(context, completion, Text(line::LineText::NvRestoreDone), ActionOutcome::PassAndReset);
}

}  // namespace

// Runs on the worker thread. The line is handed back only after the run, with the watch resumed
// before the running flag is cleared.
void NvBackupThreadProc(line::LineContext& context, LineCompletion& completion, nvdata::NvEnvironment& nv) {
  BackUpLineNv(context, completion, nv);
  HandBackLine(context, completion.resume_watch, LineExit::ToUserAndWatch);
}

void NvRestoreThreadProc(line::LineContext& context, LineCompletion& completion, nvdata::NvEnvironment& nv) {
  RestoreLineNv(context, completion, nv);
  HandBackLine(context, completion.resume_watch, LineExit::ToUserAndWatch);
}

}  // namespace flotilla::update
