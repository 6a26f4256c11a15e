// A stick that an update left in its boot downloader or its flash programmer (the program
// killed after the switch): the device watch finds it there, and UPDATE finishes the update,
// with the NV items the first run backed up, against the in-process stick on the virtual clock.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "images/image_set.h"
#include "line/flotilla_doc.h"
#include "line/line_context.h"
#include "line/line_texts.h"
#include "line/line_version.h"
#include "nvdata/nv_table.h"
#include "nvdata/stick_identity.h"
#include "platform/memory_files.h"
#include "platform/memory_registry.h"
#include "platform/virtual_clock.h"
#include "protocol/diag.h"
#include "protocol/framing.h"
#include "sim/model/nv_store.h"
#include "sim/transport/inprocess_stick.h"
#include "flash_images.h"
#include "tap_device.h"
#include "tools/mkimages/image_set.h"
#include "update/device_watch.h"
#include "update/downloader_steps.h"
#include "update/program_update_host.h"
#include "update/start_checks.h"
#include "update/update_worker.h"

namespace flotilla::update {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

constexpr int kAtPort = 3;
constexpr int kDiagPort = 4;
constexpr char kNewVersion[] = "BD_XV418V2.0.1B11";
constexpr char kImei[] = "353612000001000";

constexpr const char* kImageFiles[] = {"partition.mbn", "qcsblhd_cfgdata.mbn", "qcsbl.mbn",
                                       "oemsblhd.mbn", "oemsbl.mbn", "amsshd.mbn", "amss.mbn",
                                       "efs.mbn", "armprg.bin", "nandprghd.mbn",
                                       "nandprgcombined.mbn"};

// The image set, made once for the file.
class ImageSet {
 public:
  static const ImageSet& Get() {
    static ImageSet set;
    return set;
  }
  const fs::path& Directory() const { return directory_; }
  Bytes Read(const char* name) const {
    std::ifstream in(directory_ / name, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }

 private:
  ImageSet() {
    directory_ = fs::path(::testing::TempDir()) / ("flotilla_resume_images_" + std::to_string(::getpid()));
    fs::remove_all(directory_);
    mkimages::ImageSetOptions options;
    options.version = kNewVersion;
    options.amss_size = 24 * 1024;
    options.efs_size = 29 * 1024;
    mkimages::WriteImageSet(directory_, options);
  }
  fs::path directory_;
};

sim::NvValue Calibration(uint16_t id) {
  sim::NvValue value{};
  for (size_t i = 0; i < value.size(); ++i) value[i] = static_cast<uint8_t>(id * 31u + i * 7u + 0x5Au);
  return value;
}

// The program killed: the run stops where it is, with nothing more sent.
struct ProgramKilled {};

class Display : public line::LineDisplay {
 public:
  void AppendLineStatus(int, const std::string& text) override { statuses.push_back(text); }
  void SetLineProgress(int, int) override {}
  void SetLinePhase(int, line::UpdatePhase phase) override {
    if (on_phase) on_phase(phase);
  }
  std::vector<std::string> statuses;
  std::function<void(line::UpdatePhase)> on_phase;
};

class Window : public platform::RecordingPrompts, public StartThreads {
 public:
  void ShowBox(platform::BoxKind kind, const std::string& text) override {
    boxes.push_back((kind == platform::BoxKind::Success ? "success: " : "box: ") + text);
  }
  void RequestClose() override {}
  void PauseWatchers(int) override {}
  void ResumeWatchers(int) override {}
  bool StartWorker(int, line::LineOperation) override {
    end = run();
    return true;
  }
  void EndProgram() override {}
  std::vector<std::string> boxes;
  std::function<UpdateEnd()> run;
  std::optional<UpdateEnd> end;
};

// One stick and the program's files; runs of the program one after another, each with a fresh
// document, host and window, as a program started again.
class Rig {
 public:
  // `imei_kept`: the stick keeps its IMEI through a new file system (it is read-only there).
  explicit Rig(bool imei_kept = false) {
    sim::StickConfig config;
    config.check_programmer = true;
    config.programmer = ImageSet::Get().Read("armprg.bin");
    config.efs_holds_nv = true;
    config.imei = kImei;
    if (imei_kept) config.read_only_nv.insert(nvdata::kImeiNvItem);
    stick_ = std::make_unique<sim::InProcessStick>(clock_, config);
    stick_->SetPortNumbers(kAtPort, kDiagPort);
    stick_->SetRegistry(&registry_);
    sim::NvStore& nv = stick_->Model().Nv();
    for (uint16_t id : nvdata::NvTableIds())
      nv.Write(id, id == nvdata::kImeiNvItem ? sim::NvStore::ImeiValue(kImei) : Calibration(id));
    before_ = NvNow();
    files_.AddDirectory("C:\\Flotilla");
    const std::string directory = ImageSet::Get().Directory().string();
    for (const char* name : kImageFiles) files_.SetFile(directory + "\\" + name, ImageSet::Get().Read(name));
    StartProgram();
  }

