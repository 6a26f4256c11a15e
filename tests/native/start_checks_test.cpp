// StartLineOperation: the compatibility check, each operation's own checks, and the hand-over
// to the worker with the line marked running and its watchers paused.
#include "update/start_checks.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <vector>

#include "images/image_set.h"
#include "nvdata/nv_table.h"
#include "platform/memory_files.h"
#include "platform/memory_registry.h"
#include "sim/transport/inprocess_stick.h"

namespace flotilla::update {
namespace {

// The window's side of a start: its boxes (through the line's prompts) and the threads it
// asks for, in one list in the order they came. Messages are also kept as RecordingPrompts
// keeps them.
class RecordingStartHost : public platform::RecordingPrompts, public StartThreads {
 public:
  void ShowBox(platform::BoxKind kind, const std::string& text) override {
    platform::RecordingPrompts::ShowBox(kind, text);
    events.push_back((kind == platform::BoxKind::Mismatch ? "mismatch: " : "box: ") + text);
  }
  void RequestClose() override { events.push_back("close request"); }
  void PauseWatchers(int line) override { events.push_back("pause " + std::to_string(line)); }
  void ResumeWatchers(int line) override { events.push_back("resume " + std::to_string(line)); }
  bool StartWorker(int line, line::LineOperation operation) override {
    events.push_back("worker " + std::to_string(line) + " " + std::to_string(static_cast<int>(operation)));
    return true;
  }
  std::vector<std::string> events;
};

class QuietDisplay : public line::LineDisplay {
 public:
  void AppendLineStatus(int, const std::string&) override {}
  void SetLineProgress(int, int) override {}
  // Each change of the line's controls, with the running flag the window reads meanwhile.
  void LineStarted(int) override { Controls(false); }
  void LineFinished(int, line::LineExit exit) override {
    if (exit == line::LineExit::ToUserAndWatch) Controls(true);
  }
  void Controls(bool enable) {
    controls.push_back(std::string(enable ? "on" : "off") + ", running " +
                       (running ? std::to_string(running->load()) : "?"));
  }
  const std::atomic<int32_t>* running = nullptr;
  std::vector<std::string> controls;
};

const char* const kImageFiles[] = {"partition.mbn", "qcsblhd_cfgdata.mbn", "qcsbl.mbn", "oemsblhd.mbn",
                                   "oemsbl.mbn",    "amsshd.mbn",          "amss.mbn",  "efs.mbn",
                                   "nandprghd.mbn", "nandprgcombined.mbn", "armprg.bin"};

// A line with an image set whose stick answered, its model fitting.
struct LineStartBench {
  explicit LineStartBench(uint16_t language_id = 0x0409)
      : stick_(clock_, sim::StickConfig{}),
        doc_(line::DocEnvironment{stick_, clock_, language_id, "C:\\Flotilla\\flotilla.exe"}),
        context_{doc_, registry_, display_, host_, 0} {
    display_.running = &doc_.Line(0).running;
    files_.AddDirectory("C:\\Images");
    files_.AddDirectory("C:\\Flotilla");
    for (const char* name : kImageFiles) files_.SetFile(std::string("C:\\Images\\") + name, {1, 2, 3, 4});
    EXPECT_TRUE(images::FillImageSetPaths(doc_, 0, "C:\\Images"));
    protocol::VersionSet strings;
    strings[8] = "XV300 VELQ482B3 R1";
    doc_.Line(0).texts.SetVersions("FW_1", strings);
    doc_.Line(0).device_state = line::DeviceState::Answered;
  }


