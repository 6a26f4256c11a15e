// ProgramUpdateHost over the subsystems.
#include "update/program_update_host.h"

#include "images/image_set.h"
#include "line/line_texts.h"
#include "protocol/diag.h"
#include "protocol/operation_text.h"
#include "update/start_checks.h"

namespace flotilla::update {

// The lambda holds this, so the NV environment's version lookup uses this object's parts_; a
// copied or moved host would still point at the original.
ProgramUpdateHost::ProgramUpdateHost(ProgramParts parts)
    : parts_(parts), nv_{parts.files, nullptr} {
  nv_.locate_version_record = [this](line::LineContext& context, protocol::VersionRecord& record) {
    return images::LocateVersionRecord(context, parts_.files, record);
  };
}

bool ProgramUpdateHost::RequireNvDirectory(line::LineContext& context) {
  return nvdata::RequireNvDirectory(parts_.files, context.prompts, context.Record().paths.nv_directory);
}

namespace {

bool RestoresOwnBackup(line::NvMode mode) {
  return mode == line::NvMode::RestoreRf || mode == line::NvMode::RestoreRfAndImei;
}

}  // namespace

// Fills backup_, which MarkBackupPending and RestoreNvItems read afterwards, so in an update it
// must come first.
bool ProgramUpdateHost::BackupNvItems(line::LineContext& context) {
  return nvdata::BackupBeforeUpdate(context, nv_, context.Record().paths.nv_backup_file,
                                    RestoresOwnBackup(context.doc.nv_mode), backup_);
}

// Only the modes that restore their own backup mark it pending, under the 1-based line number. A
// failure is shown in the status and returned as false.
bool ProgramUpdateHost::MarkBackupPending(line::LineContext& context) {
  if (!RestoresOwnBackup(context.doc.nv_mode)) return true;
  if (nvdata::MarkPending(parts_.files, backup_.archived, context.line + 1)) return true;
  context.Status(protocol::FormatText(line::TextOf(line::LineText::PendingNotMarked, context.doc.German()),
                                      context.line + 1, backup_.archived.c_str()));
  return false;
}

bool ProgramUpdateHost::RestoreNvItems(line::LineContext& context) {
  switch (context.doc.nv_mode.load()) {
    case line::NvMode::RestoreRf:
    case line::NvMode::RestoreRfAndImei: {
      if (!nvdata::RestoreNvItems(context, nv_, backup_.archived)) return false;
      // The restore has already succeeded, so a pending mark that cannot be cleared is only
      // reported and the result stays true.
      if (!nvdata::ClearPending(parts_.files, nvdata::DirectoryOf(backup_.archived), context.line + 1,
                                backup_.identity, backup_.archived))
        context.Status(protocol::FormatText(
            line::TextOf(line::LineText::PendingMarkNotCleared, context.doc.German()), context.line + 1,
            backup_.archived.c_str()));
      return true;
    }
    case line::NvMode::LoadDefault: {
      // The template's IMEI is not written; the stick's own, read before the images, is.
      const nvdata::NvRecord* own_imei = nullptr;
      // When several IMEI records read with status 0, the last one is kept; if there is none,
      // own_imei stays null.
      for (const nvdata::NvRecord& record : backup_.table)
        if (record.id == nvdata::kImeiNvItem && record.status == 0) own_imei = &record;
      return nvdata::RestoreNvItems(context, nv_, context.doc.Line(0).paths.default_nv_file, own_imei);
    }
    case line::NvMode::NoBackup: return true;
  }
  // Reached only for a mode value outside the listed cases.
  return false;
}

// Resumes the NV part of an update that did not finish. NoBackup needs nothing; every other mode
// needs the directory and a fresh backup before restoring.
UpdateHost::ResumedNv ProgramUpdateHost::RestoreAfterUnfinishedUpdate(line::LineContext& context) {
  const line::NvMode mode = context.doc.nv_mode;
  if (mode == line::NvMode::NoBackup) return ResumedNv::Restored;
  if (!RequireNvDirectory(context)) return ResumedNv::NotRestored;
  const bool own_backup = RestoresOwnBackup(mode);
  switch (nvdata::BackupAfterUnfinishedUpdate(context, nv_, context.Record().paths.nv_backup_file, own_backup,
                                              backup_)) {
    case nvdata::ResumedBackup::Taken: break;
    // The default NV file needs no backup, only the stick's own IMEI, which it may still give.
    case nvdata::ResumedBackup::NoBackup:
      // A restoring mode without a backup has nothing to restore, while LoadDefault goes on.
      if (own_backup) return ResumedNv::NotRestored;
      break;
    case nvdata::ResumedBackup::Refused:
    case nvdata::ResumedBackup::Failed: return ResumedNv::NotRestored;
  }
  // LoadDefault goes on only with an identity the backup proves; otherwise the default file is not
  // loaded at all.
  if (mode == line::NvMode::LoadDefault && !backup_.identity.Proven()) {
    context.Status(protocol::FormatText(
        "Line%d: the stick gives no IMEI and none is known of it; the default NV file was not loaded",
        context.line + 1));
    return ResumedNv::NotRestored;
  }
  // As after an update's own images: the restoring modes try three times, the default file once.
  const bool restored = line::Tries(context, own_backup ? 3 : 1, {line::Pause(2000)},
                                    [&] { return RestoreNvItems(context); });
  return restored ? ResumedNv::Restored : ResumedNv::NotRestored;
}

protocol::VersionRecord ProgramUpdateHost::LocateVersionRecord(line::LineContext& context) {
  protocol::VersionRecord record{};
  // After a failed lookup the record is zeroed again, whatever the lookup wrote into it.
  if (!images::LocateVersionRecord(context, parts_.files, record)) record.fill(0);
  return record;
}

void ProgramUpdateHost::DeleteStagedImages() {
  // Does nothing when nothing was staged, as for the command-line tool.
  if (parts_.staging) images::DeleteStagedImages(*parts_.staging);
}

void ProgramUpdateHost::RestartConnectionManager() {
  // Restarts only a manager that was found at start-up.
  if (parts_.connection_manager && parts_.connection_manager->Found())
    parts_.connection_manager->StartConnectionManager();
}

// On a mismatch this shows the box and sends the close request through the line's prompts before
// returning false.
bool ProgramUpdateHost::CheckDeviceModel(line::LineContext& context) {
  return update::CheckDeviceModel(context.doc, context.prompts);
}

}  // namespace flotilla::update
