// The NV archive on its own: who a backup belongs to, the names it is kept under, which backup
// of a stick is its latest, what fills a fresh backup's gaps, and the pending marks.
#include "nvdata/nv_archive.h"

#include <gtest/gtest.h>

#include <cctype>
#include <string>
#include <vector>

#include "sim/model/nv_store.h"
#include "platform/memory_files.h"

namespace flotilla::nvdata {
namespace {

using Bytes = std::vector<uint8_t>;

constexpr char kDirectory[] = "C:\\NV";
constexpr char kLineFile[] = "C:\\NV\\Channel1.nvm";
// The stamp in an archive name is taken from these times: kMorning gives "20261213-081502", and
// kNoon gives the "2026-12-13 12:00:00" that PendingBackups reports as the time a backup was
// taken.
const platform::LocalTime kMorning{2026, 12, 13, 8, 15, 2};
const platform::LocalTime kNoon{2026, 12, 13, 12, 0, 0};

using sim::NvStore;
// Builds the IMEI the same way the simulated stick stores it, so archived tables and stick tables
// carry one encoding.
protocol::NvData ImeiItem(const std::string& digits) { return NvStore::ImeiValue(digits); }

// Finds the first place of `id` in the host's table, or SIZE_MAX when the id is not listed.
size_t IndexOf(uint16_t id) {
  const auto& ids = NvTableIds();
  for (size_t i = 0; i < ids.size(); ++i)
    if (ids[i] == id) return i;
  return SIZE_MAX;
}

// A whole backup: every item read, item 0 `esn`, the IMEI `imei` (none when empty), the other
// items `fill`.
NvTable Backup(const std::string& imei, uint8_t esn, uint8_t fill) {
  NvTable table = BuildNvTable();
  // Only the listed items get the fill. The terminator and the zero records after it keep what
  // BuildNvTable gave them.
  for (size_t i = 0; i < kNvListedItems; ++i) table[i].value.fill(fill);
  table[0].value = protocol::NvData{esn};
  NvRecord& imei_record = table[IndexOf(kImeiNvItem)];
  if (imei.empty()) {
    // A stick without an IMEI: a zeroed value with status 5. Every such test row comes out
    // Unproven, and such a table is archived under "noIMEI".
    imei_record.value = protocol::NvData{};
    imei_record.status = 5;
  } else {
    imei_record.value = ImeiItem(imei);
  }
  return table;
}

// The memory file system, as Windows, keeps names without regard to case, and lists them lower.
std::string Lower(std::string text) {
  // The char goes through unsigned char because std::tolower is undefined for negative values
  // other than EOF.
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

constexpr char kImeiA[] = "353612000000011";
constexpr char kImeiB[] = "353612000000029";

TEST(StickIdentity, OnlyTheImeiJoinsTwoBackupsAndItem0OnlyTellsThemApart) {
  struct Row {
    const char* name;
    NvTable a, b;
    Owner expected;
  };
  NvTable a_without_item0 = Backup(kImeiA, 1, 0x11);
  // Status 0xFFFF leaves item 0 unread. The row expects Same, so an item 0 missing on one side
  // does not tell two backups apart.
  a_without_item0[0].status = 0xFFFF;
  NvTable a_unreadable_imei = Backup(kImeiA, 1, 0x11);
  // Status 4 on the IMEI record makes the IMEI no proof, even though its value is intact.
  a_unreadable_imei[IndexOf(kImeiNvItem)].status = 4;
  const Row rows[] = {
      {"one stick twice", Backup(kImeiA, 1, 0x11), Backup(kImeiA, 1, 0x22), Owner::Same},
      {"two sticks of one item 0", Backup(kImeiA, 1, 0x11), Backup(kImeiB, 1, 0x11), Owner::Other},
      {"one IMEI, two items 0", Backup(kImeiA, 1, 0x11), Backup(kImeiA, 2, 0x11), Owner::Other},
      {"item 0 read in one only", Backup(kImeiA, 1, 0x11), a_without_item0, Owner::Same},
      {"a stick without IMEI", Backup(kImeiA, 1, 0x11), Backup("", 1, 0x11), Owner::Unproven},
      {"an IMEI read with a failure", Backup(kImeiA, 1, 0x11), a_unreadable_imei, Owner::Unproven},
      {"neither with an IMEI", Backup("", 1, 0x11), Backup("", 1, 0x11), Owner::Unproven},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // Each pair is compared in both orders, so the result must not depend on which backup comes
    // first.
    EXPECT_EQ(CompareOwners(IdentityOf(row.a), IdentityOf(row.b)), row.expected);
    EXPECT_EQ(CompareOwners(IdentityOf(row.b), IdentityOf(row.a)), row.expected);
  }
}

TEST(NvArchive, KeepsEveryBackupUnderItsImeiAndTimeAndNeverReplacesAFile) {
  platform::MemoryFileSystem files;
  files.AddDirectory(kDirectory);
  const ArchiveWrite first = ArchiveBackup(files, kDirectory, Backup(kImeiA, 1, 0x11), kMorning);
  // Same IMEI, same second: the name gets "-2" rather than replacing the first file, and each file
  // keeps its own bytes.
  const ArchiveWrite second = ArchiveBackup(files, kDirectory, Backup(kImeiA, 1, 0x22), kMorning);
  const ArchiveWrite none = ArchiveBackup(files, kDirectory, Backup("", 1, 0x33), kMorning);
  ASSERT_TRUE(first.ok() && second.ok() && none.ok());
  EXPECT_EQ(first.path, "C:\\NV\\Stick-353612000000011-20261213-081502.nvm");
  EXPECT_EQ(second.path, "C:\\NV\\Stick-353612000000011-20261213-081502-2.nvm");
  EXPECT_EQ(none.path, "C:\\NV\\Stick-noIMEI-20261213-081502.nvm");
  EXPECT_EQ(*files.File(first.path), EncodeNvFile(Backup(kImeiA, 1, 0x11)));
  EXPECT_EQ(*files.File(second.path), EncodeNvFile(Backup(kImeiA, 1, 0x22)));
}

TEST(NvArchive, TheLatestBackupOfAStickIsJudgedByWhatTheFileHolds) {
  platform::MemoryFileSystem files;
  files.AddDirectory(kDirectory);
  // Only the IMEI and item 0 decide the owner, as the first test shows, so fill 0 here matches
  // backups of any fill.
  const StickIdentity a = IdentityOf(Backup(kImeiA, 1, 0));
  auto put = [&files](const std::string& name, const NvTable& table) {
    files.SetFile(std::string(kDirectory) + "\\" + name, EncodeNvFile(table));
  };
  auto latest = [&] {
    const std::optional<ArchivedBackup> found = LatestBackupOf(files, kDirectory, a, kLineFile);
    // Record 5's first byte is the fill of the winning file. Each put uses its own fill, so the
    // number names the file chosen, and 0 means none.
    return found ? found->table[5].value[0] : 0;
  };
  EXPECT_EQ(latest(), 0) << "nothing yet";
  // A name with "-earlier-" and no stamp after the IMEI counts as a backup of unknown time. It
  // ranks below the line's file.
  put("Stick-353612000000011-earlier-20261213-120000.nvm", Backup(kImeiA, 1, 0x01));
  EXPECT_EQ(latest(), 0x01);
  put("Channel1.nvm", Backup(kImeiA, 1, 0x02));
  EXPECT_EQ(latest(), 0x02) << "the line's file above a backup of unknown time";
  put("Stick-353612000000011-20261212-080000.nvm", Backup(kImeiA, 1, 0x03));
  EXPECT_EQ(latest(), 0x03) << "a timed backup above both";
  put("Stick-353612000000011-20261213-080000.nvm", Backup(kImeiA, 1, 0x04));
  EXPECT_EQ(latest(), 0x04) << "the newer";
  put("Stick-353612000000011-20261213-080000-2.nvm", Backup(kImeiA, 1, 0x05));
  EXPECT_EQ(latest(), 0x05) << "the second of the same second";
  // Newer, but not this stick's: another IMEI under this one's name, the same item 0 with
  // another IMEI, this IMEI with another item 0; and one that is not complete.
  put("Stick-353612000000011-20261213-090000.nvm", Backup(kImeiB, 1, 0x06));
  // The file's name carries B's IMEI, but it is still newer than A's latest; the test expects it
  // to be passed over.
  put("Stick-353612000000029-20261213-091000.nvm", Backup(kImeiB, 1, 0x07));
  put("Stick-353612000000011-20261213-092000.nvm", Backup(kImeiA, 2, 0x08));
  NvTable incomplete = Backup(kImeiA, 1, 0x09);
  // One listed record unread makes the backup incomplete, so it is skipped despite its newer
  // stamp.
  incomplete[7].status = 0xFFFF;
  put("Stick-353612000000011-20261213-093000.nvm", incomplete);
  Bytes damaged = EncodeNvFile(Backup(kImeiA, 1, 0x0A));
  // One byte short, the file fails decoding by length and is ignored.
  damaged.pop_back();
  files.SetFile(std::string(kDirectory) + "\\Stick-353612000000011-20261213-094000.nvm", damaged);
  // Every newer file is rejected, so the "-2" backup from 08:00 stays the latest.
  EXPECT_EQ(latest(), 0x05);
  // A stick without IMEI has no latest backup at all.
  EXPECT_FALSE(LatestBackupOf(files, kDirectory, IdentityOf(Backup("", 1, 0)), kLineFile));
}

TEST(NvArchive, AFreshBackupTakesFromAnEarlierOneOnlyWhatTheStickSaysItKeepsNoneOf) {
  NvTable fresh = Backup(kImeiA, 1, 0x22);
  const NvTable earlier = Backup(kImeiA, 1, 0x11);
  // Records 10 to 15 get these statuses. The counts show only 5, 6 and 8 are filled from the
  // earlier backup; 4, 0xFFFF and 0 stay as read.
  const uint16_t statuses[] = {5, 6, 8, 4, 0xFFFF, 0};
  for (size_t i = 0; i < std::size(statuses); ++i) {
    fresh[10 + i].status = statuses[i];
    fresh[10 + i].value = protocol::NvData{};
  }
  NvTable earlier_lacking = earlier;
  // The earlier backup lacks record 10 itself, so only records 11 and 12 can be filled: 2.
  earlier_lacking[10].status = 5;
  NvTable merged = fresh;
  EXPECT_EQ(FillGaps(merged, earlier), 3u);
  for (size_t i = 0; i < 3; ++i) EXPECT_EQ(merged[10 + i].value, earlier[10 + i].value) << i;
  for (size_t i = 3; i < std::size(statuses); ++i) EXPECT_EQ(merged[10 + i].status, statuses[i]) << i;
  EXPECT_EQ(merged[20].value, fresh[20].value) << "an item the stick gives keeps its fresh value";
  merged = fresh;
  EXPECT_EQ(FillGaps(merged, earlier_lacking), 2u) << "nothing from an item the earlier one lacks";
}

TEST(NvArchive, PendingBackupsAreTheLinesOwnAndEndWhenTheirStickIsRestored) {
  platform::MemoryFileSystem files;
  files.AddDirectory(kDirectory);
  const ArchiveWrite a = ArchiveBackup(files, kDirectory, Backup(kImeiA, 1, 0x11), kMorning);
  const ArchiveWrite b = ArchiveBackup(files, kDirectory, Backup(kImeiB, 1, 0x22), kNoon);
  ASSERT_TRUE(MarkPending(files, a.path, 1));
  ASSERT_TRUE(MarkPending(files, b.path, 1));
  // b is marked on two lines, and each line's mark is its own.
  ASSERT_TRUE(MarkPending(files, b.path, 2));
  std::vector<ArchivedBackup> pending = PendingBackups(files, kDirectory, 1);
  ASSERT_EQ(pending.size(), 2u);
  // Paths are compared lowercased because the file system lists names in lower case. b, stamped at
  // noon, comes first.
  EXPECT_EQ(Lower(pending[0].path), Lower(b.path)) << "newest first";
  EXPECT_EQ(pending[0].taken, "2026-12-13 12:00:00");
  EXPECT_EQ(Lower(pending[1].path), Lower(a.path));
  // A line with no marks gets an empty list.
  EXPECT_EQ(PendingBackups(files, kDirectory, 3).size(), 0u);

  // A restore of stick A, from a later backup of it, ends A's pending backup on line 1 only.
  const ArchiveWrite a_later = ArchiveBackup(files, kDirectory, Backup(kImeiA, 1, 0x33), kNoon);
  ASSERT_TRUE(ClearPending(files, kDirectory, 1, IdentityOf(Backup(kImeiA, 1, 0)), a_later.path));
  pending = PendingBackups(files, kDirectory, 1);
  ASSERT_EQ(pending.size(), 1u);
  EXPECT_EQ(Lower(pending[0].path), Lower(b.path));
  EXPECT_EQ(PendingBackups(files, kDirectory, 2).size(), 1u);
  // A mark whose backup can no longer be read offers nothing.
  files.DeleteFile(b.path);
  EXPECT_EQ(PendingBackups(files, kDirectory, 1).size(), 0u);
  // The archive itself is never touched by the marks.
  EXPECT_NE(files.File(a.path), nullptr);
}

}  // namespace
}  // namespace flotilla::nvdata
