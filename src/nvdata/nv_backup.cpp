// NV item backup and restore over the line's diagnostics channel, with the backup file
// written so that the last good backup never goes before a new one is safely on the disk.
#include "nvdata/nv_backup.h"

#include <algorithm>
#include <memory>
#include <optional>
#include <vector>

#include "nvdata/nv_file_check.h"
#include "nvdata/nv_table.h"
#include "line/line_texts.h"
#include "protocol/operation_text.h"

namespace flotilla::nvdata {
namespace {

// The framework's file exception causes (CFileException) that the seam's failures stand for,
// with the framework's standard message of each.
enum FileCause { kGenericError = 1, kFileNotFound = 2, kAccessDenied = 5, kDiskFull = 13 };

std::string FileErrorText(FileCause cause, const std::string& path) {
  switch (cause) {
    case kFileNotFound: return protocol::FormatText("%s was not found.", path.c_str());
    case kAccessDenied: return protocol::FormatText("Access to %s was denied.", path.c_str());
    case kDiskFull: return protocol::FormatText("Disk full while accessing %s.", path.c_str());
    default:
      return protocol::FormatText("An unknown error occurred while accessing %s.", path.c_str());
  }
}

constexpr int kBackupProgressBase = kBackupProgressFirst;
constexpr int kRestoreProgressBase = kRestoreProgressFirst;

int ProgressAt(int base, int span, size_t record) {
  return base + static_cast<int>(record * static_cast<size_t>(span) / kNvTableRecords);
}

// Step 1 of both operations: the download check with the image's version record, once more
// after 100 ms when it fails; its result is not looked at further.
void SendDownloadCheck(line::LineContext& context, NvEnvironment& environment) {
  protocol::VersionRecord record{};
  if (environment.locate_version_record) environment.locate_version_record(context, record);
  int result = -1;
  if (protocol::DownloadCheck(context.Diag(), record, result)) return;
  context.Sleep(100);
  protocol::DownloadCheck(context.Diag(), record, result);
}

// Reads every listed item into the table. False when the stick gave no valid answer to
// `silent_limit` items in a row, or to `total_limit` items in all, which stops the reads there.
bool ReadItems(line::LineContext& context, NvTable& table, unsigned silent_limit,
               unsigned total_limit) {
  unsigned silent_run = 0;
  unsigned silent_total = 0;
  for (size_t i = 0; i < table.size() && table[i].id < kNvEndId; ++i) {
    context.Progress(ProgressAt(kBackupProgressBase, kBackupProgressSpan, i));
    NvRecord& record = table[i];
    line::Tries(context, 3, {line::Pause(100)}, [&] {
      return protocol::ReadNvItem(context.Diag(), record.id, record.value, record.status);
    });
    const bool silent = record.status == protocol::kNvStatusNoReply;
    silent_run = silent ? silent_run + 1 : 0;
    silent_total += silent ? 1 : 0;
    if (silent_limit != 0 && silent_run >= silent_limit) {
      context.Status(protocol::FormatText(
          "Line%d: no valid answer to %u NV items in a row, the NV backup was stopped",
          context.line + 1, silent_run));
      return false;
    }
    if (total_limit != 0 && silent_total >= total_limit) {
      context.Status(protocol::FormatText(
          "Line%d: no valid answer to %u NV items, the NV backup was stopped", context.line + 1,
          silent_total));
      return false;
    }
  }
  return true;
}

bool AnyItemAnswered(const NvTable& table) {
  for (size_t i = 0; i < table.size() && table[i].id < kNvEndId; ++i)
    if (table[i].status != protocol::kNvStatusNoReply) return true;
  return false;
}

// The framework's file-error box and the line's status "线路 %d 失败,保存数据到 %s (%d)".
bool ReportBackupFileError(line::LineContext& context, FileCause cause, const std::string& path) {
  context.prompts.ShowMessage(FileErrorText(cause, path));
  context.Status(protocol::FormatText(kBackupFileFailed, context.line + 1, path.c_str(),
                                      static_cast<int>(cause)));
  return false;
}

// "Channel1.nvm" with `infix` before its extension: "Channel1<infix>.nvm".
std::string SiblingPath(const std::string& path, const std::string& infix) {
  const size_t dot = path.rfind('.');
  const size_t separator = path.find_last_of("\\/");
  if (dot == std::string::npos || (separator != std::string::npos && dot < separator))
    return path + infix;
  return path.substr(0, dot) + infix + path.substr(dot);
}

FileCause CauseOf(WriteFailure failure) {
  switch (failure) {
    case WriteFailure::Create: return kAccessDenied;
    case WriteFailure::Write: return kDiskFull;
    default: return kGenericError;
  }
}

bool Written(line::LineContext& context, const ArchiveWrite& write) {
  return write.ok() || ReportBackupFileError(context, CauseOf(write.failure), write.path);
}

// The line's backup file becomes `bytes`. What it held stays: kept in the archive (when no
// archived file holds it yet) and as the earlier generation beside it. A file there that is not
// a whole backup is kept under a name of its own, never over a readable earlier generation.
// `path` itself is never missing or half-written.
bool ReplaceLineFile(line::LineContext& context, platform::FileSystem& files, const std::string& path,
                     const std::vector<uint8_t>& bytes) {
  const platform::LocalTime now = context.doc.Clock().LocalNow();
  const std::optional<std::vector<uint8_t>> old_bytes = ReadWholeFile(files, path);
  if (old_bytes && *old_bytes != bytes) {
    NvTable old_table{};
    const bool whole = DecodeNvFile(old_bytes->data(), old_bytes->size(), old_table) == NvFileCheck::Ok;
    if (whole && !Written(context, KeepInArchive(files, DirectoryOf(path), *old_bytes, now))) return false;
    const std::string earlier =
        whole ? PreviousGenerationPath(path)
              : SiblingPath(path, protocol::FormatText(".damaged-%04d%02d%02d-%02d%02d%02d", now.year,
                                                       now.month, now.day, now.hour, now.minute,
                                                       now.second));
    if (!Written(context, ArchiveWrite{earlier, WriteFileSafely(files, earlier, *old_bytes)})) return false;
  }
  return Written(context, ArchiveWrite{path, WriteFileSafely(files, path, bytes)});
}

// Keeps the table in the archive beside `path`; the archived file's path.
std::optional<std::string> Archive(line::LineContext& context, platform::FileSystem& files,
                                   const std::string& path, const NvTable& table) {
  const ArchiveWrite write = ArchiveBackup(files, DirectoryOf(path), table, context.doc.Clock().LocalNow());
  if (!Written(context, write)) return std::nullopt;
  return write.path;
}

// Step 2 and 3 of the restore: the whole file, refused unless it is a backup file.
bool ReadBackupFile(line::LineContext& context, platform::FileSystem& files,
                    const std::string& path, NvTable& table) {
  const NvFileVerdict verdict = CheckNvBackupFile(files, path, &table);
  if (verdict.Whole()) return true;
  if (verdict.fault == NvFileFault::Missing || verdict.fault == NvFileFault::NotGiven) {
    context.prompts.ShowMessage(FileErrorText(kFileNotFound, path));
    return false;
  }
  context.Status(kNvFileDestroyed);
  context.prompts.ShowMessage(kNvFileDestroyed);
  return false;
}

// Whether the stick holds the record's value: read back after a write it refused.
bool StickHolds(line::LineContext& context, const NvRecord& record) {
  protocol::NvData value{};
  uint16_t status = 0;
  return protocol::ReadNvItem(context.Diag(), record.id, value, status) && value == record.value;
}

// NvMode 1 leaves the IMEI items out; so does NvMode 3, whose file is a template taken from
// another stick: its IMEI written into this one would give two sticks one IMEI.
bool SkippedInMode(line::NvMode mode, uint16_t id) {
  const bool without_imei = mode == line::NvMode::RestoreRf || mode == line::NvMode::LoadDefault;
  return without_imei && (id == kImeiNvItem || id == 4051);
}

// The download check and every item of the table read from the stick; false, with the reason
// in the status, when the stick did not answer enough of them.
bool ReadStick(line::LineContext& context, NvEnvironment& environment, NvTable& table) {
  SendDownloadCheck(context, environment);
  table = BuildNvTable();
  if (!ReadItems(context, table, environment.silent_items_limit,
                 environment.silent_items_total_limit))
    return false;
  // A file of nothing but failed reads would "restore" nothing after the images are written
  // and lose the stick's calibration and IMEI; it must not pass for a backup.
  if (!AnyItemAnswered(table)) {
    context.Status(protocol::FormatText(
        "Line%d: the stick answered no NV read, the NV backup was not written", context.line + 1));
    return false;
  }
  return true;
}

// Before the images are written every item must be known: one that could not be read would be
// lost with the old file system.
bool EveryItemKnown(line::LineContext& context, const NvTable& table) {
  const NvRecord* unknown = FirstUnknownItem(table);
  if (!unknown) return true;
  context.Status(protocol::FormatText(
      "Line%d: NV item %u could not be read (status %u), the NV backup was not written",
      context.line + 1, unsigned{unknown->id}, unsigned{unknown->status}));
  return false;
}

// A status line that is also the reason the line's run gives when it finishes.
bool Refuse(line::LineContext& context, const std::string& text) {
  context.Status(text);
  context.Diag().SetErrorText(text);
  return false;
}

std::string TakenOrUnknown(const std::string& taken, bool german) {
  if (!taken.empty()) return taken;
  return line::TextOf(line::LineText::TimeUnknown, german);
}

// The user said of no pending backup that it is this stick's.
bool NoPendingBackupChosen(line::LineContext& context) {
  const int line = context.line + 1;
  return Refuse(context, protocol::FormatText(
                             line::TextOf(line::LineText::NoPendingBackupChosen, context.doc.German()), line));
}

// A wiped stick gives no IMEI; the line may hold the backup of a stick whose update did not
// finish. Only the user can tell whether this is that stick. Yes: what that backup read is
// what the stick held before its images were written, and it is taken over what the stick now
// gives. No to every one: nothing is written to the stick.
// What a stick's earlier backups gave its fresh read.
enum class EarlierBackup {
  Taken,    // its own latest backup, or the pending backup the user named
  None,     // there is none: its IMEI matches no complete backup, or the line holds no pending one
  Refused,  // the user said of every pending backup that it is not this stick's
};

EarlierBackup TakeFromPendingBackup(line::LineContext& context, platform::FileSystem& files,
                                    const std::string& directory, NvTable& table) {
  const int line = context.line + 1;
  const bool german = context.doc.German();
  const std::vector<ArchivedBackup> pending = PendingBackups(files, directory, line);
  if (pending.empty()) return EarlierBackup::None;
  for (const ArchivedBackup& backup : pending) {
    const std::string question =
        PendingBackupQuestion(line, IdentityOf(backup.table), backup.taken, backup.path, german);
    if (!context.prompts.AskYesNo(question)) continue;
    for (size_t i = 0; i < table.size() && table[i].id < kNvEndId; ++i)
      if (backup.table[i].id == table[i].id && backup.table[i].status == 0) table[i] = backup.table[i];
    context.Status(protocol::FormatText(
        "Line%d: as answered, this stick gets the NV items of the backup %s (%s)", line,
        backup.path.c_str(), DescribeImei(IdentityOf(backup.table), false).c_str()));
    return EarlierBackup::Taken;
  }
  NoPendingBackupChosen(context);
  return EarlierBackup::Refused;
}

// The stick's fresh read, completed from what is known of it. A stick that gives its IMEI: the
// items it says it keeps none of are taken from its own latest complete backup (newest first,
// judged by what the file holds), and nothing else. A stick that gives none: the line's pending
// backups are offered to the user, and Yes takes that backup's items over the read.
EarlierBackup TakeFromEarlierBackup(line::LineContext& context, platform::FileSystem& files,
                                    const std::string& path, NvTable& table) {
  const std::string directory = DirectoryOf(path);
  const StickIdentity identity = IdentityOf(table);
  if (!identity.Proven()) return TakeFromPendingBackup(context, files, directory, table);
  // What the stick no longer gives, its own latest backup may still hold: after a restore that
  // failed, that is all that is left of those items.
  const std::optional<ArchivedBackup> latest = LatestBackupOf(files, directory, identity, path);
  if (!latest) return EarlierBackup::None;
  const size_t filled = FillGaps(table, latest->table);
  if (filled != 0)
    context.Status(protocol::FormatText(
        "Line%d: the stick no longer gives %u NV items that its own backup %s holds; they "
        "are taken from it",
        context.line + 1, static_cast<unsigned>(filled), latest->path.c_str()));
  return EarlierBackup::Taken;
}

// Keeps the completed read in the archive and, when a restore follows, as the line's file, and
// hands it to the update as its backup.
bool KeepUpdateBackup(line::LineContext& context, platform::FileSystem& files, const std::string& path,
                      const NvTable& table, bool line_file, UpdateBackup& backup) {
  const std::optional<std::string> archived = Archive(context, files, path, table);
  if (!archived) return false;
  if (line_file && !ReplaceLineFile(context, files, path, EncodeNvFile(table))) return false;
  backup.archived = *archived;
  backup.identity = IdentityOf(table);
  backup.table = table;
  return true;
}

enum class ItemWrite { Written, Held, SkippedUnchecked, Failed };

// One item of the restore: written at once, again at once, then twice more 100 ms apart. An
// answer "not active" (5) or "read-only" (7) skips the item only when a read shows that the
// stick holds the backed-up value already; the default NV file comes from another stick, so
// there a read-only item is skipped as it is. `silent_writes` counts the writes that got no
// valid answer; the restore gives up once it reaches `silent_limit`.
ItemWrite WriteItem(line::LineContext& context, const NvRecord& record, line::NvMode mode,
                    unsigned& silent_writes, unsigned silent_limit) {
  // The pause before each of the four writes.
  static constexpr uint32_t kPausesMs[] = {0, 0, 100, 100};
  for (uint32_t pause_ms : kPausesMs) {
    if (pause_ms) context.Sleep(pause_ms);
    uint16_t status = 0;
    if (protocol::WriteNvItem(context.Diag(), record.id, record.value, status)) return ItemWrite::Written;
    if (status == protocol::kNvStatusNoReply) ++silent_writes;
    if (status == 7 && mode == line::NvMode::LoadDefault) return ItemWrite::SkippedUnchecked;
    if ((status == 5 || status == 7) && StickHolds(context, record)) return ItemWrite::Held;
    if (silent_limit != 0 && silent_writes >= silent_limit) return ItemWrite::Failed;
  }
  return ItemWrite::Failed;
}

// The writes of a restore and then the proof: every item written is read back and must hold
// what was last written to it. A stick that confirms a write it did not keep fails here.
bool RestoreTable(line::LineContext& context, NvEnvironment& environment, const NvTable& table,
                  const NvRecord* own_imei) {
  line::Tries(context, 3, {line::Pause(200)}, [&] { return protocol::PutOffline(context.Diag()); });
  context.Sleep(1000);

  const line::NvMode mode = context.doc.nv_mode;
  const int line = context.line + 1;
  unsigned silent_writes = 0;
  // The items written, in order, each with the value last written to it.
  std::vector<NvRecord> written;
  auto write = [&](const NvRecord& record) {
    const ItemWrite result =
        WriteItem(context, record, mode, silent_writes, environment.silent_writes_limit);
    if (result == ItemWrite::Failed) {
      context.Status(protocol::FormatText("Line%d: NV item %u could not be written back: %s", line,
                                          unsigned{record.id}, context.Diag().ErrorText().c_str()));
      return false;
    }
    if (result == ItemWrite::SkippedUnchecked) return true;
    auto same = std::find_if(written.begin(), written.end(),
                             [&](const NvRecord& r) { return r.id == record.id; });
    if (same == written.end()) {
      written.push_back(record);
    } else {
      same->value = record.value;
    }
    return true;
  };
  for (size_t i = 0; i < table.size() && table[i].id < kNvEndId; ++i) {
    context.Progress(ProgressAt(kRestoreProgressBase, kRestoreProgressSpan, i));
    const NvRecord& record = table[i];
    if (SkippedInMode(mode, record.id) || record.status != 0) continue;
    if (!write(record)) return false;
  }
  if (own_imei && !write(*own_imei)) return false;

  for (const NvRecord& record : written) {
    protocol::NvData value{};
    uint16_t status = 0;
    const bool read = line::Tries(context, 3, {line::Pause(100)}, [&] {
      return protocol::ReadNvItem(context.Diag(), record.id, value, status);
    });
    if (!read)
      return Refuse(context, protocol::FormatText("Line%d: NV item %u could not be read back: %s", line,
                                                  unsigned{record.id},
                                                  context.Diag().ErrorText().c_str()));
    if (value != record.value)
      return Refuse(context, protocol::FormatText(
                                 "Line%d: NV item %u reads back other than it was written", line,
                                 unsigned{record.id}));
  }

  line::Tries(context, 3, {line::Pause(200)}, [&] { return protocol::ModeChange4(context.Diag()); });
  context.Sleep(1000);
  return true;
}

}  // namespace

std::string NvBackupFilePath(const std::string& directory, int line_number) {
  return protocol::FormatText("%s\\Channel%d.nvm", directory.c_str(), line_number);
}

std::string PreviousGenerationPath(const std::string& path) { return SiblingPath(path, ".previous"); }

std::string PendingBackupQuestion(int line_number, const StickIdentity& backup,
                                  const std::string& taken, const std::string& path, bool german) {
  return protocol::FormatText(line::TextOf(line::LineText::PendingBackupQuestion, german), line_number,
                              DescribeImei(backup, german).c_str(), TakenOrUnknown(taken, german).c_str(),
                              path.c_str());
}

std::string UnprovenBackupQuestion(int line_number, const StickIdentity& stick,
                                   const StickIdentity& backup, const std::string& taken,
                                   const std::string& path, bool german) {
  return protocol::FormatText(line::TextOf(line::LineText::UnprovenBackupQuestion, german), line_number,
                              DescribeImei(stick, german).c_str(), path.c_str(),
                              DescribeImei(backup, german).c_str(), TakenOrUnknown(taken, german).c_str());
}

bool BackupNvItems(line::LineContext& context, NvEnvironment& environment, const std::string& path,
                   BackupNeed need) {
  NvTable table{};
  if (!ReadStick(context, environment, table)) return false;
  if (need == BackupNeed::AnswerFromEvery && !EveryItemKnown(context, table)) return false;
  if (!Archive(context, environment.files, path, table)) return false;
  return ReplaceLineFile(context, environment.files, path, EncodeNvFile(table));
}

bool BackupBeforeUpdate(line::LineContext& context, NvEnvironment& environment, const std::string& path,
                        bool restore_follows, UpdateBackup& backup) {
  platform::FileSystem& files = environment.files;
  NvTable table{};
  if (!ReadStick(context, environment, table)) return false;
  if (restore_follows) {
    if (!EveryItemKnown(context, table)) return false;
    // The stick's own read is the backup; its earlier backups only fill its gaps.
    if (TakeFromEarlierBackup(context, files, path, table) == EarlierBackup::Refused) return false;
  }
  return KeepUpdateBackup(context, files, path, table, restore_follows, backup);
}

ResumedBackup BackupAfterUnfinishedUpdate(line::LineContext& context, NvEnvironment& environment,
                                          const std::string& path, bool restore_follows,
                                          UpdateBackup& backup) {
  platform::FileSystem& files = environment.files;
  NvTable table{};
  if (!ReadStick(context, environment, table) || !EveryItemKnown(context, table)) return ResumedBackup::Failed;
  switch (TakeFromEarlierBackup(context, files, path, table)) {
    case EarlierBackup::Taken:
      return KeepUpdateBackup(context, files, path, table, restore_follows, backup) ? ResumedBackup::Taken
                                                                                    : ResumedBackup::Failed;
    case EarlierBackup::None:
      // What the stick gives now is kept all the same, but it is no backup of its items: it does
      // not become the line's file, which still holds what a restore needs.
      if (!KeepUpdateBackup(context, files, path, table, false, backup)) return ResumedBackup::Failed;
      context.Status(protocol::FormatText(
          "Line%d: no NV backup of this stick (%s) was found; its NV items were not restored",
          context.line + 1, DescribeImei(IdentityOf(table), false).c_str()));
      return ResumedBackup::NoBackup;
    case EarlierBackup::Refused: return ResumedBackup::Refused;
  }
  return ResumedBackup::Failed;
}

bool RestoreNvItems(line::LineContext& context, NvEnvironment& environment, const std::string& path,
                    const NvRecord* own_imei) {
  // The file first: a bad one is refused before the stick is touched.
  NvTable table{};
  if (!ReadBackupFile(context, environment.files, path, table)) return false;
  SendDownloadCheck(context, environment);
  return RestoreTable(context, environment, table, own_imei);
}

bool RestoreNvRun(line::LineContext& context, NvEnvironment& environment, const std::string& path,
                  bool offer_pending) {
  platform::FileSystem& files = environment.files;
  const int line = context.line + 1;
  const bool german = context.doc.German();
  NvTable file{};
  if (!ReadBackupFile(context, files, path, file)) return false;
  // What the stick holds now is kept before anything is written to it.
  NvTable stick{};
  if (!ReadStick(context, environment, stick)) return false;
  if (!Archive(context, files, path, stick)) return false;
  const StickIdentity stick_identity = IdentityOf(stick);
  const StickIdentity file_identity = IdentityOf(file);
  const bool template_file = context.doc.nv_mode == line::NvMode::LoadDefault;
  // A stick that lost its items while the line holds pending backups: the user says which, if
  // any, is this stick's; No to every one writes nothing.
  if (offer_pending && !template_file && !stick_identity.Proven()) {
    const std::vector<ArchivedBackup> pending = PendingBackups(files, DirectoryOf(path), line);
    for (const ArchivedBackup& backup : pending) {
      const StickIdentity owner = IdentityOf(backup.table);
      if (!context.prompts.AskYesNo(PendingBackupQuestion(line, owner, backup.taken, backup.path, german)))
        continue;
      if (!RestoreTable(context, environment, backup.table, nullptr)) return false;
      ClearPending(files, DirectoryOf(path), line, owner, backup.path);
      return true;
    }
    if (!pending.empty()) return NoPendingBackupChosen(context);
  }
  if (!template_file) {
    switch (CompareOwners(file_identity, stick_identity)) {
      case Owner::Same: break;
      case Owner::Other:
        return Refuse(context, protocol::FormatText(
                                   "Line%d: the NV backup %s is of the stick with %s, but this stick "
                                   "gives %s; nothing was written to it",
                                   line, path.c_str(), DescribeImei(file_identity, false).c_str(),
                                   DescribeImei(stick_identity, false).c_str()));
      case Owner::Unproven: {
        const std::optional<std::vector<uint8_t>> bytes = ReadWholeFile(files, path);
        std::optional<ArchivedBackup> copy;
        if (bytes) copy = ArchivedCopyOf(files, DirectoryOf(path), *bytes);
        const std::string taken = copy ? copy->taken : "";
        if (!context.prompts.AskYesNo(
                UnprovenBackupQuestion(line, stick_identity, file_identity, taken, path, german)))
          return Refuse(context, protocol::FormatText(
                                     "Line%d: the NV backup %s was not restored, as answered; "
                                     "nothing was written to the stick",
                                     line, path.c_str()));
        break;
      }
    }
  }
  if (!RestoreTable(context, environment, file, nullptr)) return false;
  if (!template_file &&
      !ClearPending(files, DirectoryOf(path), line, file_identity, path))
    context.Status(protocol::FormatText(
        "Line%d: the NV items are restored, but the line's mark of a pending backup could not be "
        "removed from %s",
        line, DirectoryOf(path).c_str()));
  return true;
}

bool RequireNvDirectory(platform::FileSystem& files, platform::Prompts& prompts,
                        const std::string& directory) {
  // The path-exists rules : a trailing "\" goes, a bare drive root exists.
  std::string path = directory;
  if (!path.empty() && path.back() == '\\') {
    if (path.size() == 3 && path[1] == ':') return true;
    path.pop_back();
  }
  if (!path.empty() && files.Exists(path)) return true;
  prompts.ShowMessage(protocol::FormatText(kNvDirectoryMissing, directory.c_str()));
  return false;
}

std::string ChooseNvDirectory(line::CFlotillaDoc& doc, platform::FileDialogs& dialogs) {
  const std::optional<std::string> folder = dialogs.BrowseForFolder(kChooseNvDirectoryTitle);
  // A folder too long for the path fields is refused, as a cancel.
  if (folder && folder->size() < line::kPathWidth &&
      NvBackupFilePath(*folder, line::kLineCount).size() < line::kLongPathWidth) {
    for (int i = 0; i < line::kLineCount; ++i) {
      line::ImageSetPaths& paths = doc.Line(i).paths;
      paths.nv_directory = *folder;
      paths.nv_backup_file = NvBackupFilePath(*folder, i + 1);
    }
  }
  return doc.Line(0).paths.nv_directory;
}

std::optional<std::string> ChooseDefaultNvFile(line::CFlotillaDoc& doc, platform::FileDialogs& dialogs) {
  std::optional<std::string> file = dialogs.ChooseFileToOpen(kNvFileFilter);
  if (!file || file->size() >= line::kLongPathWidth) return std::nullopt;
  for (int i = 0; i < line::kLineCount; ++i) doc.Line(i).paths.default_nv_file = *file;
  return file;
}

}  // namespace flotilla::nvdata