  // A new program: its own document, host and window on the same stick and files.
  void StartProgram() {
    context_.reset();
    doc_.reset();
    window_ = std::make_unique<Window>();
    display_ = std::make_unique<Display>();
    requests_.clear();
    taps_ = std::make_unique<taps::TapFactory>(*stick_, kDiagPort, [this](const Bytes& frame) { OnWrite(frame); });
    doc_ = std::make_unique<line::CFlotillaDoc>(
        line::DocEnvironment{*taps_, clock_, 0x0409, "C:\\Flotilla\\flotilla.exe", &files_});
    context_ = std::make_unique<line::LineContext>(
        line::LineContext{*doc_, stick_->HostRegistry(), *display_, *window_, 0});
    completion_ = std::make_unique<LineCompletion>(LineCompletion{files_, "C:\\Flotilla", nullptr});
    host_ = std::make_unique<ProgramUpdateHost>(ProgramParts{files_});
    images::FillImageSetPaths(*doc_, 0, ImageSet::Get().Directory().string());
    doc_->nv_mode = line::NvMode::RestoreRfAndImei;
    display_->on_phase = [this](line::UpdatePhase phase) {
      if (phase_) counts_[*phase_] = in_phase_;
      phase_ = phase;
      in_phase_ = 0;
    };
    window_->run = [this] { return UpdateThreadProc(*context_, *completion_, *host_); };
  }

  // Watch passes until the stick shows (answered or in a download mode), at most `passes`.
  line::DeviceState Watch(int passes = 6) {
    DeviceWatch watch(*context_);
    watch.Begin();
    for (int i = 0; i < passes; ++i) {
      watch.Pass([] { return false; });
      const line::DeviceState state = doc_->Line(0).device_state;
      if (state == line::DeviceState::Answered || line::InDownloadMode(state)) return state;
    }
    return doc_->Line(0).device_state;
  }

  // UPDATE as the window starts it; the program is killed at request `kill_at` (counted from 1
  // in `kill_phase`), when given.
  std::optional<UpdateEnd> Update(std::optional<line::UpdatePhase> kill_phase = std::nullopt, unsigned kill_at = 0) {
    kill_phase_ = kill_phase;
    kill_at_ = kill_at;
    killed_ = false;
    cut_instead_ = false;
    doc_->Line(0).operation = line::LineOperation::Update;
    try {
      if (!StartLineOperation(*context_, files_, *window_)) return std::nullopt;
    } catch (const ProgramKilled&) {
      killed_ = true;
      kill_phase_.reset();
      return std::nullopt;
    }
    kill_phase_.reset();
    return window_->end;
  }

  // UPDATE as the window starts it, the stick's power cut at request `cut_at` of `cut_phase`;
  // the program runs on to its own end against the dead stick.
  std::optional<UpdateEnd> UpdateCutAt(line::UpdatePhase cut_phase, unsigned cut_at) {
    kill_phase_ = cut_phase;
    kill_at_ = cut_at;
    killed_ = false;
    cut_instead_ = true;
    doc_->Line(0).operation = line::LineOperation::Update;
    const bool started = StartLineOperation(*context_, files_, *window_);
    kill_phase_.reset();
    cut_instead_ = false;
    return started ? window_->end : std::nullopt;
  }
  bool Cut() const { return killed_; }
  uint64_t NowMs() { return clock_.NowMs(); }

