// The update window with a worker thread: display operations posted to the window thread,
// the refresh showing the line's latest state, UPDATE following the version rule and the
// running line, boxes asked by a worker, and the close question. Needs a display (Xvfb).
// First: the file system seam's DeleteFile and ReplaceFile then carry the same names in the
// interface and in the Win32 backend, whatever the headers below pull in.
#include <windows.h>

#include "app/main_window.h"

#include <gtest/gtest.h>

#include <commctrl.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "app/form_ids.h"
#include "app/form_texts.h"
#include "line/line_texts.h"
#include "platform/win32/wide_text.h"
#include "platform/clock.h"
#include "platform/memory_registry.h"
#include "platform/win32/files.h"
#include "platform/win32/com_port.h"
#include "protocol/version_record_layout.h"
#include "update/start_checks.h"

namespace flotilla::app {
namespace {

// Presses a button in the next message box `owner` shows, from a thread of its own (the
// window thread sits in the box's own loop meanwhile).
class BoxAnswerer {
 public:
  BoxAnswerer(HWND owner, int button) : owner_(owner) {
    thread_ = std::thread([this, button] { Answer(button); });
  }
  ~BoxAnswerer() {
    if (thread_.joinable()) thread_.join();
  }
  // The box's text, once it was answered.
  std::string Text() {
    if (thread_.joinable()) thread_.join();
    return text_;
  }

 private:
  void Answer(int button) {
    for (int tries = 0; tries < 500; ++tries) {
      HWND box = FindBox();
      if (box) {
        wchar_t text[512] = {};
        GetDlgItemTextW(box, 0xFFFF, text, 512);
        text_ = platform::Utf8FromWide(text);
        PostMessageW(box, WM_COMMAND, MAKEWPARAM(button, BN_CLICKED), 0);
        return;
      }
      Sleep(20);
    }
  }
  struct Search {
    HWND owner;
    HWND box;
  };
  // A named callback: on i686 a lambda does not convert to the system's calling convention.
  static BOOL CALLBACK MatchBox(HWND window, LPARAM data) {
    auto* search = reinterpret_cast<Search*>(data);
    wchar_t kind[16] = {};
    GetClassNameW(window, kind, 16);
    if (GetWindow(window, GW_OWNER) != search->owner || !IsWindowVisible(window) ||
        std::wstring(kind) != L"#32770")
      return TRUE;
    search->box = window;
    return FALSE;
  }
  HWND FindBox() {
    Search search{owner_, nullptr};
    EnumWindows(MatchBox, reinterpret_cast<LPARAM>(&search));
    return search.box;
  }

  HWND owner_;
  std::string text_;
  std::thread thread_;
};

class MainWindowTest : public ::testing::Test {
 protected:
  MainWindowTest()
      : doc_(line::DocEnvironment{serial_devices_, platform::SystemClock(), 0x0409,
                                  "C:\\Flotilla\\flotilla.exe"}),
        window_(GetModuleHandleW(nullptr), doc_) {}

  void SetUp() override {
    INITCOMMONCONTROLSEX controls{sizeof(controls), ICC_STANDARD_CLASSES | ICC_PROGRESS_CLASS};
    InitCommonControlsEx(&controls);
    ASSERT_TRUE(window_.Create());
    Drain();
  }

  // Handles what is queued for this thread (the end of an earlier test's window included).
  static void Drain() {
    MSG message;
    while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
      TranslateMessage(&message);
      DispatchMessageW(&message);
    }
  }

  // Runs `work` on a thread of its own while this thread handles the window's messages, until
  // the work is done and everything it posted has been handled.
  void FromWorker(const std::function<void()>& work) {
    std::atomic<bool> done{false};
    std::thread worker([&] {
      work();
      done = true;
    });
    for (int rounds = 0; rounds < 1000; ++rounds) {
      const bool finished = done;
      Drain();
      if (finished) break;
      MsgWaitForMultipleObjects(0, nullptr, FALSE, 20, QS_ALLINPUT);
    }
    worker.join();
    ASSERT_TRUE(done) << "the worker did not finish";
  }

