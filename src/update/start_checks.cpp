// The checks before a line operation and the hand-over to its worker.
#include "update/start_checks.h"

#include "images/image_set.h"
#include "line/line_texts.h"
#include "nvdata/nv_file_check.h"
#include "protocol/operation_text.h"
#include "update/line_completion.h"

namespace flotilla::update {
namespace {

bool Answered(const line::LineRecord& record) {
  return record.device_state == line::DeviceState::Answered;
}

// With NvMode 3 the update and the NV restore load the default NV file into the stick. An
// update finds a missing or broken one only after the images are written, when the stick's
// own items are gone: it is checked before anything starts, and the box names it.
bool DefaultNvFileUsable(line::LineContext& context, platform::FileSystem& files) {
  if (context.doc.nv_mode != line::NvMode::LoadDefault) return true;
  const std::string& path = context.doc.Line(0).paths.default_nv_file;
  const nvdata::NvFileVerdict verdict = nvdata::CheckNvBackupFile(files, path);
  if (verdict.Whole()) return true;
  context.prompts.ShowMessage(DefaultNvFileText(verdict, path, context.line, context.doc.German()));
  return false;
}

// In every NV mode an update keeps the stick's items in the NV directory before anything is
// written to the stick: a directory that is not there, or takes no file, is found now.
bool NvDirectoryTakesBackups(line::LineContext& context, platform::FileSystem& files) {
  const line::LineRecord& record = context.Record();
  const int number = context.line + 1;
  if (record.paths.nv_directory.empty()) {
    context.prompts.ShowMessage(protocol::FormatText(line::TextOf(line::LineText::NoNvDirectory, context.doc.German()), number));
    return false;
  }
  if (CanWriteBeside(files, record.paths.nv_backup_file)) return true;
  context.prompts.ShowMessage(protocol::FormatText(line::TextOf(line::LineText::NvFileNotWritable, context.doc.German()), number));
  return false;
}

// The operation's own checks; false (after its message, where it has one) to start nothing.
bool OperationMayStart(line::LineContext& context, platform::FileSystem& files) {
  line::LineRecord& record = context.Record();
  const int number = context.line + 1;
  switch (record.operation.load()) {
    case line::LineOperation::Update:
      return images::CheckImageSetForUpdate(context.doc, files, context.prompts, context.line) &&
             DefaultNvFileUsable(context, files) && NvDirectoryTakesBackups(context, files);
    case line::LineOperation::None:
      return images::CheckImageSet(context.doc, files, context.prompts, context.line, false);
    case line::LineOperation::NvBackup:
      if (!Answered(record)) return false;
      if (record.paths.nv_directory.empty()) {
        context.prompts.ShowMessage(protocol::FormatText(line::TextOf(line::LineText::NoNvDirectory, context.doc.German()), number));
        return false;
      }
      if (!CanWriteBeside(files, record.paths.nv_backup_file)) {
        context.prompts.ShowMessage(protocol::FormatText(line::TextOf(line::LineText::NvFileNotWritable, context.doc.German()), number));
        return false;
      }
      return true;
    case line::LineOperation::NvRestore:
      if (!Answered(record)) return false;
      if (record.paths.nv_directory.empty()) {
        context.prompts.ShowMessage(protocol::FormatText(line::TextOf(line::LineText::NoNvDirectory, context.doc.German()), number));
        return false;
      }
      return DefaultNvFileUsable(context, files);
  }
  return false;
}

}  // namespace

std::string DefaultNvFileText(const nvdata::NvFileVerdict& verdict, const std::string& path, int line,
                              bool german) {
  if (verdict.fault == nvdata::NvFileFault::NotGiven)
    return german ? line::TextOf(line::LineText::NoDefaultNvFile, true)
                  : protocol::FormatText(line::TextOf(line::LineText::NoDefaultNvFile, false), line + 1);
  const std::string cause = nvdata::NvFileFaultText(verdict, german);
  const std::string opening = german ? line::TextOf(line::LineText::DefaultNvFile, true)
                                     : protocol::FormatText(line::TextOf(line::LineText::DefaultNvFile, false), line + 1);
  return opening + path + " " + cause + "!";
}

bool CheckDeviceModel(line::CFlotillaDoc& doc, platform::Prompts& prompts) {
  if (doc.ModelCheckText().find(kModelTag) != std::string::npos) return true;
  prompts.ShowBox(platform::BoxKind::Mismatch,
                  line::TextOf(line::LineText::ModelMismatch, doc.German()));
  prompts.RequestClose();
  return false;
}

bool CanWriteBeside(platform::FileSystem& files, const std::string& path) {
  const std::string scratch = path + ".check";
  if (!files.CreateForWriting(scratch)) return false;
  files.DeleteFile(scratch);
  return true;
}

bool StartLineOperation(line::LineContext& context, platform::FileSystem& files, StartThreads& threads) {
  line::LineRecord& record = context.Record();
  // A line that runs already has its worker on the stick's ports: a second one would write
  // the same flash at the same time.
  if (record.running != 0) return false;
  // A stick in its boot downloader or flash programmer gives no model text: the update that
  // left it there checked it before the switch, and the update now only finishes that one.
  const bool finishes_earlier_update =
      record.operation == line::LineOperation::Update && line::InDownloadMode(record.device_state);
  context.doc.SetModelCheckText(record.texts.VersionString(9));
  if (!finishes_earlier_update && !CheckDeviceModel(context.doc, context.prompts)) return false;
  context.display.SetLineIcon(context.line, line::LineIcon::Ready);
  if (!OperationMayStart(context, files)) return false;

  // The flag first: the controls read it, and from here on a second start is refused. A box
  // of the checks above runs a message loop, in which another start may have won the line.
  int32_t idle = 0;
  if (!record.running.compare_exchange_strong(idle, 1)) return false;
  context.display.LineStarted(context.line);
  threads.PauseWatchers(context.line);
  context.display.SetLineIcon(context.line, line::LineIcon::Running);
  context.Progress(0);
  if (threads.StartWorker(context.line, record.operation)) return true;
  // No worker: the line is free again rather than busy for ever, and ends as a failed job.
  context.display.SetLineIcon(context.line, line::LineIcon::Fail);
  HandBackLine(context, [&threads](int line) { threads.ResumeWatchers(line); }, LineExit::ToUserAndWatch);
  return false;
}

}  // namespace flotilla::update
