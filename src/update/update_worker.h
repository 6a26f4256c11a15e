// The update worker: one firmware update of one stick, from the running firmware through the
// boot downloader, the flash programmer and the images to the restored NV items.
#pragma once

#include <string>

#include "line/line_context.h"
#include "protocol/diag.h"
#include "update/line_completion.h"

namespace flotilla::update {

// The data services an update needs beyond its line: the NV data, the image set, the staging
// and the connection manager. The program wires the real ones; tests give doubles. Boxes and
// requests to the window go through the line's prompts.
class UpdateHost {
 public:
  virtual ~UpdateHost() = default;
  virtual bool RequireNvDirectory(line::LineContext& context) = 0;
  // Keeps the stick's items in the NV archive, in every NV mode, before anything is written to
  // the stick; in the modes that restore them also in the line's NV file. False when that
  // could not be done (in the restoring modes also when one item could not be read, since the
  // images that follow would wipe it, or when the user did not tell whose items a stick without
  // an IMEI holds).
  virtual bool BackupNvItems(line::LineContext& context) = 0;
  // From just before the stick is taken into its boot downloader until its restore is proven,
  // the backup is pending: a later run offers it to a stick that has lost its items.
  virtual bool MarkBackupPending(line::LineContext& context) = 0;
  // Writes the items back as the NV mode says (this update's own backup, or the default NV
  // file with the stick's own IMEI) and proves them by reading them back.
  virtual bool RestoreNvItems(line::LineContext& context) = 0;
  // An update that finishes an earlier one, which left the stick in a download mode: once the
  // stick runs its new firmware, its items are read, completed from its own latest backup (by
  // its IMEI) or from the pending backup the user names (when it gives none), written back as
  // the NV mode says and proven by reading them back.
  enum class ResumedNv {
    Restored,  // proven back (or, in NV mode 0, not to be restored)
    NotRestored,  // no backup of the stick, the user named none, or the restore failed
  };
  virtual ResumedNv RestoreAfterUnfinishedUpdate(line::LineContext& context) = 0;
  // The version record of the line's application image; zeroed when it has none.
  virtual protocol::VersionRecord LocateVersionRecord(line::LineContext& context) = 0;
  virtual void DeleteStagedImages() = 0;
  // Starts the connection manager again when it was found at start-up; returns when its
  // script has run.
  virtual void RestartConnectionManager() = 0;
  // The compatibility check on the model text taken at the start; false when the device does
  // not fit. Its box and the close request go through the line's prompts.
  virtual bool CheckDeviceModel(line::LineContext& context) = 0;
};

// How the worker ended, for the caller and the tests. A phase of the update returns
// std::optional<UpdateEnd>: nothing when the update goes on, the end when it ended there.
enum class UpdateEnd {
  Succeeded,          // success box shown, the program ends
  Finished,           // failed, through FinishLineAction: the line goes back to the user
  StatusOnly,         // failed, told by a status line or a box alone
};

UpdateEnd UpdateThreadProc(line::LineContext& context, LineCompletion& completion, UpdateHost& host);

// The texts of the reinsert box, which a worker shows while it waits for the stick.
std::string ReinsertText(bool german);

}  // namespace flotilla::update