  std::string Text(int id) {
    wchar_t text[512] = {};
    GetDlgItemTextW(window_.Handle(), id, text, 512);
    return platform::Utf8FromWide(text);
  }
  bool UpdateEnabled() { return IsWindowEnabled(GetDlgItem(window_.Handle(), IDC_UPDATE)); }
  void SetVersions(const std::string& text, const std::string& string3) {
    protocol::VersionSet strings;
    strings[2] = string3;
    strings[4] = string3.empty() ? "" : "MAC_1";
    doc_.Line(0).texts.SetVersions(text, strings);
  }

  platform::Win32SerialFactory serial_devices_;
  line::CFlotillaDoc doc_;
  MainWindow window_;
};

TEST_F(MainWindowTest, StartsSearchingWithUpdateOffInAFixedFrame) {
  const LONG_PTR style = GetWindowLongPtrW(window_.Handle(), GWL_STYLE);
  EXPECT_EQ(style & (WS_THICKFRAME | WS_MAXIMIZEBOX), 0);
  EXPECT_EQ(GetMenu(window_.Handle()), nullptr);
  wchar_t caption[64] = {};
  GetWindowTextW(window_.Handle(), caption, 64);
  EXPECT_EQ(platform::Utf8FromWide(caption), "XV300 Skylarke Updater");
  EXPECT_EQ(Text(IDC_PORT), "NULL");
  EXPECT_EQ(Text(IDC_CURRENT_FIRMWARE), "NULL");
  EXPECT_EQ(Text(IDC_STATUS), "Searching communication ports...");
  EXPECT_EQ(Text(IDC_WARNING1), "Do not switch off your computer or start any other applications "
                                "until the update is complete.");
  EXPECT_FALSE(UpdateEnabled());
}

TEST_F(MainWindowTest, AWorkersStatusAndProgressReachTheWindowInOrder) {
  FromWorker([&] {
    window_.AppendLineStatus(0, "Gerät wird vorbereitet…");
    window_.SetLineProgress(0, 0);
    window_.SetLineProgress(0, 37);
    window_.AppendLineStatus(0, "Download");
    window_.SetLineProgress(1, 80);  // a line without controls in this form
  });
  EXPECT_EQ(Text(IDC_STATUS), "Download");
  EXPECT_EQ(Text(IDC_PERCENT), "37%");
  EXPECT_EQ(SendDlgItemMessageW(window_.Handle(), IDC_PROGRESS, PBM_GETPOS, 0, 0), 37);
  FromWorker([&] { window_.SetLineProgress(0, 137); });
  EXPECT_EQ(Text(IDC_PERCENT), "100%");
  FromWorker([&] { window_.AppendLineStatus(0, "Gerät wird vorbereitet…"); });
  EXPECT_EQ(Text(IDC_STATUS), "Gerät wird vorbereitet…");
}

TEST_F(MainWindowTest, UpdateFollowsTheVersionsAndTheRunningLine) {
  struct Step {
    const char* name;
    std::function<void()> change;
    bool enabled;
  };
  line::LineRecord& record = doc_.Line(0);
  const Step steps[] = {
      {"stick answered", [&] { SetVersions("FW_1", "WIN_1"); window_.ShowLineVersions(0); }, true},
      {"line running", [&] { record.running = 1; window_.LineStarted(0); }, false},
      {"versions shown while running", [&] { window_.ShowLineVersions(0); }, false},
      {"line done", [&] { record.running = 0; window_.LineFinished(0, line::LineExit::ToUserAndWatch); }, true},
      {"version string 3 empty", [&] { SetVersions("FW_1", ""); window_.ShowLineVersions(0); }, false},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.name);
    FromWorker(step.change);
    EXPECT_EQ(UpdateEnabled(), step.enabled);
  }
}

