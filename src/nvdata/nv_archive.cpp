// The NV archive and the pending marks, over the files seam.
#include "nvdata/nv_archive.h"

#include "line/line_texts.h"
#include <algorithm>
#include <cctype>
#include <memory>
#include <tuple>

#include "nvdata/stick_identity.h"
#include "platform/paths.h"
#include "protocol/operation_text.h"

namespace flotilla::nvdata {
namespace {

constexpr char kArchivePrefix[] = "stick-";
constexpr char kEarlier[] = "earlier-";
constexpr char kNoImei[] = "noIMEI";
// A mark is an empty file named "Channel<n>", then this infix, then the archived file's name
// without ".nvm". The mark has no extension of its own, so LatestBackupOf never reads one as a
// backup.
constexpr char kPendingInfix[] = ".pending-";
constexpr char kBackupExtension[] = ".nvm";

// Each char goes through unsigned char first: std::tolower needs a value an unsigned char can
// hold, and a byte above 127 passed as a negative char would be undefined.
std::string Lower(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

bool StartsWith(const std::string& text, const std::string& prefix) {
  return text.size() >= prefix.size() && text.compare(0, prefix.size(), prefix) == 0;
}

bool EndsWith(const std::string& text, const std::string& suffix) {
  return text.size() >= suffix.size() &&
         text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// Either separator counts. A path with none is its own name, and a path ending in a separator
// gives an empty name.
std::string FileNameOf(const std::string& path) {
  const size_t slash = path.find_last_of("\\/");
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Every field is zero-padded to a fixed width, giving the 15 characters "YYYYMMDD-HHMMSS". Two
// stamps compared as strings therefore compare in time order, which the ranking and sorting below
// rely on.
std::string Stamp(const platform::LocalTime& t) {
  return protocol::FormatText("%04d%02d%02d-%02d%02d%02d", t.year, t.month, t.day, t.hour, t.minute,
                              t.second);
}

// What an archive name tells: "stick-<id>-[earlier-]YYYYMMDD-HHMMSS[-n].nvm", lower case.
struct NameInfo {
  // True only when the name has the full archive shape. The other fields mean something only then,
  // and otherwise keep their defaults.
  bool archive = false;
  bool earlier = false;
  std::string stamp;  // "YYYYMMDD-HHMMSS"
  // 1 when the name has no "-n" suffix, matching FreeName, which writes none for the first copy;
  // so a "-2" copy ranks above it.
  int copy = 1;
};

bool AllDigits(const std::string& text) {
  return !text.empty() &&
         std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Example: "Stick-<id>-earlier-<8 digits>-<6 digits>-2.nvm" is lowered, loses ".nvm" and splits
// into stick, id, earlier, day, time, 2. The 2 becomes the copy, day and time form the stamp, and
// "earlier" sets the flag.
NameInfo ParseName(const std::string& file_name) {
  NameInfo info;
  std::string name = Lower(file_name);
  if (!StartsWith(name, kArchivePrefix) || !EndsWith(name, kBackupExtension)) return info;
  name = name.substr(0, name.size() - 4);
  // From the end: an optional copy number, then the stamp's two parts.
  std::vector<std::string> parts;
  for (size_t start = 0;;) {
    const size_t dash = name.find('-', start);
    parts.push_back(name.substr(start, dash == std::string::npos ? std::string::npos : dash - start));
    if (dash == std::string::npos) break;
    start = dash + 1;
  }
  if (parts.size() < 4) return info;
  size_t end = parts.size();
  // A last part is a copy number only when at least four parts remain without it and it has at
  // most three digits. The six-digit time part is therefore never taken for one, and FreeName
  // never writes more than 999.
  if (parts.size() >= 5 && AllDigits(parts[end - 1]) && parts[end - 1].size() < 4) {
    info.copy = std::stoi(parts[end - 1]);
    --end;
  }
  const std::string& day = parts[end - 2];
  const std::string& time = parts[end - 1];
  if (day.size() != 8 || time.size() != 6 || !AllDigits(day) || !AllDigits(time)) return info;
  info.archive = true;
  info.earlier = end >= 4 && parts[end - 3] + "-" == kEarlier;
  info.stamp = day + "-" + time;
  return info;
}

// An "earlier" name's stamp is when the file entered the archive, not when its items were read, so
// no time is given for it. The stamp's positions are 0-3 year, 4-5 month, 6-7 day, 8 the dash,
// 9-10 hour, 11-12 minute and 13-14 second.
std::string TakenText(const NameInfo& info) {
  if (!info.archive || info.earlier) return "";
  const std::string& s = info.stamp;
  return s.substr(0, 4) + "-" + s.substr(4, 2) + "-" + s.substr(6, 2) + " " + s.substr(9, 2) + ":" +
         s.substr(11, 2) + ":" + s.substr(13, 2);
}

// A name in `directory` that no file has: `base` + ".nvm", or with "-2", "-3", ... before it.
std::string FreeName(platform::FileSystem& files, const std::string& directory, const std::string& base) {
  // A name counts as taken when the file or its ".tmp" exists, because WriteFileSafely writes
  // through "<path>.tmp" first. Up to 999 names are tried.
  std::string path;
  for (int copy = 1; copy < 1000; ++copy) {
    const std::string name = copy == 1 ? base + kBackupExtension
                                       : base + "-" + std::to_string(copy) + kBackupExtension;
    path = platform::JoinPath(directory, name);
    if (!files.Exists(path) && !files.Exists(path + ".tmp")) return path;
  }
  return path;  // every name taken: the write refuses to replace it
}

ArchiveWrite WriteNew(platform::FileSystem& files, const std::string& directory,
                      const std::string& base, const std::vector<uint8_t>& bytes) {
  ArchiveWrite write;
  write.path = FreeName(files, directory, base);
  // FreeName's path is checked again: when it exists, no free name was found, and the result is a
  // Create failure naming that path instead of a write over it.
  write.failure = files.Exists(write.path) ? WriteFailure::Create
                                           : WriteFileSafely(files, write.path, bytes);
  return write;
}

std::string IdentityPart(const StickIdentity& identity) {
  return identity.Proven() ? identity.imei : kNoImei;
}

// A readable, whole backup at `path`.
std::optional<NvTable> ReadBackup(platform::FileSystem& files, const std::string& path) {
  // Empty when the file cannot be opened or read, is far too large, or does not decode as a whole
  // backup.
  const std::optional<std::vector<uint8_t>> bytes = ReadWholeFile(files, path);
  NvTable table{};
  if (!bytes || DecodeNvFile(bytes->data(), bytes->size(), table) != NvFileCheck::Ok) return std::nullopt;
  return table;
}

std::string PendingPrefix(int line_number) {
  return Lower(protocol::FormatText("Channel%d", line_number)) + kPendingInfix;
}

}  // namespace

// Only status 0 records before the end mark count. If more than one record has the IMEI item's id,
// the last one wins, and an empty ImeiText result leaves the identity unproven.
StickIdentity IdentityOf(const NvTable& table) {
  StickIdentity identity;
  for (size_t i = 0; i < table.size() && table[i].id < kNvEndId; ++i) {
    const NvRecord& record = table[i];
    if (record.status != 0) continue;
    if (record.id == kImeiNvItem) identity.imei = ImeiText(record.value);
    if (record.id == 0) {
      identity.has_item0 = true;
      identity.item0 = record.value;
    }
  }
  return identity;
}

// Item 0 can only split two sticks whose IMEIs agree, and only when both tables hold it. A missing
// item 0 on either side still gives Same.
Owner CompareOwners(const StickIdentity& a, const StickIdentity& b) {
  if (!a.Proven() || !b.Proven()) return Owner::Unproven;
  if (a.imei != b.imei) return Owner::Other;
  if (a.has_item0 && b.has_item0 && a.item0 != b.item0) return Owner::Other;
  return Owner::Same;
}

std::string DescribeImei(const StickIdentity& identity, bool german) {
  if (identity.Proven()) return "IMEI " + identity.imei;
  return line::TextOf(line::LineText::NoImei, german);
}

// Status 0 holds a value, while 5, 6 and 8 are the stick's word that it keeps none. Any other
// status leaves the item unknown.
bool ItemAccountedFor(const NvRecord& record) {
  switch (record.status) {
    case 0: case 5: case 6: case 8: return true;
    default: return false;
  }
}

const NvRecord* FirstUnknownItem(const NvTable& table) {
  for (size_t i = 0; i < table.size() && table[i].id < kNvEndId; ++i)
    if (!ItemAccountedFor(table[i])) return &table[i];
  return nullptr;
}

// Pairs records by position and takes one only when both tables hold the same id there, so a table
// listing items in another order fills nothing. Example: a fresh record with status 6 whose
// earlier twin has the same id and status 0 is replaced by that twin whole, and the count becomes
// 1.
size_t FillGaps(NvTable& fresh, const NvTable& earlier) {
  size_t filled = 0;
  for (size_t i = 0; i < fresh.size() && fresh[i].id < kNvEndId; ++i) {
    NvRecord& record = fresh[i];
    const bool keeps_none = record.status == 5 || record.status == 6 || record.status == 8;
    if (keeps_none && earlier[i].id == record.id && earlier[i].status == 0) {
      record = earlier[i];
      ++filled;
    }
  }
  return filled;
}

// Write, flush, close, then replace: in that order, `path` only ever holds its old bytes or the
// whole new ones.
WriteFailure WriteFileSafely(platform::FileSystem& files, const std::string& path,
                             const std::vector<uint8_t>& bytes) {
  const std::string temporary = path + ".tmp";
  std::unique_ptr<platform::FileHandle> file = files.CreateForWriting(temporary);
  if (!file) return WriteFailure::Create;
  WriteFailure failure = WriteFailure::None;
  if (!file->Write(bytes.data(), bytes.size())) {
    failure = WriteFailure::Write;
  } else if (!file->Flush()) {
    failure = WriteFailure::Other;
  }
  file.reset();  // a file still open cannot be moved on Windows
  if (failure == WriteFailure::None && !files.ReplaceFile(temporary, path)) failure = WriteFailure::Other;
  // A temporary file left by a failure is removed, so FreeName does not count its name as taken.
  if (failure != WriteFailure::None) files.DeleteFile(temporary);
  return failure;
}

// An empty file gives an empty vector. A read that returns 0 before the length is reached fails
// the whole call, so the caller never gets a short buffer.
std::optional<std::vector<uint8_t>> ReadWholeFile(platform::FileSystem& files, const std::string& path) {
  std::unique_ptr<platform::FileHandle> file = files.OpenForReading(path);
  uint64_t length = 0;
  // Far larger than any backup: not one, and not to be held in memory.
  if (!file || !file->Length(length) || length > 16 * kNvFileBytes) return std::nullopt;
  std::vector<uint8_t> bytes(static_cast<size_t>(length));
  size_t got = 0;
  while (got < bytes.size()) {
    const size_t n = file->Read(bytes.data() + got, bytes.size() - got);
    if (n == 0) return std::nullopt;
    got += n;
  }
  return bytes;
}

// Examples: "C:\Channel1.nvm" stops at the separator after the drive colon and gives "C:\";
// "/Channel1.nvm" gives "/"; "NV\Channel1.nvm" gives "NV".
std::string DirectoryOf(const std::string& path) {
  size_t slash = path.find_last_of("\\/");
  if (slash == std::string::npos) return ".";
  // "C:\Flotilla\\Channel1.nvm" (a directory given with its trailing separator) is in
  // "C:\Flotilla"; a root keeps its separator.
  while (slash > 0 && (path[slash - 1] == '\\' || path[slash - 1] == '/')) --slash;
  if (slash == 0 || (slash == 2 && path[1] == ':')) return path.substr(0, slash + 1);
  return path.substr(0, slash);
}

ArchiveWrite ArchiveBackup(platform::FileSystem& files, const std::string& directory,
                           const NvTable& table, const platform::LocalTime& now) {
  const std::string base = "Stick-" + IdentityPart(IdentityOf(table)) + "-" + Stamp(now);
  return WriteNew(files, directory, base, EncodeNvFile(table));
}

ArchiveWrite KeepInArchive(platform::FileSystem& files, const std::string& directory,
                           const std::vector<uint8_t>& bytes, const platform::LocalTime& now) {
  NvTable table{};
  // A default ArchiveWrite, with an empty path and no failure, reports success both for bytes that
  // are not a whole backup and for bytes the archive already holds.
  if (DecodeNvFile(bytes.data(), bytes.size(), table) != NvFileCheck::Ok) return {};
  if (ArchivedCopyOf(files, directory, bytes)) return {};
  const std::string base = "Stick-" + IdentityPart(IdentityOf(table)) + "-" + kEarlier + Stamp(now);
  return WriteNew(files, directory, base, bytes);
}

std::optional<ArchivedBackup> LatestBackupOf(platform::FileSystem& files, const std::string& directory,
                                             const StickIdentity& identity,
                                             const std::string& line_file) {
  if (!identity.Proven()) return std::nullopt;
  std::vector<std::string> names;
  if (!files.ListFiles(directory, names)) return std::nullopt;
  const std::string line_name = Lower(FileNameOf(line_file));
  // (tier, stamp, copy): timed archive names above the line's file above the rest.
  using Rank = std::tuple<int, std::string, int>;
  std::optional<ArchivedBackup> best;
  Rank best_rank{-1, "", 0};
  for (const std::string& name : names) {
    const std::string lower = Lower(name);
    if (!EndsWith(lower, kBackupExtension)) continue;
    const NameInfo info = ParseName(name);
    // Tier 3 is a timed archive name, 2 the line's own file, 1 an "earlier" name and 0 any other
    // ".nvm" file. The tuple compares part by part, so (3, stamp, 2) beats (3, same stamp, 1), and
    // any tier 3 beats tier 2 whatever the stamps.
    const int tier = info.archive && !info.earlier ? 3 : lower == line_name ? 2 : info.archive ? 1 : 0;
    const Rank rank{tier, info.stamp, info.copy};
    // The rank is compared before the file is read, so a file that cannot beat the best so far is
    // never opened. On an equal rank, the file listed first stays.
    if (best && rank <= best_rank) continue;
    const std::string path = platform::JoinPath(directory, name);
    const std::optional<NvTable> table = ReadBackup(files, path);
    // A rejected file leaves best_rank unchanged, so lower-ranked files are still tried. A backup
    // without an IMEI compares Unproven and is never chosen.
    if (!table || FirstUnknownItem(*table) || CompareOwners(IdentityOf(*table), identity) != Owner::Same)
      continue;
    best = ArchivedBackup{path, TakenText(info), *table};
    best_rank = rank;
  }
  return best;
}

// Only archive-shaped names are read, each whole, and the bytes must match exactly. The first
// match in listing order is returned.
std::optional<ArchivedBackup> ArchivedCopyOf(platform::FileSystem& files, const std::string& directory,
                                             const std::vector<uint8_t>& bytes) {
  std::vector<std::string> names;
  if (!files.ListFiles(directory, names)) return std::nullopt;
  for (const std::string& name : names) {
    const NameInfo info = ParseName(name);
    if (!info.archive) continue;
    const std::string path = platform::JoinPath(directory, name);
    const std::optional<std::vector<uint8_t>> held = ReadWholeFile(files, path);
    NvTable table{};
    if (held && *held == bytes && DecodeNvFile(held->data(), held->size(), table) == NvFileCheck::Ok)
      return ArchivedBackup{path, TakenText(info), table};
  }
  return std::nullopt;
}

bool MarkPending(platform::FileSystem& files, const std::string& archived_path, int line_number) {
  std::string name = FileNameOf(archived_path);
  // Drops the last four characters, the length of ".nvm"; std::min keeps a shorter name from
  // underflowing the length.
  name = name.substr(0, name.size() - std::min(name.size(), sizeof kBackupExtension - 1));
  const std::string mark = platform::JoinPath(
      DirectoryOf(archived_path), protocol::FormatText("Channel%d", line_number) + kPendingInfix + name);
  std::unique_ptr<platform::FileHandle> file = files.CreateForWriting(mark);
  if (!file) return false;
  const bool flushed = file->Flush();
  file.reset();
  if (!flushed) files.DeleteFile(mark);
  return flushed;
}

// A mark is removed when its name points at `archived_path` or its backup reads as the same proven
// stick as `restored`; other sticks' marks stay. With an unproven `restored`, only the mark of
// `archived_path` can go. The result is false only when a delete failed.
bool ClearPending(platform::FileSystem& files, const std::string& directory, int line_number,
                  const StickIdentity& restored, const std::string& archived_path) {
  std::vector<std::string> names;
  if (!files.ListFiles(directory, names)) return false;
  const std::string prefix = PendingPrefix(line_number);
  std::string own = Lower(FileNameOf(archived_path));
  own = own.substr(0, own.size() - std::min(own.size(), sizeof kBackupExtension - 1));
  bool cleared = true;
  for (const std::string& name : names) {
    const std::string lower = Lower(name);
    if (!StartsWith(lower, prefix)) continue;
    const std::string backup = lower.substr(prefix.size());
    bool restored_now = backup == own;
    if (!restored_now) {
      const std::optional<NvTable> table =
          ReadBackup(files, platform::JoinPath(directory, name.substr(prefix.size()) + kBackupExtension));
      restored_now = table && CompareOwners(IdentityOf(*table), restored) == Owner::Same;
    }
    if (restored_now && !files.DeleteFile(platform::JoinPath(directory, name))) cleared = false;
  }
  return cleared;
}

// Marks whose backup cannot be read are left out of the result but not removed.
std::vector<ArchivedBackup> PendingBackups(platform::FileSystem& files, const std::string& directory,
                                           int line_number) {
  std::vector<std::string> names;
  std::vector<std::pair<NameInfo, ArchivedBackup>> found;
  if (!files.ListFiles(directory, names)) return {};
  const std::string prefix = PendingPrefix(line_number);
  for (const std::string& name : names) {
    if (!StartsWith(Lower(name), prefix)) continue;
    const std::string backup_name = name.substr(prefix.size()) + kBackupExtension;
    const std::string path = platform::JoinPath(directory, backup_name);
    const std::optional<NvTable> table = ReadBackup(files, path);
    if (!table) continue;
    const NameInfo info = ParseName(backup_name);
    found.push_back({info, ArchivedBackup{path, TakenText(info), *table}});
  }
  // Newest first by stamp, then by copy. A backup name without the archive shape has an empty
  // stamp and sorts last.
  std::sort(found.begin(), found.end(), [](const auto& a, const auto& b) {
    return std::tie(a.first.stamp, a.first.copy) > std::tie(b.first.stamp, b.first.copy);
  });
  std::vector<ArchivedBackup> backups;
  for (auto& entry : found) backups.push_back(std::move(entry.second));
  return backups;
}

}  // namespace flotilla::nvdata
