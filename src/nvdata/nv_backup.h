// NV item backup and restore: the line's items read into a backup file before the
// images are written and written back from it afterwards, and the NV directory and default
// NV file commands.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "platform/files.h"
#include "platform/file_dialogs.h"
#include "platform/prompts.h"
#include "protocol/diag.h"
#include "line/flotilla_doc.h"
#include "line/line_context.h"
#include "nvdata/nv_archive.h"
#include "nvdata/nv_table.h"

namespace flotilla::nvdata {

// LocateVersionRecord for the context's line: fills the 128-byte record and is
// true when the application image holds one. The record stays zero otherwise.
using VersionRecordLocator = std::function<bool(line::LineContext&, protocol::VersionRecord&)>;

// What the backup and the restore use besides the line.
struct NvEnvironment {
  platform::FileSystem& files;
  // Empty: there is no image to take a record from, and the download check sends 128 zeros.
  VersionRecordLocator locate_version_record;
  // A backup gives up after this many items in a row without a valid answer (status
  // 0xFFFF after all their reads): a stick that has stopped answering is not waited for
  // through the rest of the table. 0: never.
  unsigned silent_items_limit = 10;
  // A backup also gives up after this many silent items in all, so a stick that answers only
  // now and then ends it within minutes rather than hours. 0: never.
  unsigned silent_items_total_limit = 25;
  // A restore gives up after this many writes without a valid answer in all. 0: never.
  unsigned silent_writes_limit = 10;
};

// The texts .
// The share of an update's progress that the backup and the restore show (first value, span).
constexpr int kBackupProgressFirst = 10;
constexpr int kBackupProgressSpan = 10;
constexpr int kRestoreProgressFirst = 82;
constexpr int kRestoreProgressSpan = 13;

constexpr char kNvFileDestroyed[] = "NVM file for backup NV doesn't exist or destroyed";
constexpr char kBackupFileFailed[] = "线路 %d 失败,保存数据到 %s (%d)";
constexpr char kNvDirectoryMissing[] = "Cannot create directory:%s";
constexpr char kChooseNvDirectoryTitle[] = "Please choose the NV directory";
constexpr char kNvFileFilter[] = "NVM Files(*.NVM) | *.NVM;||";

// "%s\Channel%d.nvm" for the directory and line n (1 to 8).
std::string NvBackupFilePath(const std::string& directory, int line_number);

// Where the backup at `path` goes when a new one replaces it: "Channel1.nvm" keeps its
// earlier generation as "Channel1.previous.nvm" beside it.
std::string PreviousGenerationPath(const std::string& path);

// Which items a backup must have read.
enum class BackupNeed {
  // The NV backup run: an item that could not be read is kept with its status (0xFFFF for
  // no valid answer) and skipped by a restore.
  AnswerFromSome,
  // Before the images are written: the value of every item must be known, or the stick's word
  // that it keeps none (status 5, 6 or 8). An item that could not be read would be lost with
  // the old file system, so it fails the backup before anything is written to the stick.
  AnswerFromEvery,
};

// Reads the table's items from the line's stick, keeps them in the archive beside `path`
// (nvdata/nv_archive.h) and makes them the backup at `path`. Every file is written under a
// temporary name, flushed, and only then put in its place. What `path` held before stays in the
// archive and as its earlier generation (PreviousGenerationPath); a file there that is not a
// whole backup is kept under a name of its own. False on a file error, when the stick gave no
// valid answer to any read (or too many, see NvEnvironment), and with AnswerFromEvery when one
// item could not be read: then no file is written at all.
bool BackupNvItems(line::LineContext& context, NvEnvironment& environment, const std::string& path,
                   BackupNeed need = BackupNeed::AnswerFromSome);

// The update's own backup: what the stick held just before its images were written.
struct UpdateBackup {
  std::string archived;  // the archived file, which the update's restore reads
  StickIdentity identity;
  NvTable table{};
};

// The update's backup. The stick's fresh read is always the backup; items the stick no longer
// gives (status 5, 6 or 8) are filled from this same stick's latest complete backup (its IMEI
// proves it), and from nothing else. A stick that gives no IMEI while the line holds pending
// backups is asked about, each in turn (newest first): Yes fills its gaps from that backup; No to
// every one stops the update before anything is written. With `restore_follows` (NV modes 1
// and 2) every item must be known (BackupNeed::AnswerFromEvery) and the backup also becomes the
// line's file `path`; otherwise it is kept in the archive beside `path` alone.
bool BackupBeforeUpdate(line::LineContext& context, NvEnvironment& environment, const std::string& path,
                        bool restore_follows, UpdateBackup& backup);

// How the backup after an update that did not finish came out.
enum class ResumedBackup {
  Taken,     // the stick's items as they were before that update: `backup` holds them
  NoBackup,  // no backup of this stick: its IMEI matches none, or it gives none and the line holds
             // no pending backup; its read is kept in the archive alone
  Refused,   // it gives no IMEI, and the user said of every pending backup that it is not its
  Failed,    // a read or file error, told in the status
};

// The backup of an update that finishes an earlier one, which left the stick in a download mode
// with its items already read and kept (and pending) but not restored. Taken once the stick runs
// its new firmware: its fresh read, completed as BackupBeforeUpdate completes it (its own latest
// complete backup by its IMEI; without an IMEI, the pending backup the user names), kept in the
// archive and, with `restore_follows` and a backup found, as the line's file `path`.
ResumedBackup BackupAfterUnfinishedUpdate(line::LineContext& context, NvEnvironment& environment,
                                          const std::string& path, bool restore_follows,
                                          UpdateBackup& backup);

// Checks the backup file at `path` whole and writes its items to the line's stick: only the
// items read successfully, without 550 and 4051 in NvMode 1 and 3 (the default NV file is a
// template of another stick: its IMEI is never written). `own_imei`, when given, is written
// after them (the stick's own IMEI in NvMode 3). A write that the stick answers "not active" or
// "read-only" is read back, and the item is skipped only when the stick holds the backed-up
// value (from the default NV file a read-only item is skipped as it is). Then every item
// written is read back and must hold what was written. False on a bad file (before anything is
// written), an item that four writes could not write, an item that reads back otherwise, or
// too many writes without an answer.
bool RestoreNvItems(line::LineContext& context, NvEnvironment& environment, const std::string& path,
                    const NvRecord* own_imei = nullptr);

// The NV restore run (the window's and flotilla-cli's): the file is checked whole before the
// stick is touched; the stick's items are then kept in the archive beside `path`, and the file
// is written only when it is this stick's (their IMEIs agree). A file of another stick is
// refused; when one of the two gives no IMEI, `prompts` asks, naming the file's IMEI and time,
// and No stops before anything is written. The file of NvMode 3 is a template: it is not
// asked about, and its IMEI is not written. With `offer_pending` (the window's run, whose file
// is the line's own) a stick that gives no IMEI while the line holds pending backups is asked
// about those instead, newest first: Yes restores that backup, No to every one writes nothing.
// A proven restore ends the line's pending backups of that stick.
bool RestoreNvRun(line::LineContext& context, NvEnvironment& environment, const std::string& path,
                  bool offer_pending = false);

// The question about a pending backup, asked of a stick that gives no IMEI.
std::string PendingBackupQuestion(int line_number, const StickIdentity& backup,
                                  const std::string& taken, const std::string& path, bool german);
// The question about a backup that cannot be proven to be this stick's.
std::string UnprovenBackupQuestion(int line_number, const StickIdentity& stick,
                                   const StickIdentity& backup, const std::string& taken,
                                   const std::string& path, bool german);

// True when the directory exists; otherwise shows "Cannot create directory:%s". Creates
// nothing.
bool RequireNvDirectory(platform::FileSystem& files, platform::Prompts& prompts,
                        const std::string& directory);

// The "nv bakup path" command: a folder chosen in the browser becomes every line's NV
// directory, with the backup file paths rebuilt from it. Returns line 1's NV directory, which
// the form's field shows in every case.
std::string ChooseNvDirectory(line::CFlotillaDoc& doc, platform::FileDialogs& dialogs);

// The "default NV file" command: a file chosen in the open dialog becomes every line's
// default NV file. Returns the chosen path for the form's field, nothing when cancelled.
std::optional<std::string> ChooseDefaultNvFile(line::CFlotillaDoc& doc, platform::FileDialogs& dialogs);

}  // namespace flotilla::nvdata