// Mends: the line's outcome icon is hidden in this form, and the resumed watch wrote "Ready to
// start update." over a failure's final status within moments, so a user who looked back at
// the window after a failed NV restore saw no failure at all.
TEST_F(MainWindowTest, AFailuresStatusOutlastsTheWatchUntilTheNextStart) {
  struct Step {
    const char* name;
    std::function<void()> change;
    const char* status;
    bool enabled;
  };
  const Step steps[] = {
      {"the stick answered", [&] { SetVersions("FW_1", "WIN_1"); window_.ShowLineVersions(0); },
       "Ready to start update.", true},
      {"the operation failed", [&] {
         window_.AppendLineStatus(0, "Restore NV fail!");
         window_.SetLineIcon(0, line::LineIcon::Fail);
       }, "Restore NV fail!", true},
      {"the watch shows the stick again", [&] { window_.ShowLineVersions(0); }, "Restore NV fail!", true},
      {"the stick pulled out", [&] { SetVersions("", ""); window_.ShowLineVersions(0); },
       "Restore NV fail!", false},
      {"the stick back", [&] { SetVersions("FW_2", "WIN_2"); window_.ShowLineVersions(0); },
       "Restore NV fail!", true},
      {"a new start", [&] {
         window_.SetLineIcon(0, line::LineIcon::Ready);
         window_.ShowLineVersions(0);
       }, "Ready to start update.", true},
      {"an operation that passed", [&] {
         window_.AppendLineStatus(0, "Backup NV OK");
         window_.SetLineIcon(0, line::LineIcon::Pass);
         window_.ShowLineVersions(0);
       }, "Ready to start update.", true},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.name);
    FromWorker(step.change);
    EXPECT_EQ(Text(IDC_STATUS), step.status);
    EXPECT_EQ(UpdateEnabled(), step.enabled);
  }
  EXPECT_EQ(Text(IDC_CURRENT_FIRMWARE), "FW_2 (Firmware)");
}

// What a start asks besides the window: the pause of the watchers and the worker, counted.
class CountingStartHost : public update::StartThreads {
 public:
  void PauseWatchers(int) override {}
  void ResumeWatchers(int) override {}
  bool StartWorker(int, line::LineOperation) override {
    ++workers;
    return true;
  }
  int workers = 0;
};

// Mends: UPDATE went off one step before the line was marked running, and the window, which
// reads the flag, turned it on again; a second click then started a second worker.
TEST_F(MainWindowTest, AClickStartsOneWorkerAndUpdateStaysOffUntilTheLineIsBack) {
  platform::Win32FileSystem files;
  platform::MemoryRegistry registry;
  platform::RecordingPrompts prompts;
  // The start of an NV restore checks the stick and the NV directory alone; up to its worker
  // it is the start of an update.
  doc_.Line(0).operation = line::LineOperation::NvRestore;
  doc_.Line(0).paths.nv_directory = "C:\\Flotilla NV";
  protocol::VersionSet strings;
  strings[2] = "WIN_1";
  strings[4] = "MAC_1";
  strings[8] = "XV300 VELQ482B3 R1";
  doc_.Line(0).texts.SetVersions("FW_1", strings);
  doc_.Line(0).device_state = line::DeviceState::Answered;
  line::LineContext context{doc_, registry, window_, prompts, 0};
  CountingStartHost host;
  window_.SetUpdateCommand([&] { update::StartLineOperation(context, files, host); });
  auto click = [&] {
    PostMessageW(window_.Handle(), WM_COMMAND, MAKEWPARAM(IDC_UPDATE, BN_CLICKED),
                 reinterpret_cast<LPARAM>(GetDlgItem(window_.Handle(), IDC_UPDATE)));
  };

  FromWorker([&] { window_.ShowLineVersions(0); });  // the watch shows the stick
  ASSERT_TRUE(UpdateEnabled());
  struct Step {
    const char* name;
    std::function<void()> change;  // on a thread of its own, as the watch and the worker do
    bool enabled;
    int workers;
  };
  line::LineRecord& record = doc_.Line(0);
  const Step steps[] = {
      {"clicked", click, false, 1},
      {"a refresh the watch posted before it paused", [&] { window_.ShowLineVersions(0); }, false, 1},
      {"a second click", click, false, 1},
      {"the worker's progress", [&] { window_.SetLineProgress(0, 40); }, false, 1},
      // The worker's way out: the flag cleared last, then the controls.
      {"the line handed back", [&] {
         record.running = 0;
         window_.LineFinished(0, line::LineExit::ToUserAndWatch);
       }, true, 1},
      {"a click on the free line", click, false, 2},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.name);
    FromWorker(step.change);
    EXPECT_EQ(UpdateEnabled(), step.enabled);
    EXPECT_EQ(host.workers, step.workers);
  }
  window_.SetUpdateCommand(nullptr);
}