  // The run that first brings the stick to where an abandoned update leaves it.
  void KillFirstRunAt(line::UpdatePhase phase, unsigned request) {
    ASSERT_EQ(Watch(), line::DeviceState::Answered);
    Update(phase, request);
    ASSERT_TRUE(killed_) << "the first run ended before request " << request << " of its phase ("
                         << counts_[phase] << " there): " << LastStatus();
    StartProgram();
  }

  bool FlashHoldsTheImages() { return test::FlashHoldsTheImages(stick_->Flash(), ImageSet::Get()); }

  std::map<uint16_t, std::pair<uint16_t, sim::NvValue>> NvNow() {
    std::map<uint16_t, std::pair<uint16_t, sim::NvValue>> now;
    for (uint16_t id : nvdata::NvTableIds()) {
      sim::NvValue value{};
      const uint16_t status = stick_->Model().Nv().Read(id, value);
      now[id] = {status, value};
    }
    return now;
  }
  // The items that differ from what the stick held before the first run.
  std::vector<uint16_t> NvChanged() {
    std::vector<uint16_t> changed;
    const auto now = NvNow();
    for (const auto& [id, held] : before_)
      if (now.at(id) != held) changed.push_back(id);
    return changed;
  }

  bool SuccessShown() const {
    for (const std::string& box : window_->boxes)
      if (box.rfind("success: ", 0) == 0) return true;
    return false;
  }
  std::string LastStatus() const { return display_->statuses.empty() ? "" : display_->statuses.back(); }

  sim::InProcessStick& Stick() { return *stick_; }
  platform::MemoryFileSystem& Files() { return files_; }
  line::CFlotillaDoc& Doc() { return *doc_; }
  Window& Win() { return *window_; }
  const std::vector<Bytes>& Requests() const { return requests_; }
  bool Killed() const { return killed_; }
  unsigned InPhase() const { return in_phase_; }

 private:
  void OnWrite(const Bytes& frame) {
    requests_.push_back(frame);
    ++in_phase_;
    if (kill_phase_ && phase_ == *kill_phase_ && in_phase_ == kill_at_) {
      if (!cut_instead_) throw ProgramKilled();
      // The cable is pulled as this request goes out: the stick never takes it.
      std::string error;
      EXPECT_TRUE(stick_->SetFaultPlan(R"({"rules": [{"nth": 1, "action": "power_off"}]})", error)) << error;
      kill_phase_.reset();
      killed_ = true;
    }
  }

  platform::VirtualClock clock_;
  platform::MemoryRegistry registry_;
  platform::MemoryFileSystem files_;
  std::unique_ptr<sim::InProcessStick> stick_;
  std::unique_ptr<taps::TapFactory> taps_;
  std::unique_ptr<Display> display_;
  std::unique_ptr<Window> window_;
  std::unique_ptr<line::CFlotillaDoc> doc_;
  std::unique_ptr<line::LineContext> context_;
  std::unique_ptr<LineCompletion> completion_;
  std::unique_ptr<ProgramUpdateHost> host_;
  std::map<uint16_t, std::pair<uint16_t, sim::NvValue>> before_;
  std::vector<Bytes> requests_;
  std::optional<line::UpdatePhase> phase_;
  std::optional<line::UpdatePhase> kill_phase_;
  unsigned kill_at_ = 0;
  unsigned in_phase_ = 0;
  bool killed_ = false;
  bool cut_instead_ = false;

