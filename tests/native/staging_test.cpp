// Staging the embedded files over the in-memory file system and a test double of the
// program's resources: the order, the messages, overwriting, the deletions and the mends.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "hostenv/connection_manager.h"
#include "images/staging.h"
#include "platform/memory_files.h"
#include "platform/prompts.h"

namespace flotilla::images {
namespace {

using platform::MemoryFileSystem;

// Every call of the files seam, in order, as "exists PATH", "delete PATH", "create PATH".
class RecordingFileSystem : public platform::FileSystem {
 public:
  // Holds references only. The memory file system and the log must outlive this object, which
  // StagingTest ensures by declaring both before it.
  explicit RecordingFileSystem(MemoryFileSystem& files, std::vector<std::string>& log) : files_(files), log_(log) {}
  bool Exists(const std::string& path) override {
    log_.push_back("exists " + path);
    return files_.Exists(path);
  }
  // Logged as "mkdir PATH". This is the prefix that Log("mkdir") picks out in the tests.
  bool CreateDirectoryLevel(const std::string& path) override {
    log_.push_back("mkdir " + path);
    return files_.CreateDirectoryLevel(path);
  }
  bool DeleteFile(const std::string& path) override {
    log_.push_back("delete " + path);
    return files_.DeleteFile(path);
  }
  // Reads, replacements, listings and the module and current directory names pass to the memory
  // file system without being logged. The logs therefore hold only existence checks, directory
  // levels, deletions and creations.
  std::unique_ptr<platform::FileHandle> OpenForReading(const std::string& path) override {
    return files_.OpenForReading(path);
  }
  std::unique_ptr<platform::FileHandle> CreateForWriting(const std::string& path) override {
    log_.push_back("create " + path);
    return files_.CreateForWriting(path);
  }
  bool ReplaceFile(const std::string& from, const std::string& to) override { return files_.ReplaceFile(from, to); }
  bool ListFiles(const std::string& directory, std::vector<std::string>& names) override {
    return files_.ListFiles(directory, names);
  }
  std::string ModuleFileName() override { return files_.ModuleFileName(); }
  std::string CurrentDirectory() override { return files_.CurrentDirectory(); }

 private:
  MemoryFileSystem& files_;
  std::vector<std::string>& log_;
};

// The program's resources: each id of the table with bytes of its own; every load is logged.
class FakeResources : public platform::ModuleResources {
 public:
  // Each table id gets 100 + id bytes, where byte i is (id + i) mod 256, so every file differs in
  // both length and content. For example, id 163 gets 263 bytes: 163, 164, and so on, wrapping to
  // 0 at i = 93. A file staged under the wrong id or cut short therefore shows up as a mismatch.
  explicit FakeResources(std::vector<std::string>& log) : log_(log) {
    for (const EmbeddedFile& file : kEmbeddedFiles) {
      std::vector<uint8_t> bytes(100 + static_cast<size_t>(file.resource_id));
      for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(file.resource_id + i);
      resources[file.resource_id] = bytes;
    }
  }
  // Every call is logged, even one that fails. A wrong type, or an id that a test erased from
  // resources, returns false and leaves bytes untouched.
  bool Load(const std::string& type, int id, std::vector<uint8_t>& bytes) override {
    log_.push_back("load " + type + " " + std::to_string(id));
    auto it = resources.find(id);
    if (type != kEmbeddedFileType || it == resources.end()) return false;
    bytes = it->second;
    return true;
  }
  // Public so that tests can erase an entry to simulate a missing resource, and can read the
  // expected bytes of a staged file.
  std::map<int, std::vector<uint8_t>> resources;

 private:
  std::vector<std::string>& log_;
};

// Collects every box text both in messages and in the shared log, so prompts can be ordered
// against loads and the hook. Closing and ending the program do nothing here.
class LoggingPrompts : public platform::Prompts {
 public:
  explicit LoggingPrompts(std::vector<std::string>& log) : log_(log) {}
  void ShowBox(platform::BoxKind, const std::string& text) override {
    messages.push_back(text);
    log_.push_back("message " + text);
  }
  // Always answers no.
  bool AskYesNo(const std::string& text) override {
    log_.push_back("question " + text);
    return false;
  }
  void RequestClose() override {}
  void EndProgram() override {}
  std::vector<std::string> messages;