TEST_F(MainWindowTest, ManyRefreshesShowTheLatestState) {
  FromWorker([&] {
    for (int i = 0; i < 5000; ++i) {
      doc_.Line(0).diag_port = i % 2 ? 7 : 1;
      window_.ShowLinePorts(0);
      SetVersions("FW_" + std::to_string(i), "WIN_1");
      window_.ShowLineVersions(0);
    }
    doc_.Line(0).diag_port = 12;
    window_.ShowLinePorts(0);
  });
  EXPECT_EQ(Text(IDC_PORT), "COM12");
  EXPECT_EQ(Text(IDC_CURRENT_FIRMWARE), "FW_4999 (Firmware)");
  EXPECT_EQ(Text(IDC_STATUS), "Ready to start update.");
}

TEST_F(MainWindowTest, AWorkerWaitsForTheAnswerOfItsBox) {
  BoxAnswerer answerer(window_.Handle(), IDNO);
  int answer = 0;
  FromWorker([&] { answer = window_.Ask("Weiter?", "XV300 Skylarke Updater", MB_YESNO); });
  EXPECT_EQ(answer, IDNO);
  EXPECT_EQ(answerer.Text(), "Weiter?");
}

TEST_F(MainWindowTest, ABoxAskedWhileTheWindowGoesAwayIsAnsweredWithNothing) {
  std::atomic<int> answer{-1};
  std::thread worker([&] { answer = window_.Ask("Weiter?", "XV300", MB_OK); });
  // The request is queued; the window closes before it gets to it.
  while (!GetQueueStatus(QS_POSTMESSAGE)) Sleep(5);
  DestroyWindow(window_.Handle());
  worker.join();
  EXPECT_EQ(answer, 0);
  // Anything shown after the window is gone is dropped, and a box is answered at once.
  int late_answer = -1;
  FromWorker([&] {
    window_.AppendLineStatus(0, "late");
    late_answer = window_.Ask("late", "XV300", MB_OK);
  });
  EXPECT_EQ(late_answer, 0);
}

TEST_F(MainWindowTest, ClosingWhileALineRunsAsksFirst) {
  // The close box and a worker's close request ask the same; No keeps the window.
  struct Case {
    const char* name;
    bool from_worker;
    int answer;
  };
  const Case cases[] = {{"close box, No", false, IDNO},
                        {"worker's request, No", true, IDNO},
                        {"worker's request, Yes", true, IDYES}};
  doc_.Line(0).running = 1;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    BoxAnswerer answerer(window_.Handle(), c.answer);
    bool closed = false;
    if (c.from_worker) {
      FromWorker([&] { closed = window_.RequestClose(); });
    } else {
      SendMessageW(window_.Handle(), WM_CLOSE, 0, 0);
      closed = window_.Handle() == nullptr;
    }
    EXPECT_EQ(answerer.Text(), "Update is running, stopping the application will damage the "
                               "datacard，Are you sure to quit?");
    EXPECT_EQ(closed, c.answer == IDYES);
    EXPECT_EQ(window_.Handle() == nullptr, c.answer == IDYES);
  }
}

// A log-off or shut-down asked while a line runs is refused; at any other time it is let be.
TEST_F(MainWindowTest, TheSessionMayEndOnlyWhileNoLineRuns) {
  struct Case {
    const char* name;
    int32_t running;
    LRESULT answer;
  } cases[] = {{"idle", 0, TRUE}, {"a line runs", 1, FALSE}, {"the line is back", 0, TRUE}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    doc_.Line(0).running = c.running;
    LRESULT answer = -1;
    FromWorker([&] { answer = SendMessageW(window_.Handle(), WM_QUERYENDSESSION, 0, ENDSESSION_LOGOFF); });
    EXPECT_EQ(answer, c.answer);
  }
}

TEST_F(MainWindowTest, WithoutARunningLineTheWindowClosesWithoutAQuestion) {
  SendMessageW(window_.Handle(), WM_CLOSE, 0, 0);
  EXPECT_EQ(window_.Handle(), nullptr);
}

// Why `text`, wrapped to the width of `control` in its font as the static wraps it, does not
// fit the control; empty when it fits.
std::string WhyNotFitting(HWND control, const std::wstring& text) {
  RECT client{};
  GetClientRect(control, &client);
  HDC dc = GetDC(control);
  HGDIOBJ previous = SelectObject(dc, reinterpret_cast<HGDIOBJ>(SendMessageW(control, WM_GETFONT, 0, 0)));
  RECT needed{0, 0, client.right, 0};
  DrawTextW(dc, text.c_str(), -1, &needed, DT_CALCRECT | DT_WORDBREAK | DT_NOPREFIX);
  SelectObject(dc, previous);
  ReleaseDC(control, dc);
  if (needed.right <= client.right && needed.bottom <= client.bottom) return {};
  return "id " + std::to_string(GetDlgCtrlID(control)) + " needs " + std::to_string(needed.right) +
         "x" + std::to_string(needed.bottom) + " px, has " + std::to_string(client.right) + "x" +
         std::to_string(client.bottom) + ": " + platform::Utf8FromWide(text);
}

