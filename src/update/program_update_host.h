// The update's host as the program has it: the NV data, the image set, the staged files and
// the connection manager.
#pragma once

#include <string>

#include "images/staging.h"
#include "hostenv/connection_manager.h"
#include "nvdata/nv_backup.h"
#include "platform/files.h"
#include "update/update_worker.h"

namespace flotilla::update {

struct ProgramParts {
  platform::FileSystem& files;
  // What was staged at start-up; null when nothing was (the command-line tool).
  images::StagingContext* staging = nullptr;
  // The connection manager found at start-up; null when there is none to restart.
  hostenv::ConnectionManager* connection_manager = nullptr;
};

class ProgramUpdateHost : public UpdateHost {
 public:
  explicit ProgramUpdateHost(ProgramParts parts);

  bool RequireNvDirectory(line::LineContext& context) override;
  bool BackupNvItems(line::LineContext& context) override;
  bool MarkBackupPending(line::LineContext& context) override;
  bool RestoreNvItems(line::LineContext& context) override;
  ResumedNv RestoreAfterUnfinishedUpdate(line::LineContext& context) override;
  protocol::VersionRecord LocateVersionRecord(line::LineContext& context) override;
  void DeleteStagedImages() override;
  void RestartConnectionManager() override;
  bool CheckDeviceModel(line::LineContext& context) override;

  nvdata::NvEnvironment& Nv() { return nv_; }

 private:
  ProgramParts parts_;
  nvdata::NvEnvironment nv_;
  // This update's own backup, taken before the images.
  nvdata::UpdateBackup backup_;
};

}  // namespace flotilla::update
