// The NV archive: every backup the program takes, kept in the NV directory under the stick's
// IMEI and the time and never deleted or overwritten; who a backup belongs to; and a line's
// pending backups, those whose update took the stick into its boot downloader and whose
// restore has not been proven yet.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/clock.h"
#include "platform/files.h"
#include "nvdata/nv_table.h"
#include "nvdata/stick_identity.h"

namespace flotilla::nvdata {

// Who a backup belongs to. Only the IMEI proves it; item 0 is not unique from stick to stick
// and is often not set at all, so it only tells two sticks apart, never joins them.
struct StickIdentity {
  std::string imei;  // 15 digits; empty when the IMEI item was not read or is not well-formed
  bool has_item0 = false;
  protocol::NvData item0{};
  bool Proven() const { return !imei.empty(); }
};
StickIdentity IdentityOf(const NvTable& table);

enum class Owner {
  Same,      // both IMEIs read and equal, and item 0 too where both hold it
  Other,     // both IMEIs read, and they (or item 0) differ
  Unproven,  // one of the two gives no IMEI: nothing can be told
};
Owner CompareOwners(const StickIdentity& a, const StickIdentity& b);

// "IMEI 353...", or "no IMEI" ("keine IMEI").
std::string DescribeImei(const StickIdentity& identity, bool german);

// Whether the record holds what the stick keeps of the item: its value, or the stick's word
// that it keeps none (not active, no such item, not valid for this stick).
bool ItemAccountedFor(const NvRecord& record);
// The first listed item whose value the backup does not know; nullptr when it knows every one.
const NvRecord* FirstUnknownItem(const NvTable& table);

// Fills the items that `fresh` has from the stick's word that it keeps none (status 5, 6 or 8)
// with the records that `earlier` read (status 0). Nothing else is taken. The items filled.
size_t FillGaps(NvTable& fresh, const NvTable& earlier);

// Writes `bytes` under a temporary name beside `path`, flushes and closes it and only then
// puts it in the place of `path`. On any failure the temporary file is deleted and whatever
// was at `path` is left as it was.
enum class WriteFailure { None, Create, Write, Other };
WriteFailure WriteFileSafely(platform::FileSystem& files, const std::string& path,
                             const std::vector<uint8_t>& bytes);
// The whole file, when there is one that can be read and it is not far larger than a backup.
std::optional<std::vector<uint8_t>> ReadWholeFile(platform::FileSystem& files, const std::string& path);

// The directory part of a path (either separator), without a trailing separator unless it is
// a root; "." for a bare name.
std::string DirectoryOf(const std::string& path);

struct ArchivedBackup {
  std::string path;
  std::string taken;  // "2026-12-13 08:15:02"; empty when the file's name does not tell
  NvTable table{};
};

struct ArchiveWrite {
  std::string path;  // the file written, or the one that could not be
  WriteFailure failure = WriteFailure::None;
  bool ok() const { return failure == WriteFailure::None; }
};
// Keeps `table` in the archive in `directory` as "Stick-<IMEI>-<YYYYMMDD-HHMMSS>.nvm"
// ("Stick-noIMEI-..." for a stick without one; "-2", "-3" before ".nvm" when the name is
// taken). Never replaces a file.
ArchiveWrite ArchiveBackup(platform::FileSystem& files, const std::string& directory,
                           const NvTable& table, const platform::LocalTime& now);

// Keeps a backup file's bytes that are about to be replaced in the archive, unless an archived
// file holds the same bytes already. It was taken before the archive held it, so its name
// says "earlier" rather than a time, and it ranks below every timed backup of its stick. It
// fails only when the bytes were a readable backup and could not be kept.
ArchiveWrite KeepInArchive(platform::FileSystem& files, const std::string& directory,
                           const std::vector<uint8_t>& bytes, const platform::LocalTime& now);

// The newest readable backup in `directory` that is of the stick `identity` proves (judged by
// what the file holds, not by its name) and complete: every item read, or the stick's word that
// it keeps none. Timed archive names rank by their time; `line_file` (the line's backup file)
// comes next, then files whose time is not known.
std::optional<ArchivedBackup> LatestBackupOf(platform::FileSystem& files, const std::string& directory,
                                             const StickIdentity& identity,
                                             const std::string& line_file);

// The archived backup that holds the same bytes as `bytes`, for the time it was taken.
std::optional<ArchivedBackup> ArchivedCopyOf(platform::FileSystem& files, const std::string& directory,
                                             const std::vector<uint8_t>& bytes);

// Pending backups of line `line_number` (1 to 8): a mark beside the archived file, written
// before the stick is taken into its boot downloader and removed when the restore is proven.
bool MarkPending(platform::FileSystem& files, const std::string& archived_path, int line_number);
// Removes the line's marks of backups of the stick `restored` proves, and the mark of
// `archived_path` itself. False when a mark could not be removed.
bool ClearPending(platform::FileSystem& files, const std::string& directory, int line_number,
                  const StickIdentity& restored, const std::string& archived_path);
// The line's pending backups that can still be read, newest first.
std::vector<ArchivedBackup> PendingBackups(platform::FileSystem& files, const std::string& directory,
                                           int line_number);

}  // namespace flotilla::nvdata
