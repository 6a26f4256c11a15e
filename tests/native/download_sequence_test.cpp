// The line-level download sequences against a fake stick on the virtual clock: entering the
// boot downloader, the programmer upload and start, the programming passes and the restart.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "fake_programmer.h"
#include "discovery/stick_wait.h"
#include "images/programming.h"
#include "platform/memory_registry.h"
#include "platform/posix/files.h"
#include "protocol/boot_downloader.h"
#include "protocol/byte_order.h"
#include "protocol/diag.h"
#include "protocol/streaming.h"
#include "test_bytes.h"
#include "update/downloader_steps.h"

namespace flotilla {
namespace {

using test::Packet;

// Records status texts and progress percentages in the order shown, for any line index.
class RecordingDisplay : public line::LineDisplay {
 public:
  void AppendLineStatus(int, const std::string& text) override { statuses.push_back(text); }
  void SetLineProgress(int, int percent) override { progress.push_back(percent); }
  std::vector<std::string> statuses;
  std::vector<int> progress;
};

// Sizes of the image files the fixture writes; bodies hold a byte pattern per file.
// The image files as the disk hands them out, with two faults a real disk has: reads that hand
// out less than asked for, and a file that ends before the length it reports (one cut while it
// is read). Off by default.
class ImageDisk : public platform::PosixFileSystem {
 public:
  size_t piece = 0;       // the most one read hands out; 0: what was asked for
  std::string cut;        // the name of the file that ends one byte before its length
  int pieced_reads = 0;   // reads that handed out less than asked for
  int cut_ends = 0;       // reads of the cut file that met its end before its length

  // Opens the real file and wraps it, so the faults set on this disk apply to its reads.
  std::unique_ptr<platform::FileHandle> OpenForReading(const std::string& path) override;
};

// Passes every call to the real handle except Read and Length, which carry the piece and cut
// faults and count them on the disk.
class ImageDiskFile : public platform::FileHandle {
 public:
  ImageDiskFile(ImageDisk& disk, std::unique_ptr<platform::FileHandle> file, bool cut)
      : disk_(disk), file_(std::move(file)), cut_(cut) {}
  bool Write(const void* data, size_t count) override { return file_->Write(data, count); }
  size_t Read(void* buffer, size_t count) override {
    // With piece 100, a read of 1024 asks the real file for 100 and counts one pieced read, so the
    // reader gets the rest only by reading again.
    const size_t asked = disk_.piece && count > disk_.piece ? disk_.piece : count;
    if (asked < count) ++disk_.pieced_reads;
    const size_t got = file_->Read(buffer, asked);
    // For the cut file, a read that wanted bytes and got none marks the point where the reported
    // length was not reached.
    if (cut_ && count > 0 && got == 0) ++disk_.cut_ends;
    return got;
  }
  bool Seek(uint64_t offset) override { return file_->Seek(offset); }
  bool Length(uint64_t& length) override {
    if (!file_->Length(length)) return false;
    // The cut file reports one byte more than it holds, so 464-byte partition.mbn claims 465 and
    // its last read comes up short.
    if (cut_) ++length;
    return true;
  }
  bool Flush() override { return file_->Flush(); }

 private:
  ImageDisk& disk_;
  std::unique_ptr<platform::FileHandle> file_;
  bool cut_;
};

std::unique_ptr<platform::FileHandle> ImageDisk::OpenForReading(const std::string& path) {
  std::unique_ptr<platform::FileHandle> file = PosixFileSystem::OpenForReading(path);
  if (!file) return nullptr;
  // find_last_of gives npos when the path has no separator, and npos + 1 wraps to 0, so then the
  // whole path is the name.
  const std::string name = path.substr(path.find_last_of("\\/") + 1);
  // An empty cut marks no file, whatever the name.
  return std::make_unique<ImageDiskFile>(*this, std::move(file), !cut.empty() && name == cut);
}

// armprg.bin's 2034 bytes are exactly two 1017-byte upload blocks.
const std::map<std::string, size_t> kImageSizes = {
    {"partition.mbn", 464},  {"qcsblhd_cfgdata.mbn", 1342}, {"qcsbl.mbn", 3000},
    {"oemsblhd.mbn", 40},    {"oemsbl.mbn", 2500},          {"amsshd.mbn", 40},
    {"amss.mbn", 10 * 1024}, {"nandprghd.mbn", 40},         {"nandprgcombined.mbn", 2048},
    {"efs.mbn", 5000},       {"armprg.bin", 2034},
};

class DownloadSequenceTest : public ::testing::Test {
 protected:
  // Members are built in declaration order: clock_, stick_, registry_, display_, prompts_ and
  // files_ before doc_, and doc_ before context_. The initializer list relies on that order.
  DownloadSequenceTest()
      : stick_(clock_),
        doc_(line::DocEnvironment{stick_, clock_, 0x0409, "C:\\Flotilla\\flotilla.exe", &files_}),
        context_{doc_, registry_, display_, prompts_, 0} {
    // The fixture's own address makes the directory name differ between fixture instances.
    dir_ = std::filesystem::path(::testing::TempDir()) /
           ("flotilla_images_" + std::to_string(reinterpret_cast<uintptr_t>(this)));
    std::filesystem::create_directories(dir_);
    // Every image in kImageSizes is written fresh before each test.
    for (const auto& [name, size] : kImageSizes) WriteImage(name, size);
    doc_.Line(0).paths.image_directory = dir_.string();
    doc_.Line(0).paths.flash_programmer = (dir_ / "armprg.bin").string();
    doc_.Line(0).running = 1;
    // Both interfaces are registered, the AT one on COM3 and the DIAG one on COM4, which matches
    // the data_port 3 and diag_port 4 set just after.
    Register(true, true);
    doc_.Line(0).diag_port = 4;
    doc_.Line(0).data_port = 3;
    // Opening diag port 4 here gives the exchanges a channel from the start.
    doc_.OpenDiagPort(0, 4, 115200);
  }
  ~DownloadSequenceTest() override { std::filesystem::remove_all(dir_); }

  void WriteImage(const std::string& name, size_t size) {
    std::ofstream out(dir_ / name, std::ios::binary);
    // Each byte is (i * 7 + name length) & 0xFF, so efs.mbn, with 7 characters, begins 07 0e 15;
    // files whose names differ in length get different contents.
    for (size_t i = 0; i < size; ++i) out.put(static_cast<char>((i * 7 + name.size()) & 0xFF));
  }