 public:
  std::map<line::UpdatePhase, unsigned> counts_;
};

const char* kDownloadModeStatus =
    "The stick is in its download mode: an earlier update did not finish. Click UPDATE to finish it.";

// A finished update: the success box, the images in the flash, every item as before.
void ExpectFinished(Rig& rig, std::optional<UpdateEnd> end) {
  EXPECT_EQ(end, UpdateEnd::Succeeded) << rig.LastStatus();
  EXPECT_TRUE(rig.SuccessShown());
  EXPECT_TRUE(rig.FlashHoldsTheImages());
  EXPECT_EQ(rig.NvChanged(), std::vector<uint16_t>{});
}

TEST(ResumeWatch, FindsTheStickInItsBootDownloaderOrFlashProgrammer) {
  struct Case {
    const char* name;
    bool programmer;  // the programmer uploaded and started before the program was killed
    line::DeviceState expected;
  } cases[] = {
      {"boot downloader", false, line::DeviceState::InDownloader},
      {"flash programmer", true, line::DeviceState::InProgrammer},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Rig rig;
    Display display;
    line::LineContext context{rig.Doc(), rig.Stick().HostRegistry(), display, rig.Win(), 0};
    ASSERT_EQ(rig.Watch(), line::DeviceState::Answered);
    ASSERT_TRUE(EnterBootDownloader(context));
    if (c.programmer) {
      ASSERT_TRUE(UploadFlashProgrammer(context));
      ASSERT_TRUE(StartFlashProgrammer(context));
    }
    rig.StartProgram();  // the program killed and started again
    EXPECT_EQ(rig.Watch(), c.expected);
    const line::LineRecord& line = rig.Doc().Line(0);
    EXPECT_EQ(line.diag_port, kDiagPort);
    EXPECT_EQ(line.texts.VersionText(), "NULL");
    EXPECT_TRUE(line.texts.VersionString(3).empty());
    EXPECT_EQ(rig.LastStatus(), kDownloadModeStatus);
    // The next pass finds it the same.
    EXPECT_EQ(rig.Watch(1), c.expected);
  }
}

// The requests a stick that runs its firmware sees from the watch are those of the watch's DIAG
// steps alone: no boot downloader or programmer request reaches it.
TEST(ResumeWatch, AFirmwareStickSeesOnlyTheDiagStepsItAlwaysSaw) {
  Rig watched;
  ASSERT_EQ(watched.Watch(1), line::DeviceState::Answered);
  const std::vector<Bytes> seen = watched.Requests();

  // The same steps by hand on a stick of its own: the unlock, then the version query.
  Rig by_hand;
  line::CFlotillaDoc& doc = by_hand.Doc();
  doc.Line(0).diag_port = kDiagPort;
  ASSERT_TRUE(doc.OpenDiagPort(0, kDiagPort, line::kLineBaud));
  protocol::UnlockServiceProgramming(doc.Line(0).diag_channel);
  ASSERT_TRUE(line::QueryDeviceVersion(doc, 0));
  EXPECT_EQ(seen, by_hand.Requests());
  for (const Bytes& frame : seen) EXPECT_NE(frame.front(), protocol::kFlag) << "a download-mode frame";
}

// One row of a sweep's summary: how many first runs were cut in a phase, how many of the runs
// after them finished, and the slowest of those in virtual time.
struct SweepRow {
  unsigned cuts = 0;
  unsigned finished = 0;
  uint64_t slowest_ms = 0;
};

const char* PhaseName(line::UpdatePhase phase) {
  switch (phase) {
    case line::UpdatePhase::BootDownloader: return "the switch into the boot downloader";
    case line::UpdatePhase::FlashProgrammer: return "the programmer's upload and start";
    case line::UpdatePhase::Programming: return "the partition table and the images";
    case line::UpdatePhase::Restart: return "the restart into the new firmware";
    case line::UpdatePhase::NvRestore: return "the NV restore";
    default: return "other";
  }
}

// The requests of a phase that a sweep cuts at: every one, or for a phase of thousands (the
// NV restore writes and reads back every item) its first and last ten and every 13th between.
// Under the sanitizers, which run every update many times slower, each phase is sampled: its
// first and last request and every 27th between (the whole sweep runs in the plain build).
#if defined(__SANITIZE_ADDRESS__)
constexpr unsigned kSanitizerStride = 27;
#else
constexpr unsigned kSanitizerStride = 1;
#endif

std::vector<unsigned> SweepPoints(line::UpdatePhase phase, unsigned count) {
  std::vector<unsigned> at;
  for (unsigned n = 1; n <= count; ++n) {
    if (phase == line::UpdatePhase::NvRestore && n > 10 && n + 10 <= count && n % 13 != 0) continue;
    if (kSanitizerStride > 1 && n != 1 && n != count && n % kSanitizerStride != 0) continue;
    at.push_back(n);
  }
  return at;
}

// The second run after a cut: it must finish, and its row counts it.
void RecordSecondRun(Rig& rig, SweepRow& row, uint64_t started_ms) {
  const std::optional<UpdateEnd> end = rig.Update();
  ExpectFinished(rig, end);
  ++row.cuts;
  if (end == UpdateEnd::Succeeded && rig.FlashHoldsTheImages() && rig.NvChanged().empty()) ++row.finished;
  row.slowest_ms = std::max(row.slowest_ms, rig.NowMs() - started_ms);
}

// Printed for docs/reliability.md.
void PrintSweep(const char* what, const std::map<line::UpdatePhase, SweepRow>& rows) {
  std::printf("\n%s\n| phase | cuts | all finished | slowest second run |\n|---|---|---|---|\n", what);
  for (const auto& [phase, row] : rows)
    std::printf("| %s | %u | %s | %.0f s |\n", PhaseName(phase), row.cuts,
                row.finished == row.cuts ? "yes" : "NO", static_cast<double>(row.slowest_ms) / 1000.0);
}

// The sweep: the first run killed at each request from the switch into the boot downloader to the
// end of the NV restore (a dense sample of the restore's); the second run finishes the update.
TEST(ResumeUpdate, FinishesAfterTheFirstRunWasKilledAnywhereInTheDownload) {
  struct Point {
    line::UpdatePhase phase;
    unsigned request;
  };
  // An update that is not killed tells how many requests each phase makes.
  std::map<line::UpdatePhase, unsigned> counts;
  {
    Rig whole;
    ASSERT_EQ(whole.Watch(), line::DeviceState::Answered);
    ExpectFinished(whole, whole.Update());
    counts = whole.counts_;
  }
  ASSERT_GT(counts[line::UpdatePhase::FlashProgrammer], 3u);
  ASSERT_GT(counts[line::UpdatePhase::Programming], 20u);
  std::vector<Point> points;
  // The switch itself: the last requests of the entry into the boot downloader.
  const unsigned entry = counts[line::UpdatePhase::BootDownloader];
  for (unsigned n = entry - 2; n <= entry; ++n) points.push_back({line::UpdatePhase::BootDownloader, n});
  // Every request of the upload and the start: the upload's blocks, the go, the hello, the no-op.
  for (unsigned n = 1; n <= counts[line::UpdatePhase::FlashProgrammer]; ++n)
    points.push_back({line::UpdatePhase::FlashProgrammer, n});
  // Every request of the images, the restart and the NV restore.
  for (line::UpdatePhase phase : {line::UpdatePhase::Programming, line::UpdatePhase::Restart,
                                  line::UpdatePhase::NvRestore})
    for (unsigned n : SweepPoints(phase, counts[phase])) points.push_back({phase, n});
  int download_modes = 0;
  std::map<line::UpdatePhase, SweepRow> rows;
  for (const Point& p : points) {
    SCOPED_TRACE(std::string(PhaseName(p.phase)) + ", request " + std::to_string(p.request));
    Rig rig;
    ASSERT_EQ(rig.Watch(), line::DeviceState::Answered);
    rig.Update(p.phase, p.request);
    ASSERT_TRUE(rig.Killed());
    rig.StartProgram();
    rig.Win().answer = true;  // the stick of the pending backup, when it is asked
    const uint64_t second_run = rig.NowMs();
    const line::DeviceState state = rig.Watch();
    if (line::InDownloadMode(state)) ++download_modes;
    RecordSecondRun(rig, rows[p.phase], second_run);
  }
  // Every point from the switch on to the restart leaves the stick in a download mode.
  int before_restart = 0;
  for (const Point& p : points)
    if (p.phase != line::UpdatePhase::Restart && p.phase != line::UpdatePhase::NvRestore) ++before_restart;
  EXPECT_GE(download_modes, before_restart - 3);
  PrintSweep("The program killed at request n of a phase, then started again:", rows);
}

// The same sweep with the stick's power cut instead: the first run goes on against a dead stick
// and must not end in the success box; the stick powered on again (in its firmware or its boot
// downloader, as its flash dictates) is finished by the next run.
TEST(ResumeUpdate, FinishesAfterTheStickWasCutAnywhereInTheDownload) {
  std::map<line::UpdatePhase, unsigned> counts;
  {
    Rig whole;
    ASSERT_EQ(whole.Watch(), line::DeviceState::Answered);
    ExpectFinished(whole, whole.Update());
    counts = whole.counts_;
  }
  struct Point {
    line::UpdatePhase phase;
    unsigned request;
  };
  std::vector<Point> points;
  const unsigned entry = counts[line::UpdatePhase::BootDownloader];
  for (unsigned n = entry - 2; n <= entry; ++n) points.push_back({line::UpdatePhase::BootDownloader, n});
  for (line::UpdatePhase phase : {line::UpdatePhase::FlashProgrammer, line::UpdatePhase::Programming,
                                  line::UpdatePhase::Restart, line::UpdatePhase::NvRestore})
    for (unsigned n : SweepPoints(phase, counts[phase])) points.push_back({phase, n});
  std::map<line::UpdatePhase, SweepRow> rows;
  for (const Point& p : points) {
    SCOPED_TRACE(std::string(PhaseName(p.phase)) + ", request " + std::to_string(p.request));
    Rig rig;
    ASSERT_EQ(rig.Watch(), line::DeviceState::Answered);
    const std::optional<UpdateEnd> first = rig.UpdateCutAt(p.phase, p.request);
    ASSERT_TRUE(rig.Cut());
    EXPECT_NE(first, UpdateEnd::Succeeded);
    EXPECT_FALSE(rig.SuccessShown());
    ASSERT_TRUE(rig.Stick().PoweredOff());
    ASSERT_TRUE(rig.Stick().PowerOn());
    rig.StartProgram();
    rig.Win().answer = true;  // the stick of the pending backup, when it is asked
    const uint64_t second_run = rig.NowMs();
    const line::DeviceState state = rig.Watch();
    EXPECT_TRUE(state == line::DeviceState::Answered || line::InDownloadMode(state));
    RecordSecondRun(rig, rows[p.phase], second_run);
  }
  PrintSweep("The stick's power cut at request n of a phase, powered on and updated again:", rows);
}

TEST(ResumeUpdate, TheIdentityDecidesWhichItemsComeBack) {
  struct Case {
    const char* name;
    bool imei_kept;        // the stick gives its IMEI after its new file system
    bool backup_there;     // the first run's backup is still in the NV directory
    bool answer;           // the user's answer to the pending backup's question
    bool success;
    size_t questions;
  } cases[] = {
      {"its IMEI: its own latest backup", true, true, false, true, 0},
      {"no IMEI, the pending backup named: Yes", false, true, true, true, 1},
      {"no IMEI, the pending backup not named: No", false, true, false, false, 1},
      {"its IMEI, no backup of it", true, false, false, false, 0},
      {"no IMEI, no pending backup", false, false, true, false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Rig rig(c.imei_kept);
    // Killed in the middle of the images, after the file system (and the items with it) went.
    rig.KillFirstRunAt(line::UpdatePhase::Programming, 60);
    if (!c.backup_there)
      for (const std::string& name : rig.Files().FileNames())
        if (name.find(".nvm") != std::string::npos || name.find("pending") != std::string::npos)
          rig.Files().DeleteFile(name);
    rig.Win().answer = c.answer;
    ASSERT_TRUE(line::InDownloadMode(rig.Watch()));
    const std::optional<UpdateEnd> end = rig.Update();
    EXPECT_EQ(rig.Win().questions.size(), c.questions);
    EXPECT_TRUE(rig.FlashHoldsTheImages());
    if (c.success) {
      ExpectFinished(rig, end);
      continue;
    }
    EXPECT_EQ(end, UpdateEnd::Finished);
    EXPECT_FALSE(rig.SuccessShown());
    const std::string text = line::TextOf(line::LineText::NvNotRestored, false);
    EXPECT_EQ(rig.LastStatus(), text);
    ASSERT_FALSE(rig.Win().boxes.empty());
    EXPECT_EQ(rig.Win().boxes.back(), "box: " + text);
  }
}

}  // namespace
}  // namespace flotilla::update