  platform::VirtualClock clock_;
  sim::InProcessStick stick_;
  platform::MemoryRegistry registry_;
  platform::MemoryFileSystem files_;
  QuietDisplay display_;
  RecordingStartHost host_;
  line::CFlotillaDoc doc_;
  line::LineContext context_;
};

TEST(LineStart, EachOperationStartsOnlyWhenItsChecksPass) {
  struct Case {
    const char* name;
    line::LineOperation operation;
    std::function<void(line::LineRecord&, platform::MemoryFileSystem&)> arrange;
    std::vector<std::string> events;
  } cases[] = {
      {"update", line::LineOperation::Update, [](line::LineRecord&, platform::MemoryFileSystem&) {},
       {"pause 0", "worker 0 1"}},
      {"update, model tag missing", line::LineOperation::Update,
       [](line::LineRecord& line, platform::MemoryFileSystem&) {
         protocol::VersionSet strings;
         strings[8] = "XV300 velq482b3";  // only in lower case
         line.texts.SetVersionStrings(strings);
       },
       {"mismatch: Selected Update Version does not apply to your device!", "close request"}},
      {"update, stick not answered", line::LineOperation::Update,
       [](line::LineRecord& line, platform::MemoryFileSystem&) { line.device_state = line::DeviceState::NoDevice; },
       // The image set check's refusal, which names no file: no stick answered.
       {"box: Download  fail, please check if   the config file is exist!"}},
      // Every NV mode keeps the stick's items in the NV directory before anything is written.
      {"update, no NV directory", line::LineOperation::Update,
       [](line::LineRecord& line, platform::MemoryFileSystem&) { line.paths.nv_directory.clear(); },
       {"box: Line1 No NV directory!"}},
      {"update, NV directory takes no file", line::LineOperation::Update,
       [](line::LineRecord&, platform::MemoryFileSystem& files) { files.read_only_directories.insert("c:\\flotilla"); },
       {"box: Line1 can't create or open NV file!"}},
      {"nv backup", line::LineOperation::NvBackup, [](line::LineRecord&, platform::MemoryFileSystem&) {},
       {"pause 0", "worker 0 3"}},
      {"nv backup, no NV directory", line::LineOperation::NvBackup,
       [](line::LineRecord& line, platform::MemoryFileSystem&) { line.paths.nv_directory.clear(); },
       {"box: Line1 No NV directory!"}},
      {"nv backup, NV file cannot be written", line::LineOperation::NvBackup,
       [](line::LineRecord&, platform::MemoryFileSystem& files) { files.read_only_directories.insert("c:\\flotilla"); },
       {"box: Line1 can't create or open NV file!"}},
      {"nv restore, stick not answered", line::LineOperation::NvRestore,
       [](line::LineRecord& line, platform::MemoryFileSystem&) { line.device_state = line::DeviceState::NoDevice; },
       {}},
      {"nv restore", line::LineOperation::NvRestore, [](line::LineRecord&, platform::MemoryFileSystem&) {},
       {"pause 0", "worker 0 4"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    LineStartBench fresh;
    fresh.doc_.Line(0).operation = c.operation;
    c.arrange(fresh.doc_.Line(0), fresh.files_);
    const bool started = StartLineOperation(fresh.context_, fresh.files_, fresh.host_);
    EXPECT_EQ(fresh.host_.events, c.events);
    EXPECT_EQ(started, !c.events.empty() && c.events.back().rfind("worker", 0) == 0);
    EXPECT_EQ(fresh.doc_.Line(0).running, started ? 1 : 0);
  }
}

// Mends: with NvMode 3 a missing or broken default NV file was found only after the images
// were written, when the stick's own NV items were gone. The update and the NV restore that
// load it refuse to start, with a box that names the file and what is wrong with it.
TEST(LineStart, TheDefaultNvFileIsCheckedBeforeAnOperationThatLoadsIt) {
  const std::string kDefault = "C:\\NV\\default.nvm";
  const std::vector<uint8_t> whole = nvdata::EncodeNvFile(nvdata::BuildNvTable());
  std::vector<uint8_t> out_of_order = whole;
  out_of_order[nvdata::kNvRecordBytes] = 23;  // item 22, the second record, made 23
  std::vector<uint8_t> no_end = whole;
  no_end[nvdata::kNvListedItems * nvdata::kNvRecordBytes] = 0;  // the terminator 10000 made 9984
  const std::vector<uint8_t> short_file(whole.begin(), whole.end() - 1);
  std::vector<uint8_t> long_file = whole;
  long_file.push_back(0);
  const std::vector<uint8_t> none;  // no file at all

  struct Case {
    const char* name;
    line::LineOperation operation;
    line::NvMode mode;
    const char* path;  // the default NV file path of line 1; nullptr: kDefault
    const std::vector<uint8_t>* file;
    bool german;
    std::vector<std::string> events;
  } cases[] = {
      {"update, mode 3, whole file", line::LineOperation::Update, line::NvMode::LoadDefault, nullptr, &whole,
       false, {"pause 0", "worker 0 1"}},
      {"nv restore, mode 3, whole file", line::LineOperation::NvRestore, line::NvMode::LoadDefault, nullptr,
       &whole, false, {"pause 0", "worker 0 4"}},
      {"update, mode 2, no default file", line::LineOperation::Update, line::NvMode::RestoreRfAndImei, "", &none,
       false, {"pause 0", "worker 0 1"}},
      {"update, mode 3, none chosen", line::LineOperation::Update, line::NvMode::LoadDefault, "", &none, false,
       {"box: Line1 No default NV file!"}},
      {"update, mode 3, none chosen, German", line::LineOperation::Update, line::NvMode::LoadDefault, "", &none,
       true, {"box: Keine Standard-NV-Datei gewählt!"}},
      {"update, mode 3, missing", line::LineOperation::Update, line::NvMode::LoadDefault, nullptr, &none, false,
       {"box: Line1 default NV file C:\\NV\\default.nvm does not exist!"}},
      {"update, mode 3, missing, German", line::LineOperation::Update, line::NvMode::LoadDefault, nullptr, &none,
       true, {"box: Die Standard-NV-Datei C:\\NV\\default.nvm existiert nicht!"}},
      {"update, mode 3, one byte short", line::LineOperation::Update, line::NvMode::LoadDefault, nullptr,
       &short_file, false,
       {"box: Line1 default NV file C:\\NV\\default.nvm is not a whole NV backup file: it has 152999 bytes, a "
        "backup file has 153000!"}},
      {"update, mode 3, one byte long, German", line::LineOperation::Update, line::NvMode::LoadDefault, nullptr,
       &long_file, true,
       {"box: Die Standard-NV-Datei C:\\NV\\default.nvm ist keine vollständige NV-Sicherung: sie hat 153001 "
        "Bytes, eine NV-Sicherung hat 153000!"}},
      {"update, mode 3, out of order", line::LineOperation::Update, line::NvMode::LoadDefault, nullptr,
       &out_of_order, false,
       {"box: Line1 default NV file C:\\NV\\default.nvm is not a whole NV backup file: its NV items are not in "
        "the table's order!"}},
      {"update, mode 3, no end mark, German", line::LineOperation::Update, line::NvMode::LoadDefault, nullptr,
       &no_end, true,
       {"box: Die Standard-NV-Datei C:\\NV\\default.nvm ist keine vollständige NV-Sicherung: ihre Liste der "
        "NV-Einträge endet nicht mit der Endmarke 10000!"}},
      {"nv restore, mode 3, missing", line::LineOperation::NvRestore, line::NvMode::LoadDefault, nullptr, &none,
       false, {"box: Line1 default NV file C:\\NV\\default.nvm does not exist!"}},
      {"nv restore, mode 3, no end mark", line::LineOperation::NvRestore, line::NvMode::LoadDefault, nullptr,
       &no_end, false,
       {"box: Line1 default NV file C:\\NV\\default.nvm is not a whole NV backup file: its list of NV items does "
        "not end with the end mark 10000!"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    LineStartBench b(c.german ? line::kGermanLanguageId : 0x0409);
    b.files_.AddDirectory("C:\\NV");
    if (!c.file->empty()) b.files_.SetFile(kDefault, *c.file);
    // The workers load line 1's default NV file, whichever line runs.
    for (int i = 0; i < line::kLineCount; ++i) b.doc_.Line(i).paths.default_nv_file = c.path ? c.path : kDefault;
    b.doc_.nv_mode = c.mode;
    b.doc_.Line(0).operation = c.operation;
    const bool started = StartLineOperation(b.context_, b.files_, b.host_);
    EXPECT_EQ(b.host_.events, c.events);
    EXPECT_EQ(started, c.events.back().rfind("worker", 0) == 0);
    EXPECT_EQ(b.doc_.Line(0).running, started ? 1 : 0);
    // No message besides the expected box.
    std::vector<std::string> boxes;
    for (const std::string& event : c.events)
      if (event.rfind("box: ", 0) == 0) boxes.push_back(event.substr(5));
    EXPECT_EQ(b.host_.messages, boxes);
    // The check reads the file and leaves it as it was.
    if (!c.file->empty()) {
      ASSERT_NE(b.files_.File(kDefault), nullptr);
      EXPECT_EQ(*b.files_.File(kDefault), *c.file);
    }
  }
}

// Mends: the controls went off one step before the flag was set, and the window, reading the
// flag, turned UPDATE on; a second click then started a second worker on the same stick.
TEST(LineStart, TheFlagIsSetBeforeTheControlsGoOffAndARunningLineIsNotStartedAgain) {
  LineStartBench b;
  ASSERT_TRUE(StartLineOperation(b.context_, b.files_, b.host_));
  EXPECT_EQ(b.display_.controls, std::vector<std::string>{"off, running 1"});
  b.host_.events.clear();
  // A second click while the worker runs: nothing is checked, paused or started.
  EXPECT_FALSE(StartLineOperation(b.context_, b.files_, b.host_));
  EXPECT_TRUE(b.host_.events.empty());
  EXPECT_EQ(b.display_.controls.size(), 1u);
  EXPECT_EQ(b.doc_.Line(0).running, 1);
}

TEST(LineStart, ProvingTheNvFileWritableLeavesTheLastBackupAsItWas) {
  LineStartBench b;
  const std::string backup = b.doc_.Line(0).paths.nv_backup_file;
  b.files_.SetFile(backup, std::vector<uint8_t>(153000, 0x5A));
  b.doc_.Line(0).operation = line::LineOperation::NvBackup;
  ASSERT_TRUE(StartLineOperation(b.context_, b.files_, b.host_));
  ASSERT_NE(b.files_.File(backup), nullptr);
  EXPECT_EQ(*b.files_.File(backup), std::vector<uint8_t>(153000, 0x5A));
  EXPECT_EQ(b.files_.FileNames().size(), std::size(kImageFiles) + 1);  // no scratch file left behind
}

}  // namespace
}  // namespace flotilla::update