// A named callback: on i686 a lambda does not convert to the system's calling convention.
BOOL CALLBACK CollectVisible(HWND control, LPARAM list) {
  if (GetWindowLongW(control, GWL_STYLE) & WS_VISIBLE)
    reinterpret_cast<std::vector<HWND>*>(list)->push_back(control);
  return TRUE;
}

bool IsTextStatic(HWND control) {
  wchar_t kind[16] = {};
  GetClassNameW(control, kind, 16);
  return std::wstring(kind) == L"Static" && (GetWindowLongW(control, GWL_STYLE) & SS_TYPEMASK) != SS_BITMAP;
}

// Mends: English warning 2, German step 2 and German warning 2 wrapped into statics one line
// high, "Fortschritt:" was cut to "Fortschrit", and " (Firmware)" of the update version wrapped
// below its static, one line high (as did the same version under "Current version:" once the
// stick ran it). Every visible text static of the form, with the text it starts with in each
// language and with the texts it shows later, must fit whole, and no control may cover another.
TEST(MainWindowTexts, EveryTextFitsItsStatic) {
  using line::LineText;
  for (const uint16_t language : {uint16_t{0x0409}, uint16_t{0x0407}}) {
    const bool german = language == 0x0407;
    SCOPED_TRACE(german ? "German" : "English");
    platform::Win32SerialFactory devices;
    line::CFlotillaDoc doc(line::DocEnvironment{devices, platform::SystemClock(), language,
                                                "C:\\Flotilla\\flotilla.exe"});
    MainWindow window(GetModuleHandleW(nullptr), doc);
    ASSERT_TRUE(window.Create());
    std::vector<HWND> controls;
    EnumChildWindows(window.Handle(), CollectVisible, reinterpret_cast<LPARAM>(&controls));
    // A static made wider or higher covers no other control.
    for (size_t i = 0; i < controls.size(); ++i) {
      for (size_t j = i + 1; j < controls.size(); ++j) {
        RECT a{}, b{}, both{};
        GetWindowRect(controls[i], &a);
        GetWindowRect(controls[j], &b);
        EXPECT_FALSE(IntersectRect(&both, &a, &b))
            << "ids " << GetDlgCtrlID(controls[i]) << " and " << GetDlgCtrlID(controls[j]) << " overlap";
      }
    }
    // The language texts, the build's versions, "Searching..." and the others of the start.
    int statics = 0;
    for (HWND control : controls) {
      if (!IsTextStatic(control)) continue;
      ++statics;
      wchar_t text[512] = {};
      GetWindowTextW(control, text, 512);
      EXPECT_EQ(WhyNotFitting(control, text), "");
    }
    EXPECT_EQ(statics, 22);
    // What the statics show later: the versions of a stick before and after the update, a port,
    // the percentage, and the statuses of the watch and of an update on its way.
    const VersionDisplay ready = ComposeVersionDisplay("BD_XV418V1.0.0B05", "WIN_V2.1.3", "MAC_V1.0.7", german);
    const VersionDisplay after = ComposeVersionDisplay(kNewFirmwareVersion, "WIN_V1.0.1B07", "MAC_V1.0.1B07", german);
    const std::pair<int, std::string> later[] = {
        {IDC_CURRENT_FIRMWARE, ready.firmware},
        {IDC_CURRENT_WINDOWS, ready.windows},
        {IDC_CURRENT_MAC, ready.mac},
        {IDC_CURRENT_FIRMWARE, after.firmware},
        {IDC_CURRENT_WINDOWS, NewWindowsText()},
        {IDC_CURRENT_MAC, NewMacText()},
        {IDC_PORT, PortText(256)},
        {IDC_PERCENT, PercentText(100)},
        {IDC_STATUS, ready.status},
        {IDC_STATUS, ComposeVersionDisplay("NULL", "", "", german).status},
        {IDC_STATUS, ComposeVersionDisplay("NULL", "", "", german, true).status},
        {IDC_STATUS, line::TextOf(LineText::Downloading, german)},
        {IDC_STATUS, line::TextOf(LineText::FinishingEarlierUpdate, german)},
        {IDC_STATUS, line::TextOf(LineText::UpdateSucceeded, german)},
    };
    for (const auto& [id, text] : later)
      EXPECT_EQ(WhyNotFitting(GetDlgItem(window.Handle(), id), platform::WideFromUtf8(text)), "");
  }
}