  // The driver registrations of a stick with the given interfaces present.
  void Register(bool at, bool diag) {
    // Clearing first means an interface passed as false is absent, not left over from an earlier
    // call.
    registry_.Clear();
    const std::string services = "SYSTEM\\CurrentControlSet\\Services\\";
    const std::string devices = "SYSTEM\\CurrentControlSet\\Enum\\";
    // Each interface is a driver service whose Enum lists one device, and that device's Device
    // Parameters give its COM port name.
    if (at) {
      registry_.SetDword(services + "qcusbmdm6k\\Enum", "Count", 1);
      registry_.SetString(services + "qcusbmdm6k\\Enum", "0", "USB\\AT\\1");
      registry_.SetString(devices + "USB\\AT\\1\\Device Parameters", "PortName", "COM3");
    }
    if (diag) {
      registry_.SetDword(services + "qcusbser6k\\Enum", "Count", 1);
      registry_.SetString(services + "qcusbser6k\\Enum", "0", "USB\\DIAG\\1");
      registry_.SetString(devices + "USB\\DIAG\\1\\Device Parameters", "PortName", "COM4");
    }
  }

  std::vector<Packet> RequestsWithCode(uint8_t code) const {
    std::vector<Packet> out;
    // Keeps the requests whose first byte is the code, in the order the stick received them; empty
    // requests are skipped.
    for (const auto& r : stick_.requests)
      if (!r.empty() && r[0] == code) out.push_back(r);
    return out;
  }
  // The open-multi-image types in the order they were requested.
  std::vector<int> OpenedTypes() const {
    std::vector<int> types;
    // An open without a type byte is listed as -1.
    for (const auto& r : RequestsWithCode(0x1B)) types.push_back(r.size() > 1 ? r[1] : -1);
    return types;
  }
  // The requests (by code), re-opens and pauses of 50 ms or more, in order, after `first_sleep`
  // sleeps: the retry schedule as the device and the clock saw it. Shorter sleeps are the
  // exchanges' own polling.
  std::string Schedule(size_t first_sleep = 0) const {
    const auto& sleeps = clock_.Sleeps();
    std::string out;
    auto add = [&](const std::string& item) { out += (out.empty() ? "" : " ") + item; };
    // marks pairs a sleep index with a text, and before sleep i is listed, each mark taken at
    // index i or earlier goes out. Example: sleeps {2, 500} and marks {(0, "5c"), (2, "41")} give
    // "5c 500 41".
    size_t mark = 0;
    // Running i up to sleeps.size() inclusive emits the marks made after the last sleep; marks
    // before first_sleep are passed over without being listed.
    for (size_t i = first_sleep; i <= sleeps.size(); ++i) {
      for (; mark < stick_.marks.size() && stick_.marks[mark].first <= i; ++mark)
        if (stick_.marks[mark].first >= first_sleep) add(stick_.marks[mark].second);
      // Sleeps under 50 ms are left out of the schedule.
      if (i < sleeps.size() && sleeps[i] >= 50) add(std::to_string(sleeps[i]));
    }
    return out;
  }
  bool StatusSeen(const std::string& text) const {
    return std::find(display_.statuses.begin(), display_.statuses.end(), text) != display_.statuses.end();
  }