 private:
  std::vector<std::string>& log_;
};

const std::string kDir = kStagingDirectory;

// Joins with one backslash; for example, Staged("efs.mbn") is kDir + "\efs.mbn".
std::string Staged(const char* name) { return kDir + "\\" + name; }

// The staged names in the start-up order, ResetUSB.dll last.
std::vector<std::string> StartupNames() {
  // The start-up order's table names, followed by ResetUSB.dll, which is staged separately after
  // the connection manager hook. The creation, message and failure lists are all compared against
  // this list.
  std::vector<std::string> names;
  for (int id : kStartupStagingOrder) names.push_back(EmbeddedFileName(id));
  names.push_back("ResetUSB.dll");
  return names;
}

class StagingTest : public ::testing::Test {
 protected:
  std::vector<std::string> log;
  MemoryFileSystem memory;
  // The members bind to one another by reference, so their order matters: log and memory come
  // first, then the seams built on them, and context last of all. Reordering them would bind
  // references to members that are not yet constructed.
  RecordingFileSystem files{memory, log};
  FakeResources resources{log};
  LoggingPrompts prompts{log};
  StagingContext context{files, resources, prompts};

  // Only the lines that start with `kind`.
  std::vector<std::string> Log(const std::string& kind) const {
    // rfind(kind, 0) == 0 is a prefix test. substr then drops the kind and the space after it, so
    // "mkdir C:\Program Files" with kind "mkdir" becomes "C:\Program Files".
    std::vector<std::string> lines;
    for (const std::string& line : log)
      if (line.rfind(kind, 0) == 0) lines.push_back(line.substr(kind.size() + 1));
    return lines;
  }
  // The ASSERT only leaves this helper, so a missing file is reported once per file and the
  // calling test goes on with the next one.
  void ExpectStagedWhole(const EmbeddedFile& file) {
    SCOPED_TRACE(file.file_name);
    const auto* bytes = memory.File(Staged(file.file_name));
    ASSERT_NE(bytes, nullptr);
    EXPECT_EQ(*bytes, resources.resources[file.resource_id]);
  }
  // The hook logs "connection manager", so its place among the resource loads can be checked.
  void StageAll() {
    ASSERT_TRUE(StageImageFiles(context, [this] { log.push_back("connection manager"); }));
  }
};

TEST_F(StagingTest, TheTableHasItsIdsAndNames) {
  const std::vector<std::pair<int, std::string>> expected = {
      {163, "amsshd.mbn"}, {164, "amss.mbn"}, {165, "armprg.bin"}, {166, "efs.mbn"},
      {167, "oemsblhd.mbn"}, {168, "oemsbl.mbn"}, {169, "partition.mbn"},
      {171, "qcsblhd_cfgdata.mbn"}, {172, "qcsbl.mbn"}, {173, "ResetUSB.dll"},
      {179, "nandprghd.mbn"}, {180, "nandprgcombined.mbn"}, {181, "NVApp.ini"}, {185, "killsvr.bat"}};
  ASSERT_EQ(kEmbeddedFiles.size(), expected.size());
  for (size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(kEmbeddedFiles[i].resource_id, expected[i].first);
    EXPECT_EQ(kEmbeddedFiles[i].file_name, expected[i].second);
  }
  EXPECT_EQ(std::string(kEmbeddedFileType), "SOURCEMBN");
  EXPECT_EQ(kEmbeddedFileLanguage, 2052);
  EXPECT_EQ(StagingFailureMessage("amss.mbn"), "read amss.mbn fail!");
  // 170 lies between table ids but is not in the table, so no name is found.
  EXPECT_EQ(EmbeddedFileName(170), nullptr);
}

TEST_F(StagingTest, StagesEveryFileInTheStartupOrderWithTheConnectionManagerBeforeTheLibrary) {
  StageAll();
  // The chain is made one level at a time, outermost first; the drive root itself is never made.
  EXPECT_EQ(Log("mkdir"), (std::vector<std::string>{"C:\\Program Files", "C:\\Program Files\\Windows Service",
                                                    kDir}));
  // Keeps only the loads and the hook, in call order. The hook must fall after 185 (killsvr.bat)
  // and before 173 (ResetUSB.dll).
  std::vector<std::string> loads_and_hook;
  for (const std::string& line : log)
    if (line.rfind("load ", 0) == 0 || line == "connection manager") loads_and_hook.push_back(line);
  const std::vector<std::string> expected = {
      "load SOURCEMBN 164", "load SOURCEMBN 169", "load SOURCEMBN 171", "load SOURCEMBN 172",
      "load SOURCEMBN 167", "load SOURCEMBN 168", "load SOURCEMBN 163", "load SOURCEMBN 166",
      "load SOURCEMBN 165", "load SOURCEMBN 179", "load SOURCEMBN 180", "load SOURCEMBN 181",
      "load SOURCEMBN 185", "connection manager", "load SOURCEMBN 173"};
  EXPECT_EQ(loads_and_hook, expected);
  std::vector<std::string> created;
  for (const std::string& name : StartupNames()) created.push_back(Staged(name.c_str()));
  EXPECT_EQ(Log("create"), created);
  for (const EmbeddedFile& file : kEmbeddedFiles) ExpectStagedWhole(file);
  EXPECT_TRUE(prompts.messages.empty());
  EXPECT_TRUE(context.failed.empty());
}

TEST_F(StagingTest, AnExistingChainIsKeptAndExistingFilesAreOverwritten) {
  memory.AddDirectory("C:\\Program Files");
  memory.AddDirectory("C:\\Program Files\\Windows Service");
  memory.AddDirectory(kDir);
  for (const EmbeddedFile& file : kEmbeddedFiles)
    memory.SetFile(Staged(file.file_name), std::vector<uint8_t>(5000, 0xEE));  // longer than ours
  StageAll();
  EXPECT_TRUE(Log("mkdir").empty());
  for (const EmbeddedFile& file : kEmbeddedFiles) ExpectStagedWhole(file);
  EXPECT_TRUE(prompts.messages.empty());
  EXPECT_TRUE(context.failed.empty());
}

TEST_F(StagingTest, AReadOnlyStagingDirectoryGivesEveryMessageInTheTableOrder) {
  memory.AddDirectory("C:\\Program Files");
  memory.AddDirectory("C:\\Program Files\\Windows Service");
  memory.AddDirectory(kDir);
  // Given in lower case; paths match without regard to case, as the PathRules rows show.
  memory.read_only_directories.insert("c:\\program files\\windows service\\xv418newversion");
  StageAll();  // the start-up still completes
  std::vector<std::string> expected;
  for (const std::string& name : StartupNames()) expected.push_back("read " + name + " fail!");
  EXPECT_EQ(prompts.messages, expected);
  // The connection manager's step still comes between killsvr.bat and ResetUSB.dll.
  std::vector<std::string> order;
  for (const std::string& line : log)
    if (line == "connection manager" || line.rfind("message ", 0) == 0) order.push_back(line);
  // The 13 files before the hook give messages at indexes 0 to 12, so the hook sits at 13, and the
  // library's message follows at 14.
  EXPECT_EQ(order[13], "connection manager");
  EXPECT_EQ(order[14], "message read ResetUSB.dll fail!");
  // No file could be created in the read-only directory, so none is left behind.
  EXPECT_TRUE(memory.FileNames().empty());
}

// Mends: a staged file that could not be re-created left the previous run's copy, and the
// update took it. Every failure is kept, so the update can be refused by it.
TEST_F(StagingTest, EveryFileThatCouldNotBeStagedIsKept) {
  memory.AddDirectory("C:\\Program Files");
  memory.AddDirectory("C:\\Program Files\\Windows Service");
  memory.AddDirectory(kDir);
  // The read-only directory prevents this copy from being deleted or replaced, so it outlives the
  // failed staging.
  memory.SetFile(Staged("efs.mbn"), std::vector<uint8_t>(5000, 0xEE));  // an earlier run's copy
  memory.read_only_directories.insert("c:\\program files\\windows service\\xv418newversion");
  StageAll();
  EXPECT_EQ(context.failed, StartupNames());
  // The first failure, in start-up order, among the files an update reads.
  EXPECT_EQ(FirstUnstagedImageFile(context), "amss.mbn");
  EXPECT_NE(memory.File(Staged("efs.mbn")), nullptr);  // still there, and must not be used

  // Staged on a later try: no longer kept. The rest that the update reads still is.
  memory.read_only_directories.clear();
  // Re-staging a file removes it from failed. After these ten, nandprgcombined.mbn is the first
  // image file still unstaged.
  for (const char* name : {"amss.mbn", "partition.mbn", "qcsblhd_cfgdata.mbn", "qcsbl.mbn", "oemsblhd.mbn",
                           "oemsbl.mbn", "amsshd.mbn", "efs.mbn", "armprg.bin", "nandprghd.mbn"})
    for (const EmbeddedFile& file : kEmbeddedFiles)
      if (std::string(file.file_name) == name) StageEmbeddedFile(context, file.resource_id);
  EXPECT_EQ(FirstUnstagedImageFile(context), "nandprgcombined.mbn");
  StageEmbeddedFile(context, kNandProgrammerId);
  // The rest is not read by an update.
  EXPECT_EQ(context.failed, (std::vector<std::string>{"NVApp.ini", "killsvr.bat", "ResetUSB.dll"}));
  EXPECT_EQ(FirstUnstagedImageFile(context), "");
}

TEST_F(StagingTest, ADirectoryLevelThatCannotBeMadeEndsTheSequenceWithItsMessage) {
  // The first level of the chain cannot be made, so the sequence stops before any load or hook and
  // shows its single path message.
  memory.read_only_directories.insert("c:");
  EXPECT_FALSE(StageImageFiles(context, [this] { log.push_back("connection manager"); }));
  EXPECT_EQ(prompts.messages, std::vector<std::string>{"source file path error!"});
  EXPECT_EQ(Log("mkdir"), std::vector<std::string>{"C:\\Program Files"});
  EXPECT_TRUE(Log("load").empty());
  EXPECT_TRUE(Log("connection").empty());
}

// The mend: a staged file cut short by a full disk is reported with its table message and
// deleted, so that the image set check fails instead of half an image being flashed.
TEST_F(StagingTest, AFileCutShortByAFullDiskIsReportedAndDeleted) {
  const size_t amss = resources.resources[kAmssId].size();
  const size_t partition = resources.resources[kPartitionId].size();
  // amss.mbn is 264 bytes (id 164) and partition.mbn is 269 bytes (id 169), giving 543 bytes.
  // qcsblhd_cfgdata.mbn needs 271 bytes but gets only 10, and every later file gets none.
  memory.space_left = amss + partition + 10;  // qcsblhd_cfgdata.mbn gets 10 bytes, then none
  StageAll();
  ExpectStagedWhole({kAmssId, "amss.mbn"});
  ExpectStagedWhole({kPartitionId, "partition.mbn"});
  std::vector<std::string> expected;
  const std::vector<std::string> names = StartupNames();
  // Index 2 onward: every file after the first two fails, gets its message and is deleted.
  for (size_t i = 2; i < names.size(); ++i) {
    expected.push_back("read " + names[i] + " fail!");
    EXPECT_EQ(memory.File(Staged(names[i].c_str())), nullptr) << names[i];
  }
  EXPECT_EQ(prompts.messages, expected);
}

// A file system whose writes fail at once (a write error, not a full disk).
class FailingWrites : public platform::FileHandle {
 public:
  explicit FailingWrites(std::unique_ptr<platform::FileHandle> inner) : inner_(std::move(inner)) {}
  // Writes half the data and then reports failure, so a partial file exists that staging has to
  // delete.
  bool Write(const void* data, size_t count) override {
    inner_->Write(data, count / 2);
    return false;
  }
  size_t Read(void* buffer, size_t count) override { return inner_->Read(buffer, count); }
  bool Seek(uint64_t offset) override { return inner_->Seek(offset); }
  bool Length(uint64_t& length) override { return inner_->Length(length); }
  bool Flush() override { return inner_->Flush(); }