// The update offers what it installs: amss.mbn among the embedded files carries, in its version
// record, the firmware version the form shows under "Update version:". This test program
// carries flotilla.exe's resources.
TEST(ProgramResources, TheEmbeddedFirmwareIsTheVersionTheFormOffers) {
  // amss.mbn: resource 164 of the embedded files, in the language they are stored under.
  HRSRC found = FindResourceExW(nullptr, L"SOURCEMBN", MAKEINTRESOURCEW(164),
                                MAKELANGID(LANG_CHINESE, SUBLANG_CHINESE_SIMPLIFIED));
  ASSERT_NE(found, nullptr);
  const auto* image = static_cast<const uint8_t*>(LockResource(LoadResource(nullptr, found)));
  const size_t size = SizeofResource(nullptr, found);
  ASSERT_NE(image, nullptr);
  std::string version;
  for (size_t offset = 0; offset + protocol::kVersionRecordBytes <= size && version.empty(); offset += 4)
    version = protocol::VersionTextOfRecord(image + offset, protocol::kVersionRecordBytes);
  EXPECT_EQ(version, kNewFirmwareVersion);
  EXPECT_EQ(NewFirmwareText(), version + " (Firmware)");
}

// One name: the version block's description (what the elevation prompt and the task manager
// show) is the window's caption, and the program's icon has the sizes that 150 % and Explorer
// ask for. This test program carries flotilla.exe's resources.
TEST(ProgramResources, TheDescriptionIsTheCaptionAndTheIconHasEverySize) {
  wchar_t module[MAX_PATH] = {};
  ASSERT_GT(GetModuleFileNameW(nullptr, module, MAX_PATH), 0u);
  DWORD ignored = 0;
  const DWORD size = GetFileVersionInfoSizeW(module, &ignored);
  ASSERT_GT(size, 0u);
  std::vector<uint8_t> block(size);
  ASSERT_TRUE(GetFileVersionInfoW(module, 0, size, block.data()));
  wchar_t* description = nullptr;
  UINT length = 0;
  ASSERT_TRUE(VerQueryValueW(block.data(), L"\\StringFileInfo\\040904B0\\FileDescription",
                             reinterpret_cast<void**>(&description), &length));
  EXPECT_EQ(platform::Utf8FromWide(description), kWindowCaption);

  HRSRC group = FindResourceW(nullptr, MAKEINTRESOURCEW(IDI_APPLICATION_ICON), MAKEINTRESOURCEW(14));  // RT_GROUP_ICON
  ASSERT_NE(group, nullptr);
  const auto* directory = static_cast<const uint8_t*>(LockResource(LoadResource(nullptr, group)));
  ASSERT_NE(directory, nullptr);
  // The group's directory: three 16-bit words, then 14 bytes per image, its width first (0: 256).
  const int count = directory[4] | directory[5] << 8;
  std::vector<int> widths;
  for (int i = 0; i < count; ++i) widths.push_back(directory[6 + 14 * i] == 0 ? 256 : directory[6 + 14 * i]);
  for (const int wanted : {16, 32, 48, 256}) {
    SCOPED_TRACE(wanted);
    EXPECT_NE(std::find(widths.begin(), widths.end(), wanted), widths.end());
  }
}

TEST_F(MainWindowTest, StatusIconsLoadAndAnUnknownOneIsTold) {
  FromWorker([&] { window_.SetLineIcon(0, line::LineIcon::Pass); });
  EXPECT_NE(SendDlgItemMessageW(window_.Handle(), IDC_LINE_ICON, STM_GETIMAGE, IMAGE_BITMAP, 0), 0);
  BoxAnswerer answerer(window_.Handle(), IDOK);
  FromWorker([&] { window_.SetLineIcon(0, static_cast<line::LineIcon>(7)); });
  EXPECT_EQ(answerer.Text(), "出现不可知的状态类型!");
}

}  // namespace
}  // namespace flotilla::app