  platform::VirtualClock clock_;
  test::FakeProgrammer stick_;
  platform::MemoryRegistry registry_;
  RecordingDisplay display_;
  platform::RecordingPrompts prompts_;
  ImageDisk files_;  // the temporary directory the images are written to
  line::CFlotillaDoc doc_;
  line::LineContext context_;
  std::filesystem::path dir_;
};

// Size 0 still sends one write of length 0. 1018 bytes split into 1017 + 1, with the second write
// at 0x00800000 + 1017. Every write packet is the 7 header bytes plus its data.
TEST_F(DownloadSequenceTest, UploadSplitsTheProgrammerInto1017ByteBlocks) {
  struct Case {
    size_t size;
    std::vector<std::pair<uint32_t, uint16_t>> writes;  // address, length
  } cases[] = {
      {0, {{0x00800000, 0}}},
      {1017, {{0x00800000, 1017}}},
      {1018, {{0x00800000, 1017}, {0x00800000 + 1017, 1}}},
      {2034, {{0x00800000, 1017}, {0x00800000 + 1017, 1017}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.size);
    WriteImage("armprg.bin", c.size);
    stick_.requests.clear();
    ASSERT_TRUE(update::UploadFlashProgrammer(context_));
    auto writes = RequestsWithCode(0x0F);
    ASSERT_EQ(writes.size(), c.writes.size());
    for (size_t i = 0; i < writes.size(); ++i) {
      // The boot downloader's write carries a big-endian address at offset 1 and a big-endian
      // length at offset 5.
      EXPECT_EQ(protocol::ReadBe32(&writes[i][1]), c.writes[i].first);
      EXPECT_EQ(protocol::ReadBe16(&writes[i][5]), c.writes[i].second);
      EXPECT_EQ(writes[i].size(), 7u + c.writes[i].second);
    }
  }
}

// The line shown to the user is numbered from 1, so line index 0 appears as Line1, both in the
// error text and in the single prompt.
TEST_F(DownloadSequenceTest, AMissingProgrammerIsReportedWithTheLineNumber) {
  std::filesystem::remove(dir_ / "armprg.bin");
  EXPECT_FALSE(update::UploadFlashProgrammer(context_));
  EXPECT_EQ(doc_.Line(0).diag_channel.ErrorText(), "Line1 :\tOpen armprg.bin fail!");
  ASSERT_EQ(prompts_.messages.size(), 1u);
  EXPECT_EQ(prompts_.messages[0], "Line1 :\tOpen armprg.bin fail!");
}

// A document given no files reads every image file as missing.
TEST_F(DownloadSequenceTest, WithoutFilesEveryImageFileIsMissing) {
  // The fixture's port 4 is closed so that bare can open port 4 on the same stick.
  doc_.Line(0).diag_channel.Port().Close();
  line::CFlotillaDoc bare(line::DocEnvironment{stick_, clock_, 0x0409, "C:\\Flotilla\\flotilla.exe"});
  bare.Line(0).paths = doc_.Line(0).paths;
  bare.Line(0).running = 1;
  bare.Line(0).diag_port = 4;
  bare.Line(0).data_port = 3;
  ASSERT_TRUE(bare.OpenDiagPort(0, 4, 115200));
  line::LineContext context{bare, registry_, display_, prompts_, 0};

  EXPECT_FALSE(update::UploadFlashProgrammer(context));
  EXPECT_EQ(bare.Line(0).diag_channel.ErrorText(), "Line1 :\tOpen armprg.bin fail!");
  EXPECT_EQ(prompts_.messages, std::vector<std::string>{"Line1 :\tOpen armprg.bin fail!"});
  // The upload sends no write when the programmer cannot be opened.
  EXPECT_TRUE(RequestsWithCode(0x0F).empty());

  EXPECT_EQ(images::ProgramImages(context), images::ProgrammingResult::Failed);
  // The only status seen during programming is the image open failure, however many times it is
  // logged.
  EXPECT_EQ(std::set<std::string>(display_.statuses.begin(), display_.statuses.end()),
            std::set<std::string>{"open file fail!"});
  EXPECT_TRUE(RequestsWithCode(0x19).empty());
}

// A disk may hand a file out in pieces: the stick still gets the same requests, block for block.
TEST_F(DownloadSequenceTest, FilesReadInPiecesGoOutInTheSameBlocks) {
  // Each run clears the recorded requests and returns the upload's and the programming's requests
  // together.
  auto run = [&] {
    stick_.requests.clear();
    EXPECT_TRUE(update::UploadFlashProgrammer(context_));
    EXPECT_EQ(images::ProgramImages(context_), images::ProgrammingResult::Written);
    return stick_.requests;
  };
  // The run with whole reads is the reference that every pieced run must match packet for packet.
  const std::vector<Packet> whole = run();
  for (const size_t piece : {1, 100, 1000}) {
    SCOPED_TRACE(piece);
    files_.piece = piece;
    files_.pieced_reads = 0;
    EXPECT_EQ(run(), whole);
    // Shows that the piece size was really applied, so the equality above is not met by whole
    // reads alone.
    EXPECT_GT(files_.pieced_reads, 0);
  }
}

// A file that ends before its length (cut while it was read) reads as one that could not be
// opened: the same status or error text as a missing file, for every file of the set.
TEST_F(DownloadSequenceTest, AFileThatEndsBeforeItsLengthFailsLikeAMissingOne) {
  // The texts vary by file and language and are compared byte for byte. For armprg.bin the text
  // says Read, not the Open of a missing programmer, and no prompt is shown.
  const std::pair<const char*, const char*> cases[] = {
      {"partition.mbn", "open file fail!"},      {"qcsblhd_cfgdata.mbn", "open file fail!"},
      {"qcsbl.mbn", "open file fail!"},          {"oemsblhd.mbn", "open file fail!"},
      {"oemsbl.mbn", "open file fail!"},         {"amsshd.mbn", "打开文件失败！"},
      {"amss.mbn", "打开文件失败!"},             {"nandprghd.mbn", "打开文件失败！"},
      {"nandprgcombined.mbn", "打开文件失败！"}, {"efs.mbn", "Open file fail"},
      {"armprg.bin", "Line1 :\tRead armprg.bin fail!"},
  };
  for (const auto& [file, text] : cases) {
    SCOPED_TRACE(file);
    // Every other file keeps its true length.
    files_.cut = file;
    files_.cut_ends = 0;
    display_.statuses.clear();
    prompts_.messages.clear();
    if (files_.cut == "armprg.bin") {
      EXPECT_FALSE(update::UploadFlashProgrammer(context_));
      EXPECT_EQ(doc_.Line(0).diag_channel.ErrorText(), text);
      EXPECT_TRUE(prompts_.messages.empty());
    } else {
      EXPECT_EQ(images::ProgramImages(context_), images::ProgrammingResult::Failed);
      EXPECT_EQ(std::set<std::string>(display_.statuses.begin(), display_.statuses.end()),
                std::set<std::string>{text});
    }
    // At least one read met the cut end, so the failure came from the short file.
    EXPECT_GT(files_.cut_ends, 0);
  }
}

TEST_F(DownloadSequenceTest, StartFlashProgrammerGoesHelloesAndPings) {
  ASSERT_TRUE(update::StartFlashProgrammer(context_));
  // Exactly three requests go out: the boot downloader's go to 0x0080:0x0000, the 36-byte hello
  // and the streaming no-op 09 11.
  ASSERT_EQ(stick_.requests.size(), 3u);
  EXPECT_EQ(test::Hex(stick_.requests[0]), "05 00 80 00 00");
  EXPECT_EQ(stick_.requests[1].size(), 36u);
  EXPECT_EQ(test::Hex(stick_.requests[2]), "09 11");
}

TEST_F(DownloadSequenceTest, EnterBootDownloaderWalksTheStickIntoItsDownloader) {
  ASSERT_TRUE(update::EnterBootDownloader(context_));
  std::vector<uint8_t> codes;
  for (const auto& r : stick_.requests) codes.push_back(r[0]);
  // The walk ends with 0x06 and 0x07, the boot downloader's no-op and parameters requests, which
  // are the same codes the retry schedule rows refuse with boot().
  EXPECT_EQ(test::Hex(codes), "5c 41 29 4b 3a 06 07");
  // 0x400 comes from the fake stick's parameters reply and is stored in the line's flash_info.
  EXPECT_EQ(doc_.Line(0).flash_info.maximum_write_size, 0x400u);
}

TEST_F(DownloadSequenceTest, EnterBootDownloaderGivesUpWhenTheSubsystemNeverGetsReady) {
  stick_.policy = [](const Packet& r, bool flagged) -> std::optional<Packet> {
    // Only unflagged 0x4B requests get this fixed reply; flagged requests and every other code
    // keep the default answers.
    if (!flagged && r[0] == 0x4B) return Packet{0x4B, 0x04, 0x0E, 0x00, 0x01};
    return test::FakeProgrammer::Default(r, flagged);
  };
  EXPECT_FALSE(update::EnterBootDownloader(context_));
  // The subsystem query is sent 100 times, and the walk stops before 0x3A.
  EXPECT_EQ(RequestsWithCode(0x4B).size(), 100u);
  EXPECT_TRUE(RequestsWithCode(0x3A).empty());
}

TEST_F(DownloadSequenceTest, EnterBootDownloaderStopsWaitingForAStickThatNeverReturns) {
  // With no registrations the stick never reappears, so the wait runs to its limit.
  registry_.Clear();
  const uint64_t before = clock_.NowMs();
  EXPECT_FALSE(update::EnterBootDownloader(context_));
  EXPECT_EQ(doc_.Line(0).diag_channel.ErrorText(), "the stick did not come back within 120 s");
  // The elapsed virtual time lands between kReenumerationLimitMs and one minute past it.
  EXPECT_GE(clock_.NowMs() - before, discovery::kReenumerationLimitMs);
  EXPECT_LT(clock_.NowMs() - before, discovery::kReenumerationLimitMs + 60000);
  EXPECT_TRUE(RequestsWithCode(0x06).empty());
}

// The bytes of every stream write to the open image of `type`, by address.
std::vector<uint8_t> WrittenImage(const std::vector<Packet>& requests, int type) {
  // Rebuilds an image from stream writes: 0x1B sets the open type from its second byte, 0x15
  // clears it, and a 0x07 counts only while that type is open.
  std::vector<uint8_t> image;
  int open_type = -1;
  for (const auto& r : requests) {
    if (r[0] == 0x1B) open_type = r.size() > 1 ? r[1] : -1;
    if (r[0] == 0x15) open_type = -1;
    // The probe write goes out before any open, while open_type is -1, so no image takes it.
    if (r[0] != 0x07 || open_type != type) continue;
    // Stream write addresses are little-endian at offset 1 and the data starts at offset 5; a
    // 1024-byte write to 0x400 grows the image to 0x800.
    const uint32_t address = protocol::ReadLe32(&r[1]);
    if (image.size() < address + r.size() - 5) image.resize(address + r.size() - 5);
    std::copy(r.begin() + 5, r.end(), image.begin() + address);
  }
  return image;
}

std::vector<uint8_t> FileBytes(const std::filesystem::path& path) {
  // Reads the whole file as bytes, for comparison with what was written.
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

TEST_F(DownloadSequenceTest, OnePassWritesEveryImageInOrder) {
  ASSERT_EQ(images::ProgramImages(context_), images::ProgrammingResult::Written);
  // Images open in the order 2, 3, 4, 5, 10, 9, and the loop below matches each type to its body
  // file.
  EXPECT_EQ(OpenedTypes(), (std::vector<int>{2, 3, 4, 5, 10, 9}));
  // The probe write comes first: the letter a and 1023 zeros, to 0xFFFFFFFF.
  const Packet& probe = stick_.requests[0];
  // The probe is 1024 data bytes after the code and the four address bytes, 1029 bytes in all.
  ASSERT_EQ(probe.size(), 5u + 1024);
  EXPECT_EQ(test::Hex(Packet(probe.begin(), probe.begin() + 6)), "07 ff ff ff ff 61");
  EXPECT_TRUE(std::all_of(probe.begin() + 6, probe.end(), [](uint8_t b) { return b == 0; }));
  const auto partition = RequestsWithCode(0x19);
  ASSERT_EQ(partition.size(), 1u);
  // Byte 1 of the partition table request comes before the file, as in the 19 01 a1 a2 packet of
  // the streaming rows, so the file starts at offset 2.
  EXPECT_EQ(Packet(partition[0].begin() + 2, partition[0].end()), FileBytes(dir_ / "partition.mbn"));

  const std::pair<int, const char*> bodies[] = {{2, "qcsblhd_cfgdata.mbn"}, {3, "qcsbl.mbn"},
                                                {4, "oemsbl.mbn"}, {5, "amss.mbn"},
                                                {10, "nandprgcombined.mbn"}, {9, "efs.mbn"}};
  for (const auto& [type, file] : bodies) {
    SCOPED_TRACE(file);
    EXPECT_EQ(WrittenImage(stick_.requests, type), FileBytes(dir_ / file));
  }
  // The headers go with their open requests.
  for (const auto& r : RequestsWithCode(0x1B)) {
    // Only type 5 is checked for its header, amsshd.mbn.
    if (r[1] == 5) {
      EXPECT_EQ(Packet(r.begin() + 2, r.end()), FileBytes(dir_ / "amsshd.mbn"));
    }
  }
  // A full run ends with the display at 80 percent.
  EXPECT_EQ(display_.progress.back(), 80);
}

TEST_F(DownloadSequenceTest, ProgressFollowsTheApplicationAndFileSystemBlocks) {
  struct Case {
    size_t amss;
    size_t efs;
    std::vector<int> progress;
  } cases[] = {
      // Below 24 KiB every application block is a percent; 5000 bytes of file system too.
      {10 * 1024, 5000, {23, 24, 25, 26, 27, 28, 29, 30, 31, 32, 33, 34, 35, 36, 51, 52, 53, 54, 55, 56, 80}},
      // 48 blocks make two blocks a percent: 26 to 50. 58 blocks of file system: 51 to 80.
      {48 * 1024, 58 * 1024, {}},
  };
  for (auto& c : cases) {
    // The second row's list is built here: 23, 24, 25, then 26 to 50, then 51 to 80, then a
    // repeated 80, 59 entries in all.
    if (c.progress.empty()) {
      c.progress = {23, 24, 25};
      for (int p = 26; p <= 50; ++p) c.progress.push_back(p);
      for (int p = 51; p <= 80; ++p) c.progress.push_back(p);
      c.progress.push_back(80);
    }
    SCOPED_TRACE(c.amss);
    // Only the application and file system sizes change between rows; the other images keep the
    // fixture's sizes.
    WriteImage("amss.mbn", c.amss);
    WriteImage("efs.mbn", c.efs);
    display_.progress.clear();
    clock_.ClearSleeps();
    ASSERT_EQ(images::ProgramImages(context_), images::ProgrammingResult::Written);
    EXPECT_EQ(display_.progress, c.progress);
  }
}

// Sizes that are not whole multiples of the steps count past their range; the percentage shown
// stops at the range's end instead of jumping back when the next image starts.
TEST_F(DownloadSequenceTest, ProgressNeverRunsBackwards) {
  const struct {
    size_t amss;
    size_t efs;
  } cases[] = {{64 * 1024, 96 * 1024}, {150000, 90000}, {49 * 1024, 59 * 1024 + 1}, {71 * 1024, 86 * 1024}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.amss) + " and " + std::to_string(c.efs) + " bytes");
    WriteImage("amss.mbn", c.amss);
    WriteImage("efs.mbn", c.efs);
    display_.progress.clear();
    ASSERT_EQ(images::ProgramImages(context_), images::ProgrammingResult::Written);
    // is_sorted allows equal neighbours, so a percentage held at a range's end passes while any
    // drop fails.
    EXPECT_TRUE(std::is_sorted(display_.progress.begin(), display_.progress.end()))
        << ::testing::PrintToString(display_.progress);
    EXPECT_EQ(display_.progress.back(), 80);
  }
}

TEST_F(DownloadSequenceTest, AStopEndsProgrammingAtOnce) {
  doc_.Line(0).running = 0;  // the user stopped before the boot loaders were written
  clock_.ClearSleeps();
  // The result is Stopped, not Failed.
  EXPECT_EQ(images::ProgramImages(context_), images::ProgrammingResult::Stopped);
  // The application step notices the stop after its first progress step; nothing is retried
  // and no second pass rewrites the boot loaders.
  EXPECT_EQ(std::count(display_.statuses.begin(), display_.statuses.end(),
                       "downloading is stopped by manual!"),
            1);
  // Nothing past the application image, type 5, is opened.
  EXPECT_EQ(OpenedTypes(), (std::vector<int>{2, 3, 4, 5}));
  EXPECT_EQ(RequestsWithCode(0x15).size(), 3u);  // the three boot loaders' closes
}

TEST_F(DownloadSequenceTest, AStopInTheFileSystemStepEndsProgrammingToo) {
  // The stop is raised from inside the stick's policy the moment the file system open, type 9,
  // arrives, so it lands during the last step.
  stick_.policy = [&](const Packet& r, bool flagged) -> std::optional<Packet> {
    if (r[0] == 0x1B && r[1] == 9) doc_.Line(0).running = 0;  // stopped as the file system opens
    return test::FakeProgrammer::Default(r, flagged);
  };
  EXPECT_EQ(images::ProgramImages(context_), images::ProgrammingResult::Stopped);
  EXPECT_EQ(OpenedTypes(), (std::vector<int>{2, 3, 4, 5, 10, 9}));
}

TEST_F(DownloadSequenceTest, TwentyAbandonedPassesFail) {
  stick_.policy = [](const Packet& r, bool flagged) -> std::optional<Packet> {
    // Every security mode request is refused, so each pass ends before the partition table.
    if (r[0] == 0x17) return Packet{0x0D, 0x0C, 0, 0, 0};  // incorrect security code
    return test::FakeProgrammer::Default(r, flagged);
  };
  EXPECT_EQ(images::ProgramImages(context_), images::ProgrammingResult::Failed);
  EXPECT_EQ(RequestsWithCode(0x07).size(), 20u);  // one probe write per pass
  EXPECT_TRUE(RequestsWithCode(0x19).empty());
}

// Mend: twenty passes against a programmer that answers nothing would take half an hour of
// time-outs; after two silent passes in a row no further pass is made.
TEST_F(DownloadSequenceTest, AProgrammerThatAnswersNothingIsGivenUpAfterTwoPasses) {
  // The stick answers nothing at all.
  stick_.policy = [](const Packet&, bool) -> std::optional<Packet> { return std::nullopt; };
  const uint64_t start = clock_.NowMs();
  EXPECT_EQ(images::ProgramImages(context_), images::ProgrammingResult::Failed);
  EXPECT_EQ(RequestsWithCode(0x07).size(), 3u);  // the first pass's probe, three times
  EXPECT_EQ(RequestsWithCode(0x09).size(), 2u);  // the second pass's two no-ops
  // Both passes finish within five minutes of virtual time.
  EXPECT_LT(clock_.NowMs() - start, 5u * 60 * 1000);
  // The last status names the two silent passes.
  EXPECT_EQ(display_.statuses.back(),
            "Line1: the flash programmer answered nothing in 2 passes, the passes were stopped");
}

TEST_F(DownloadSequenceTest, AFileSystemFailureInPassOneIsRecoveredByPassTwo) {
  int efs_opens = 0;
  // efs_opens counts type 9 opens across both passes; the first 18 are refused and the rest get
  // default answers.
  stick_.policy = [&](const Packet& r, bool flagged) -> std::optional<Packet> {
    // Every open of the file system fails during the first pass: 3 tries of the step, 3 open
    // requests each, 2 attempts per request.
    if (r[0] == 0x1B && r[1] == 9 && ++efs_opens <= 18) return Packet{0x0D, 0x07, 0, 0, 0};
    return test::FakeProgrammer::Default(r, flagged);
  };
  ASSERT_EQ(images::ProgramImages(context_), images::ProgrammingResult::Written);
  EXPECT_TRUE(StatusSeen("Enter Download EFS mode fail!"));
  // Pass one's first five opens are followed by eighteen 9s, one for each refused open request,
  // and then pass two opens all six types once.
  EXPECT_EQ(OpenedTypes(), (std::vector<int>{2, 3, 4, 5, 10, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9,
                                             9, 9, 9, 9, 9, 2, 3, 4, 5, 10, 9}));
  // Pass two starts over: close, no-op, probe write, security mode, partition table, and
  // the first image of the pass.
  auto second_qcsbl_header = std::find_if(stick_.requests.rbegin(), stick_.requests.rend(),
                                          [](const Packet& r) { return r[0] == 0x1B && r[1] == 2; });
  // The reverse search finds the last type 2 open, which is pass two's. base() points just past
  // it, so the six requests ending at base() end with that open.
  std::vector<uint8_t> codes;
  for (auto it = second_qcsbl_header.base() - 6; it != second_qcsbl_header.base(); ++it)
    codes.push_back((*it)[0]);
  EXPECT_EQ(test::Hex(codes), "15 09 07 17 19 1b");
  EXPECT_EQ(display_.progress.back(), 80);
}

TEST_F(DownloadSequenceTest, RestartWaitsForTheStickAndReadsItsVersion) {
  ASSERT_TRUE(update::RestartAfterProgramming(context_));
  // The restart's first request is the streaming reset 0b.
  EXPECT_EQ(test::Hex(stick_.requests[0]), "0b");
  // NEW_FW is the version the fake stick reports once it is back.
  EXPECT_EQ(doc_.Line(0).texts.VersionText(), "NEW_FW");
  EXPECT_EQ(doc_.Line(0).device_state, line::DeviceState::Answered);

  registry_.Clear();
  // With the registrations gone, the restart fails and shows the 120 s text as a status.
  EXPECT_FALSE(update::RestartAfterProgramming(context_));
  EXPECT_TRUE(StatusSeen("the stick did not come back within 120 s"));
}

// Packets that refuse a request: a DIAG error reply, a boot downloader NAK, a streaming error.
std::optional<Packet> Refusal(const Packet& request, bool flagged) {
  // Unflagged requests go over DIAG and get 0x13 followed by their own code.
  if (!flagged) return Packet{0x13, request[0]};
  // Flash programmer requests (hello 0x01, codes 0x09 and above, and a 0x07 that carries an
  // address) get a streaming error with reason 0x07. A bare 0x07 is the boot downloader's
  // parameters request and, like the other boot codes, gets a negative acknowledge.
  if (request[0] == 0x01 || request[0] >= 0x09 || (request[0] == 0x07 && request.size() > 1))
    return Packet{0x0D, 0x07, 0, 0, 0};  // a flash programmer request
  return Packet{0x03, 0x00, 0x07};  // a boot downloader request
}

TEST_F(DownloadSequenceTest, EveryDownloadPathExchangeAgainstASilentStick) {
  // Each row runs against a stick that answers nothing and counts the requests sent and the
  // virtual time taken; the clock keeps running across rows, so time is measured as a difference.
  stick_.policy = [](const Packet&, bool) -> std::optional<Packet> { return std::nullopt; };
  protocol::PhoneChannel& diag = doc_.Line(0).diag_channel;
  const uint8_t data[4] = {1, 2, 3, 4};
  protocol::FlashInfo flash;
  struct Case {
    const char* name;
    std::function<bool()> run;
    size_t requests;
    // Rows differ widely: one partition table request takes 100010 ms, while three boot go
    // requests take 6030 ms together.
    uint64_t ms;
  } cases[] = {
      {"prepare downloader", [&] { return protocol::PrepareDownloader(diag); }, 1, 2010},
      {"spc unlock", [&] { return protocol::UnlockServiceProgramming(diag); }, 1, 2010},
      {"offline", [&] { return protocol::PutOffline(diag); }, 1, 10010},
      {"subsystem 4", [&] { return protocol::QuerySubsystem4(diag); }, 1, 2010},
      {"switch to the boot downloader", [&] { return protocol::SwitchToBootDownloader(diag); }, 1, 20010},
      {"reset", [&] { return protocol::ResetPhone(diag); }, 1, 10010},
      {"boot no-op", [&] { return protocol::DloadNop(diag); }, 1, 20010},
      {"boot parameters", [&] { return protocol::DloadParameters(diag, flash); }, 1, 20010},
      {"boot write", [&] { return protocol::DloadWrite(diag, 0x00800000, data, 4); }, 3, 15030},
      {"boot go", [&] { return protocol::DloadGo(diag, 0x0080, 0); }, 3, 6030},
      {"boot reset", [&] { return protocol::DloadReset(diag); }, 3, 6030},
      {"hello", [&] { return protocol::StreamHello(diag); }, 3, 15030},
      {"stream no-op", [&] { return protocol::StreamNop(diag); }, 1, 5010},
      {"security mode", [&] { return protocol::StreamSecurityMode(diag); }, 3, 6030},
      {"partition table", [&] { return protocol::StreamPartitionTable(diag, data, 4); }, 1, 100010},
      {"open", [&] { return protocol::StreamOpenMultiImage(diag, 2, nullptr, 0); }, 2, 50020},
      {"stream write", [&] { return protocol::StreamWrite(diag, data, 0, 4); }, 1, 60268},
      {"close", [&] { return protocol::StreamClose(diag); }, 3, 60030},
      {"stream reset", [&] { return protocol::StreamReset(diag); }, 3, 60030},
      {"EnterBootDownloader", [&] { return update::EnterBootDownloader(context_); }, 4, 16340},
      {"StartFlashProgrammer", [&] { return update::StartFlashProgrammer(context_); }, 21, 79710},
      // Two silent passes, then no more (twenty took 98 requests and 28 minutes).
      {"ProgramImages",
       [&] { return images::ProgramImages(context_) == images::ProgrammingResult::Written; }, 8, 267854},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    stick_.requests.clear();
    const uint64_t start = clock_.NowMs();
    EXPECT_FALSE(c.run());
    EXPECT_EQ(stick_.requests.size(), c.requests);
    EXPECT_EQ(clock_.NowMs() - start, c.ms);
  }
}

TEST_F(DownloadSequenceTest, RetrySchedulesOfTheDownloadSteps) {
  // Each row refuses the requests it names; the schedule lists the requests (by code),
  // re-opens and pauses up to the step's end, or for the programming passes the first pass up
  // to where the second begins.
  int open_type = -1;  // the image the programmer has open
  // code_is matches any request with the code, whether it comes from DIAG, the boot downloader or
  // the programmer.
  auto code_is = [](uint8_t code) { return [code](const Packet& r) { return r[0] == code; }; };
  // boot(0x07) matches only the one-byte boot downloader request, so stream writes, which share
  // the code, pass through.
  auto boot = [](uint8_t code) {
    return [code](const Packet& r) { return r[0] == code && (code != 0x07 || r.size() == 1); };
  };
  // open_of matches the multi-image open of one type, read from its second byte.
  auto open_of = [](int type) { return [type](const Packet& r) { return r[0] == 0x1B && r[1] == type; }; };
  auto in_image = [&](uint8_t code, int type) {
    // open_type is captured by reference, so each check reads the value the policy keeps updating.
    // Probe writes, whose address starts ff ff, are never matched.
    return [&open_type, code, type](const Packet& r) {
      const bool probe = r[0] == 0x07 && r.size() >= 5 && r[1] == 0xFF && r[2] == 0xFF;
      return r[0] == code && !probe && open_type == type;
    };
  };
  auto enter = [&] { return update::EnterBootDownloader(context_); };
  auto start = [&] { return update::StartFlashProgrammer(context_); };
  // Only a full Written counts as success for the programming rows.
  auto program = [&] { return images::ProgramImages(context_) == images::ProgrammingResult::Written; };
  struct Case {
    const char* name;
    std::function<bool(const Packet&)> refuse;
    std::function<bool()> run;
    bool ok;
    const char* schedule;
  } cases[] = {
      {"prepare refused", code_is(0x5C), enter, false,
       "5c 300 5c 3000 5c 5000 5c"},
      {"offline refused", code_is(0x29), enter, false,
       "5c 500 41 50 29 300 29 5000 29 open 8000 29"},
      {"boot no-op refused", boot(0x06), enter, false,
       "5c 500 41 50 29 50 4b 50 3a 5000 open 06 2000 06 3000 06 5000 open 06 8000 06 "
       "open 10000 06"},
      {"boot parameters refused", boot(0x07), enter, false,
       "5c 500 41 50 29 50 4b 50 3a 5000 open 06 07 5000 07 3000 07 5000 07 open 8000 "
       "07"},
      {"go refused", boot(0x05), start, true,
       "05 05 05 500 05 05 05 open 2000 05 05 05 open 2000 05 05 05 2000 01 09"},
      {"hello refused", code_is(0x01), start, false,
       "05 2000 01 01 01 2000 01 01 01 open 2000 01 01 01"},
      {"stream no-op refused", code_is(0x09), start, false,
       "05 2000 01 09 1000 open 09 1000 open 09"},
      {"probe refused", [](const Packet& r) { return r[0] == 0x07 && r.size() >= 5 && r[1] == 0xFF; },
       program, false,
       "07 500 07 open 2000 07 5000"},
      {"security mode refused", code_is(0x17), program, false,
       "07 2000 17 17 17 500 17 17 17 open 2000 17 17 17"},
      {"partition table refused", code_is(0x19), program, false,
       "07 2000 17 19 2000 19 2000 19 5000 19 2000 19 2000 19 open 2000 19 2000 19 "
       "2000 19"},
      {"qcsbl header open refused", open_of(2), program, false,
       "07 2000 17 19 2000 1b 1b 2000 1b 1b open 2000 1b 1b 500 1b 1b 2000 1b 1b open "
       "2000 1b 1b open 2000 1b 1b 2000 1b 1b open 2000 1b 1b"},
      {"qcsbl open refused", open_of(3), program, false,
       "07 2000 17 19 2000 1b 07 07 15 1b 1b 500 1b 1b open 2000 1b 1b 500 1b 1b 500 "
       "1b 1b open 2000 1b 1b 1b 1b 500 1b 1b open 2000 1b 1b 2000"},
      {"oemsbl open refused", open_of(4), program, false,
       "07 2000 17 19 2000 1b 07 07 15 1b 07 07 07 15 1b 1b 2000 1b 1b 500 1b 1b 2000 "
       "1b 1b open 2000 1b 1b 2000 1b 1b"},
      {"application open refused", open_of(5), program, false,
       "07 2000 17 19 2000 1b 07 07 15 1b 07 07 07 15 1b 07 07 07 15 1b 1b 2000 1b 1b "
       "92000 1b 1b 2000 1b 1b 2000 1b 1b 92000 1b 1b"},
      {"nand programmer open refused", open_of(10), program, false,
       "07 2000 17 19 2000 1b 07 07 15 1b 07 07 07 15 1b 07 07 07 15 1b 07 50 07 50 07 "
       "50 07 50 2000 07 50 07 50 07 50 07 50 07 50 07 50 15 10000 1b 1b 2000 1b 1b "
       "2000 1b 1b 2000 1b 1b"},
      {"file system open refused", open_of(9), program, false,
       "07 2000 17 19 2000 1b 07 07 15 1b 07 07 07 15 1b 07 07 07 15 1b 07 50 07 50 07 "
       "50 07 50 2000 07 50 07 50 07 50 07 50 07 50 07 50 15 10000 1b 07 07 15 1b 1b "
       "2000 1b 1b 2000 1b 1b 2000 1b 1b 2000 1b 1b 2000 1b 1b 2000 1b 1b 2000 1b 1b "
       "2000 1b 1b"},
      {"qcsbl header block refused", in_image(0x07, 2), program, false,
       "07 2000 17 19 2000 1b 07 500 07 open 2000 07 500 1b 07 500 07 open 2000 07 "
       "open 2000 1b 07 500 07 open 2000 07"},
      {"qcsbl block refused", in_image(0x07, 3), program, false,
       "07 2000 17 19 2000 1b 07 07 15 1b 07 500 07 open 2000 07 500 1b 07 500 07 open "
       "2000 07 1b 07 500 07 open 2000 07 2000"},
      {"oemsbl block refused", in_image(0x07, 4), program, false,
       "07 2000 17 19 2000 1b 07 07 15 1b 07 07 07 15 1b 07 500 07 open 2000 07 500 1b "
       "07 500 07 open 2000 07 open 2000 1b 07 500 07 open 2000 07"},
      {"application block refused", in_image(0x07, 5), program, false,
       "07 2000 17 19 2000 1b 07 07 15 1b 07 07 07 15 1b 07 07 07 15 1b 07 2000 07 "
       "open 2000 07 2000 open 2000 07 2000 1b 07 2000 07 open 2000 07 2000 open 2000 "
       "07"},
      {"nand programmer block refused", in_image(0x07, 10), program, false,
       "07 2000 17 19 2000 1b 07 07 15 1b 07 07 07 15 1b 07 07 07 15 1b 07 50 07 50 07 "
       "50 07 50 2000 07 50 07 50 07 50 07 50 07 50 07 50 15 10000 1b 07 2000 07 open "
       "2000 07 2000 open 2000 07"},
      {"file system block refused", in_image(0x07, 9), program, false,
       "07 2000 17 19 2000 1b 07 07 15 1b 07 07 07 15 1b 07 07 07 15 1b 07 50 07 50 07 "
       "50 07 50 2000 07 50 07 50 07 50 07 50 07 50 07 50 15 10000 1b 07 07 15 1b 07 "
       "2000 open 2000 07 2000 open 2000 07 2000 1b 07 2000 open 2000 07 2000 open "
       "2000 07 2000 1b 07 2000 open 2000 07 2000 open 2000 07"},
      {"qcsbl header close refused", in_image(0x15, 2), program, false,
       "07 2000 17 19 2000 1b 07 07 15 15 15 500 15 15 15 open 2000 15 15 15 500 1b 07 "
       "07 15 15 15 500 15 15 15 open 2000 15 15 15 open 2000 1b 07 07 15 15 15 500 15 "
       "15 15 open 2000 15 15 15"},
      {"qcsbl close refused", in_image(0x15, 3), program, false,
       "07 2000 17 19 2000 1b 07 07 15 1b 07 07 07 15 15 15 500 15 15 15 open 2000 15 "
       "15 15 500 1b 07 07 07 15 15 15 500 15 15 15 open 2000 15 15 15 1b 07 07 07 15 "
       "15 15 500 15 15 15 open 2000 15 15 15 2000"},
      {"oemsbl close refused", in_image(0x15, 4), program, false,
       "07 2000 17 19 2000 1b 07 07 15 1b 07 07 07 15 1b 07 07 07 15 15 15 500 15 15 "
       "15 open 2000 15 15 15 500 1b 07 07 07 15 15 15 500 15 15 15 open 2000 15 15 15 "
       "open 2000 1b 07 07 07 15 15 15 500 15 15 15 open 2000 15 15 15"},
      {"application close refused", in_image(0x15, 5), program, false,
       "07 2000 17 19 2000 1b 07 07 15 1b 07 07 07 15 1b 07 07 07 15 1b 07 50 07 50 07 "
       "50 07 50 2000 07 50 07 50 07 50 07 50 07 50 07 50 15 15 15 500 15 15 15 open "
       "2000 15 15 15 2000 1b 07 50 07 50 07 50 07 50 2000 07 50 07 50 07 50 07 50 07 "
       "50 07 50 15 15 15 500 15 15 15 open 2000 15 15 15"},
      {"nand programmer close refused", in_image(0x15, 10), program, false,
       "07 2000 17 19 2000 1b 07 07 15 1b 07 07 07 15 1b 07 07 07 15 1b 07 50 07 50 07 "
       "50 07 50 2000 07 50 07 50 07 50 07 50 07 50 07 50 15 10000 1b 07 07 15 15 15"},
      {"file system close refused", in_image(0x15, 9), program, false,
       "07 2000 17 19 2000 1b 07 07 15 1b 07 07 07 15 1b 07 07 07 15 1b 07 50 07 50 07 "
       "50 07 50 2000 07 50 07 50 07 50 07 50 07 50 07 50 15 10000 1b 07 07 15 1b 07 "
       "500 07 500 07 500 07 500 07 500 15 15 15 200 15 15 15 200 15 15 15 2000 1b 07 "
       "500 07 500 07 500 07 500 07 500 15 15 15 200 15 15 15 200 15 15 15 2000 1b 07 "
       "500 07 500 07 500 07 500 07 500 15 15 15 200 15 15 15 200 15 15 15"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each row starts with nothing open.
    open_type = -1;
    stick_.policy = [&](const Packet& r, bool flagged) -> std::optional<Packet> {
      // The refusal check comes before the open_type update, so a refused open leaves the
      // previously opened type recorded.
      if (c.refuse(r)) return Refusal(r, flagged);
      if (r[0] == 0x1B) open_type = r[1];
      return test::FakeProgrammer::Default(r, flagged);
    };
    // Marks and sleeps are cleared so that Schedule lists only this row.
    stick_.marks.clear();
    clock_.ClearSleeps();
    EXPECT_EQ(c.run(), c.ok);
    // The second pass begins with its pause, close and no-op; only pass two sends a no-op.
    std::string schedule = Schedule();
    // The first " 09 " marks pass two, and the last " 2000 15" before it is the pause that starts
    // pass two, so the schedule is cut there. The go row ends in "01 09" with no space after, so
    // nothing is found; the no-op row has " 09 " but no " 2000 15" before it, so rfind gives npos.
    // Neither is cut.
    const size_t nop = schedule.find(" 09 ");
    const size_t second_pass = nop == std::string::npos ? nop : schedule.rfind(" 2000 15", nop);
    if (second_pass != std::string::npos) schedule.resize(second_pass);
    EXPECT_EQ(schedule, c.schedule);
  }
}

TEST_F(DownloadSequenceTest, StatusTextsOfTheProgrammingSteps) {
  // Each row breaks one thing for every pass; the statuses logged are exactly the row's text
  // (or none), byte for byte, typos and exclamation marks as they are.
  enum Fault { kMissing, kEmpty, kOpenRefused, kCloseRefused };
  // Each fault applies to every pass, and type 0 stands for the partition table request.
  struct Case {
    Fault fault;
    const char* file;  // the file that is missing or empty
    int type;          // the image type whose open or close is refused; 0 the partition table
    const char* status;
    bool written;  // whether the passes still end with every image written
  } cases[] = {
      {kMissing, "partition.mbn", 0, "open file fail!", false},
      {kMissing, "qcsblhd_cfgdata.mbn", 0, "open file fail!", false},
      {kMissing, "qcsbl.mbn", 0, "open file fail!", false},
      {kMissing, "oemsblhd.mbn", 0, "open file fail!", false},
      {kMissing, "oemsbl.mbn", 0, "open file fail!", false},
      {kMissing, "amsshd.mbn", 0, "打开文件失败！", false},
      {kMissing, "amss.mbn", 0, "打开文件失败!", false},
      {kMissing, "nandprghd.mbn", 0, "打开文件失败！", false},
      {kMissing, "nandprgcombined.mbn", 0, "打开文件失败！", false},
      {kMissing, "efs.mbn", 0, "Open file fail", false},
      {kEmpty, "partition.mbn", 0, "The length of file is not correct", false},
      {kEmpty, "qcsblhd_cfgdata.mbn", 0, "The length of file is not correct", false},
      {kEmpty, "qcsbl.mbn", 0, "The length of file is not correct", false},
      {kEmpty, "oemsblhd.mbn", 0, "The length of file is not correct", false},
      {kEmpty, "oemsbl.mbn", 0, "The length of file is not correct", false},
      {kEmpty, "amsshd.mbn", 0, "文件长度不正确", false},
      {kEmpty, "amss.mbn", 0, "", true},
      {kEmpty, "nandprghd.mbn", 0, "文件长度不正确", false},
      {kEmpty, "nandprgcombined.mbn", 0, "", true},
      {kEmpty, "efs.mbn", 0, "", true},
      {kOpenRefused, nullptr, 0, "", false},
      {kOpenRefused, nullptr, 2, "进入Secondbootloaderheader模式失败!", false},
      {kOpenRefused, nullptr, 3, "enter Secondbootloader mode fail!", false},
      {kOpenRefused, nullptr, 4, "enter DownloadOEMbootloader mode fail!", false},
      {kOpenRefused, nullptr, 5, "进入DownloadOEMbootloader模式失败!", false},
      {kOpenRefused, nullptr, 10, "下载nandprghd失败!", false},
      {kOpenRefused, nullptr, 9, "Enter Download EFS mode fail!", false},
      {kCloseRefused, nullptr, 2, "ClosePacket error", false},
      {kCloseRefused, nullptr, 3, "ClosePacket error", false},
      {kCloseRefused, nullptr, 4, "ClosePacket error", false},
      {kCloseRefused, nullptr, 5, "ClosePackert error", false},
      {kCloseRefused, nullptr, 10, "ClosePacket出错", false},
      {kCloseRefused, nullptr, 9, "ClosePackert error", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.file ? c.file : "type ") + (c.file ? "" : std::to_string(c.type)) +
                 " fault " + std::to_string(c.fault));
    // Images are rewritten for each row, since the row before may have removed or emptied one.
    for (const auto& [name, size] : kImageSizes) WriteImage(name, size);
    if (c.fault == kMissing) std::filesystem::remove(dir_ / c.file);
    // An empty file fails most images with a length text, but empty application, NAND programmer
    // and file system images still program with no status.
    if (c.fault == kEmpty) WriteImage(c.file, 0);
    int open_type = -1;
    stick_.policy = [&](const Packet& r, bool flagged) -> std::optional<Packet> {
      if (r[0] == 0x1B) open_type = r[1];
      // Here open_type is updated before the refusal check, so a close counts against the image
      // opened last, whether or not that open was refused.
      const bool refused =
          (c.fault == kOpenRefused && (c.type == 0 ? r[0] == 0x19 : r[0] == 0x1B && r[1] == c.type)) ||
          (c.fault == kCloseRefused && r[0] == 0x15 && open_type == c.type);
      if (refused) return Refusal(r, flagged);
      return test::FakeProgrammer::Default(r, flagged);
    };
    display_.statuses.clear();
    const auto result = images::ProgramImages(context_);
    // Only the three empty-file rows marked written end with every image written.
    EXPECT_EQ(result, c.written ? images::ProgrammingResult::Written
                                : images::ProgrammingResult::Failed);
    const std::set<std::string> seen(display_.statuses.begin(), display_.statuses.end());
    // An empty status means no status may appear at all; otherwise exactly that one text must
    // appear, however many passes log it.
    EXPECT_EQ(seen, *c.status ? std::set<std::string>{c.status} : std::set<std::string>{});
  }
}

}  // namespace
}  // namespace flotilla