 private:
  std::unique_ptr<platform::FileHandle> inner_;
};

class WriteErrorFileSystem : public RecordingFileSystem {
 public:
  using RecordingFileSystem::RecordingFileSystem;
  std::string failing;
  // Only the handle for the path in failing is wrapped; every other file is written normally.
  std::unique_ptr<platform::FileHandle> CreateForWriting(const std::string& path) override {
    auto file = RecordingFileSystem::CreateForWriting(path);
    if (file && path == failing) return std::make_unique<FailingWrites>(std::move(file));
    return file;
  }
};

TEST_F(StagingTest, AWriteErrorIsReportedAndTheFileDeleted) {
  WriteErrorFileSystem failing_files(memory, log);
  failing_files.failing = Staged("efs.mbn");
  memory.SetFile(Staged("efs.mbn"), {1, 2, 3});  // from an earlier run
  StagingContext failing_context{failing_files, resources, prompts};
  // Called without a hook, which is therefore optional.
  ASSERT_TRUE(StageImageFiles(failing_context));
  EXPECT_EQ(prompts.messages, std::vector<std::string>{"read efs.mbn fail!"});
  EXPECT_EQ(memory.File(Staged("efs.mbn")), nullptr);
  // armprg.bin is staged after efs.mbn, so a write error stops only its own file, not the
  // sequence.
  ExpectStagedWhole({kFlashProgrammerId, "armprg.bin"});
}

TEST_F(StagingTest, AMissingResourceIsReportedAndLeavesNoOlderFileBehind) {
  // Load now fails for this id. The older qcsbl.mbn below has to be removed rather than kept as if
  // it were current.
  resources.resources.erase(kQcsblId);
  memory.AddDirectory("C:\\Program Files");
  memory.AddDirectory("C:\\Program Files\\Windows Service");
  memory.AddDirectory(kDir);
  memory.SetFile(Staged("qcsbl.mbn"), {9, 9, 9});
  StageAll();
  EXPECT_EQ(prompts.messages, std::vector<std::string>{"read qcsbl.mbn fail!"});
  EXPECT_EQ(memory.File(Staged("qcsbl.mbn")), nullptr);
}

TEST_F(StagingTest, TheDeletionRemovesTheNineImagesInItsOrderAndNothingElse) {
  StageAll();
  memory.SetFile(Staged("mcserver.bat"), {'s', 'e', 't'});
  // A missing image is checked with exists but never deleted, as the expected log shows.
  memory.DeleteFile(Staged("oemsbl.mbn"));  // one missing image is only looked for
  log.clear();
  DeleteStagedImages(context);
  const std::vector<std::string> expected = {
      "exists " + Staged("amss.mbn"),          "delete " + Staged("amss.mbn"),
      "exists " + Staged("armprg.bin"),        "delete " + Staged("armprg.bin"),
      "exists " + Staged("partition.mbn"),     "delete " + Staged("partition.mbn"),
      "exists " + Staged("qcsblhd_cfgdata.mbn"), "delete " + Staged("qcsblhd_cfgdata.mbn"),
      "exists " + Staged("qcsbl.mbn"),         "delete " + Staged("qcsbl.mbn"),
      "exists " + Staged("oemsblhd.mbn"),      "delete " + Staged("oemsblhd.mbn"),
      "exists " + Staged("oemsbl.mbn"),
      "exists " + Staged("amsshd.mbn"),        "delete " + Staged("amsshd.mbn"),
      "exists " + Staged("efs.mbn"),           "delete " + Staged("efs.mbn")};
  EXPECT_EQ(log, expected);
  for (const char* kept : {"nandprghd.mbn", "nandprgcombined.mbn", "NVApp.ini", "killsvr.bat", "ResetUSB.dll",
                           "mcserver.bat"})
    EXPECT_NE(memory.File(Staged(kept)), nullptr) << kept;
  // The five non-image files plus mcserver.bat.
  EXPECT_EQ(memory.FileNames().size(), 6u);
  EXPECT_TRUE(memory.HasDirectory(kDir));
}

TEST_F(StagingTest, TheCleanUpDeletesTheImagesReleasesTheLibraryThenDeletesItAndRestarts) {
  StageAll();
  log.clear();
  CleanUpStaging(context, [this] { log.push_back("release library"); },
                 [this] { log.push_back("restart connection manager"); });
  // Only the last four entries are pinned down: the library is released before its file is
  // deleted, and the restart comes last.
  ASSERT_GE(log.size(), 4u);
  EXPECT_EQ(log[log.size() - 4], "release library");
  EXPECT_EQ(log[log.size() - 3], "exists " + Staged("ResetUSB.dll"));
  EXPECT_EQ(log[log.size() - 2], "delete " + Staged("ResetUSB.dll"));
  EXPECT_EQ(log[log.size() - 1], "restart connection manager");
  // All nine images were present, plus ResetUSB.dll, giving 10 deletions.
  EXPECT_EQ(Log("delete").size(), 10u);
  // 14 staged files minus 10 deletions leaves 4.
  EXPECT_EQ(memory.FileNames().size(), 4u);  // nandprghd, nandprgcombined, NVApp.ini, killsvr.bat
  // Without the hooks (nothing loaded, the connection manager not found) it deletes alike.
  CleanUpStaging(context);
}

TEST(PathRules, PathExistsDropsOneTrailingSeparatorAndTakesADriveRoot) {
  MemoryFileSystem files;
  files.AddDirectory("C:\\Program Files");
  files.SetFile("C:\\Program Files\\amss.mbn", {1});
  struct Row {
    const char* path;
    bool exists;
  };
  const Row rows[] = {
      {"C:\\", true},           {"d:\\", true},        {"E:/", true},
      {"C:\\Program Files", true}, {"C:\\Program Files\\", true}, {"c:\\program files\\AMSS.MBN", true},
      {"C:\\Program Files\\amss.mbn\\", true},  // a file too: the rule does not look
      {"C:\\Program Files\\\\", false},  // only one separator is dropped
      {"C:\\Program Files\\efs.mbn", false}, {"", false}, {"\\", false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.path);
    EXPECT_EQ(PathExists(files, row.path), row.exists);
  }
}

TEST(PathRules, EnsureDirectoryMakesOneLevel) {
  MemoryFileSystem files;
  EXPECT_TRUE(EnsureDirectory(files, "C:\\Program Files"));
  EXPECT_TRUE(EnsureDirectory(files, "C:\\Program Files\\"));  // exists
  // Only the last level is made; a missing parent means failure, and nothing is created.
  EXPECT_FALSE(EnsureDirectory(files, "C:\\Program Files\\a\\b"));  // no parents
  EXPECT_FALSE(files.HasDirectory("C:\\Program Files\\a"));
  EXPECT_TRUE(EnsureDirectory(files, "C:\\"));
  EXPECT_EQ(platform::JoinPath("C:\\", "x.txt"), "C:\\x.txt");
  EXPECT_EQ(platform::JoinPath("C:\\a", "x.txt"), "C:\\a\\x.txt");
}

TEST(EmbeddedFiles, TheStopScriptIsTheExact415BytesOfPart71) {
  // FLOTILLA_SOURCE_DIR comes from the build. The file is opened in binary mode so the \r\n line
  // ends are kept byte for byte.
  std::ifstream in(FLOTILLA_SOURCE_DIR "/src/resources/killsvr.bat", std::ios::binary);
  ASSERT_TRUE(in);
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(bytes.size(), 415u);
  // The file on disk and the text held in the program must match exactly.
  EXPECT_EQ(bytes, hostenv::StopScriptText());
  EXPECT_EQ(bytes.substr(0, 31), "if \"%1\"==\"W2K\" goto kill_2k\r\nif");
  EXPECT_EQ(bytes.substr(bytes.size() - 6), "\r\nexit");  // the last line has no line end
}

}  // namespace
}  // namespace flotilla::images
