// UpdateThreadProc: the update of one stick, phase by phase, with every wait and retry.
#include "update/update_worker.h"

#include <functional>
#include <optional>

#include "discovery/at_command.h"
#include "discovery/port_lookup.h"
#include "discovery/stick_wait.h"
#include "images/programming.h"
#include "line/line_texts.h"
#include "line/line_version.h"
#include "protocol/diag.h"
#include "protocol/operation_text.h"
#include "update/downloader_steps.h"
#include "update/start_checks.h"

namespace flotilla::update {
namespace {

constexpr uint16_t kKeptNvItem = 22;
// The stick's reset before the update: the pause before its ports are looked for.
constexpr uint32_t kResetSettleMs = 10000;
// The pause between the flash programmer's upload and its start.
constexpr uint32_t kProgrammerSettleMs = 5000;

class UpdateRun {
 public:
  UpdateRun(line::LineContext& context, LineCompletion& completion, UpdateHost& host)
      : c_(context), completion_(completion), host_(host), german_(context.doc.German()) {}

  UpdateEnd Run();

 private:
  bool Tries(int tries, uint32_t pause_ms, const std::function<bool()>& attempt) {
    return line::Tries(c_, tries, {line::Pause(pause_ms)}, attempt);
  }
  bool Locate() { return discovery::LocateDevicePorts(c_.doc, c_.line, c_.registry) != 0; }
  // The one wait for the stick's ports, told on the line when it gives up. With
  // `reinsert_box` the user is asked once to plug the stick in again.
  bool WaitForStick(bool reinsert_box, const char* what = nullptr) {
    std::function<void()> reinsert;
    if (reinsert_box) reinsert = [this] { ShowBox(platform::BoxKind::Error, ReinsertText(german_)); };
    if (discovery::WaitForPorts(c_, [](const line::LineRecord&) { return true; }, reinsert, what)) return true;
    c_.Status(protocol::FormatText("Line%d: %s", c_.line + 1, c_.Diag().ErrorText().c_str()));
    return false;
  }
  bool OpenAt() { return Tries(3, 2000, [&] { return c_.ReopenAt(); }); }
  bool AtCommand(const char* command) {
    return discovery::SendLineAtCommand(c_.doc, c_.line, command) != 0;
  }
  // An AT command that reopens the AT port after each failure.
  void AtCommandWithReopen(const char* command) {
    line::Tries(c_, 3, {line::ReopenAt(), line::Pause(5000)}, [&] { return AtCommand(command); });
  }
  // The text in the document's language.
  const char* Text(line::LineText text) const { return line::TextOf(text, german_); }
  // Every box of the update goes through the line's prompts.
  void ShowBox(platform::BoxKind kind, const std::string& text) { c_.prompts.ShowBox(kind, text); }
  UpdateEnd Finish(const std::string& text, ActionOutcome outcome) {
    FinishLineAction(c_, completion_, text, outcome);
    return UpdateEnd::Finished;
  }
  // The two early failures that end with a status line (German) or the failure box.
  UpdateEnd FailEarly() {
    if (german_) {
      c_.Status(Text(line::LineText::FailureBox));
    } else {
      ShowBox(platform::BoxKind::Error, Text(line::LineText::FailureBox));
    }
    return UpdateEnd::StatusOnly;
  }
  UpdateEnd Stopped(ActionOutcome english_outcome) {
    return Finish(Text(line::LineText::Stopped),
                  german_ ? ActionOutcome::FailMaybeInDownloader : english_outcome);
  }

  // The phases in the order Run takes them. Each returns nothing when the update goes on,
  // and how it ended when it ended there.
  std::optional<UpdateEnd> PrepareAndBackUp();
  std::optional<UpdateEnd> EnterDownloader();
  // Instead of the two above, for a stick an earlier update left in a download mode.
  std::optional<UpdateEnd> TakeOverDownloadMode();
  std::optional<UpdateEnd> StartProgrammer();
  std::optional<UpdateEnd> WriteImages();
  std::optional<UpdateEnd> RestartAndRestore();
  std::optional<UpdateEnd> ReturnToUse();
  UpdateEnd Succeed();

  bool PrepareAndReset();
  UpdateEnd StickLost();
  void WriteHistoryHeader();
  bool BackUpNv();
  std::optional<UpdateEnd> RestoreNv();
  bool StartWithNewFirmware();
  UpdateEnd NotBack();
  std::optional<UpdateEnd> RestoreAfterUnfinishedUpdate();

  line::LineContext& c_;
  LineCompletion& completion_;
  UpdateHost& host_;
  const bool german_;
  // The update finishes an earlier one that left the stick in its boot downloader or its flash
  // programmer: no DIAG steps before the images, and the NV items from the earlier backup.
  bool finishes_earlier_ = false;
  // The flash programmer answered already: nothing to upload.
  bool programmer_running_ = false;
  // NV item 22 as read before the update, with the bytes the new firmware sets cleared;
  // written back only when it was read.
  bool kept_item_read_ = false;
  protocol::NvData kept_item_{};
};

bool UpdateRun::PrepareAndReset() {
  protocol::PhoneChannel& diag = c_.Diag();
  c_.Phase(line::UpdatePhase::PrepareReset);
  c_.Progress(1);
  c_.Status(Text(line::LineText::Downloading));
  Tries(3, 3000, [&] { return protocol::PutOffline(diag); });
  Tries(3, 1000, [&] { return protocol::SubsystemAA(diag, 1); });
  c_.Sleep(3000);
  c_.Progress(2);
  Tries(3, 2000, [&] { return protocol::SetAutorun(diag, 0); });
  Tries(3, 3000, [&] { return protocol::PutOffline(diag) && protocol::ResetPhone(diag); });
  AtCommand("AT+ZRST");
  c_.AnnounceWait("the stick to come back after its reset", kResetSettleMs + discovery::kPortWaitLimitMs);
  c_.Sleep(kResetSettleMs);
  c_.Progress(3);
  if (!WaitForStick(true)) return false;
  c_.Progress(7);
  Locate();
  Tries(3, 2000, [&] { return c_.ReopenDiag(); });
  c_.display.ShowLinePorts(c_.line);
  return true;
}

// A stick that did not come back after a reset: as after the programming, the line is
// finished with the failure box; a stick that comes back later is found by the watch.
UpdateEnd UpdateRun::StickLost() {
  if (german_) return Finish(Text(line::LineText::StickLost), ActionOutcome::DownloadFailedAndReset);
  Finish(Text(line::LineText::StickLost), ActionOutcome::FailMaybeInDownloader);
  ShowBox(platform::BoxKind::Error, Text(line::LineText::FailureBox));
  return UpdateEnd::Finished;
}

void UpdateRun::WriteHistoryHeader() {
  line::LineRecord& record = c_.Record();
  record.history.Clear();
  c_.Progress(8);
  c_.Note("Current Version : " + record.texts.VersionText());
  c_.Note("Download Version : " + c_.doc.Line(0).paths.image_directory);
  c_.Note("Armprg path : " + record.paths.flash_programmer);
  c_.Note("");
}

// In every NV mode the stick's items are kept before anything is written to it: the modes that
// do not restore them still keep a copy, so that nothing is ever lost.
bool UpdateRun::BackUpNv() {
  if (!host_.RequireNvDirectory(c_)) {
    c_.Sleep(200);
    if (!host_.RequireNvDirectory(c_)) return false;
  }
  return host_.BackupNvItems(c_);
}

std::optional<UpdateEnd> UpdateRun::PrepareAndBackUp() {
  c_.Phase(line::UpdatePhase::StartChecks);
  if (!PrepareAndReset()) return StickLost();
  WriteHistoryHeader();

  protocol::PhoneChannel& diag = c_.Diag();
  protocol::NvData item{};
  uint16_t status = 0;
  kept_item_read_ = Tries(3, 200, [&] { return protocol::ReadNvItem(diag, kKeptNvItem, item, status); });
  if (kept_item_read_) {
    kept_item_ = item;
    for (size_t i = 22; i <= 49; ++i) kept_item_[i] = 0;
  }
  c_.Sleep(200);

  const protocol::VersionRecord record = host_.LocateVersionRecord(c_);
  int verdict = 0;
  if (!protocol::DownloadCheck(diag, record, verdict)) {
    c_.Sleep(200);
    if (!protocol::DownloadCheck(diag, record, verdict)) {
      c_.Sleep(1000);
      protocol::DownloadCheck(diag, record, verdict);
    }
  }
  c_.Phase(line::UpdatePhase::NvBackup);
  c_.Progress(9);
  if (BackUpNv() && host_.MarkBackupPending(c_)) return std::nullopt;
  return FailEarly();
}

std::optional<UpdateEnd> UpdateRun::EnterDownloader() {
  protocol::PhoneChannel& diag = c_.Diag();
  c_.Phase(line::UpdatePhase::BootDownloader);
  c_.Progress(20);
  for (int i = 0; i < 3; ++i) {
    protocol::VersionSet strings;
    if (protocol::QueryVersionSet(diag, strings)) c_.Record().texts.SetVersionStrings(strings);
  }
  host_.CheckDeviceModel(c_);

  bool entered = EnterBootDownloader(c_);
  if (!entered) {
    ShowBox(platform::BoxKind::Error, ReinsertText(german_));
    c_.Sleep(1000);
    if (WaitForStick(false, "the stick to come back after it was plugged in again")) {
      OpenAt();
      if (c_.ReopenDiag() && line::QueryDeviceVersion(c_.doc, c_.line)) c_.display.ShowLinePorts(c_.line);
      // The reinsert box promised that OK finishes the update, so a second entry carries on.
      entered = EnterBootDownloader(c_);
    }
  }
  if (!entered) {
    if (german_) {
      c_.Status(Text(line::LineText::EntryFailed));
      return UpdateEnd::StatusOnly;
    }
    FinishLineAction(c_, completion_, Text(line::LineText::EntryFailed), ActionOutcome::FailMaybeInDownloader);
    ShowBox(platform::BoxKind::Error, Text(line::LineText::FailureBox));
    return UpdateEnd::Finished;
  }
  c_.display.ShowLinePorts(c_.line);
  return std::nullopt;
}

// The stick gives no items and no versions now: the update that left it there backed its
// items up and marked them pending before the switch. Its flash is written again from the start.
std::optional<UpdateEnd> UpdateRun::TakeOverDownloadMode() {
  c_.Phase(line::UpdatePhase::BootDownloader);
  c_.Progress(1);
  c_.Status(Text(line::LineText::Downloading));
  WriteHistoryHeader();
  c_.Status(Text(line::LineText::FinishingEarlierUpdate));
  c_.Progress(20);
  if (update::TakeOverDownloadMode(c_, programmer_running_)) {
    c_.display.ShowLinePorts(c_.line);
    return std::nullopt;
  }
  if (german_) return Finish(Text(line::LineText::EntryFailed), ActionOutcome::FailMaybeInDownloader);
  Finish(Text(line::LineText::EntryFailed), ActionOutcome::FailMaybeInDownloader);
  ShowBox(platform::BoxKind::Error, Text(line::LineText::FailureBox));
  return UpdateEnd::Finished;
}

std::optional<UpdateEnd> UpdateRun::StartProgrammer() {
  if (programmer_running_) return std::nullopt;
  c_.Phase(line::UpdatePhase::FlashProgrammer);
  c_.Progress(21);
  if (c_.Record().running == 0) return Stopped(ActionOutcome::FailAndReset);
  if (!UploadFlashProgrammer(c_)) {
    c_.Sleep(200);
    if (!UploadFlashProgrammer(c_)) {
      Finish(Text(line::LineText::ProgrammerNotUploaded), ActionOutcome::DownloadFailedAndReset);
      if (german_) return Finish(Text(line::LineText::ProgrammerNotUploaded), ActionOutcome::DownloadFailedAndReset);
      ShowBox(platform::BoxKind::Error, Text(line::LineText::FailureBox));
      return UpdateEnd::Finished;
    }
  }
  c_.Progress(22);
  c_.AnnounceWait("the uploaded flash programmer to settle before it is started", kProgrammerSettleMs);
  c_.Sleep(kProgrammerSettleMs);
  if (!StartFlashProgrammer(c_))
    return Finish(Text(line::LineText::ProgrammerNotStarted), ActionOutcome::DownloadFailedAndReset);
  c_.display.ShowLinePorts(c_.line);
  return std::nullopt;
}

// A stop leaves a half-written flash: the stick is not reset.
std::optional<UpdateEnd> UpdateRun::WriteImages() {
  switch (images::ProgramImages(c_)) {
    case images::ProgrammingResult::Written: return std::nullopt;
    case images::ProgrammingResult::Stopped: return Stopped(ActionOutcome::FailMaybeInDownloader);
    case images::ProgrammingResult::Failed: break;
  }
  if (german_) return Finish(Text(line::LineText::ImagesNotWritten), ActionOutcome::DownloadFailedAndReset);
  Finish(Text(line::LineText::ImagesNotWritten), ActionOutcome::DownloadFailedAndReset);
  ShowBox(platform::BoxKind::Error, Text(line::LineText::FailureBox));
  return UpdateEnd::Finished;
}

std::optional<UpdateEnd> UpdateRun::RestartAndRestore() {
  if (!RestartAfterProgramming(c_)) return StickLost();
  c_.display.ShowLinePorts(c_.line);
  c_.Phase(line::UpdatePhase::NvRestore);
  c_.Progress(81);
  if (finishes_earlier_) return RestoreAfterUnfinishedUpdate();
  if (kept_item_read_) {
    uint16_t status = 0;
    Tries(3, 200, [&] { return protocol::WriteNvItem(c_.Diag(), kKeptNvItem, kept_item_, status); });
  }
  c_.Progress(82);
  return RestoreNv();
}

std::optional<UpdateEnd> UpdateRun::RestoreNv() {
  const line::NvMode mode = c_.doc.nv_mode;
  bool restored = true;
  // The restoring modes try three times; the default NV file once.
  const bool own_backup = mode == line::NvMode::RestoreRf || mode == line::NvMode::RestoreRfAndImei;
  if (own_backup) {
    restored = Tries(3, 2000, [&] { return host_.RestoreNvItems(c_); });
  } else if (mode == line::NvMode::LoadDefault) {
    restored = host_.RestoreNvItems(c_);
  }
  if (restored) return std::nullopt;
  if (!german_) return Finish(Text(line::LineText::RestoreFailed), ActionOutcome::FailMaybeInDownloader);
  switch (mode) {
    case line::NvMode::RestoreRf:
      return Finish(Text(line::LineText::RfRestoreFailed), ActionOutcome::DownloadFailedAndReset);
    case line::NvMode::LoadDefault:
      return Finish(Text(line::LineText::RestoreFailed), ActionOutcome::FailMaybeInDownloader);
    default: return Finish(Text(line::LineText::RestoreFailed), ActionOutcome::DownloadFailedAndReset);
  }
}

// Only items proven back make a success; otherwise the user learns what the stick now is: the
// new firmware runs, its items are not back.
std::optional<UpdateEnd> UpdateRun::RestoreAfterUnfinishedUpdate() {
  c_.Progress(82);
  if (host_.RestoreAfterUnfinishedUpdate(c_) == UpdateHost::ResumedNv::Restored) return std::nullopt;
  const char* text = Text(line::LineText::NvNotRestored);
  Finish(text, ActionOutcome::Fail);
  ShowBox(platform::BoxKind::Error, text);
  return UpdateEnd::Finished;
}

std::optional<UpdateEnd> UpdateRun::ReturnToUse() {
  if (!StartWithNewFirmware()) return NotBack();
  return std::nullopt;
}

// Steps the stick through its first start with the new firmware; false when it did not come
// back to answer, and nothing more was sent.
bool UpdateRun::StartWithNewFirmware() {
  protocol::PhoneChannel& diag = c_.Diag();
  c_.Phase(line::UpdatePhase::Finishing);
  c_.Progress(95);
  // The items are back and confirmed one by one; what follows only sets the stick's start-up
  // options, each with its result ignored. But only a stick that answers again is known to
  // start with the new firmware.
  if (!WaitForStick(false, "the stick to come back with its new firmware") ||
      !discovery::WaitForAnswer(c_, "the stick to answer with its new firmware"))
    return false;
  c_.Progress(96);
  c_.display.ShowLinePorts(c_.line);
  c_.Sleep(1000);
  Tries(3, 2000, [&] { return protocol::SubsystemAA(diag, 0); });
  c_.Sleep(500);
  c_.Progress(97);
  Tries(3, 2000, [&] { return protocol::SetAutorun(diag, 1); });
  c_.Sleep(500);
  AtCommandWithReopen("AT+ZCDRUN=F");
  c_.Sleep(2000);
  AtCommandWithReopen("AT+ZCDRUN=9");
  c_.Sleep(1000);
  c_.Progress(98);
  Tries(3, 3000, [&] { return protocol::PutOffline(diag); });
  Tries(3, 3000, [&] { return protocol::ResetPhone(diag); });
  return true;
}

// The firmware and the items are written, but the stick never answered after its restart: not
// a success the user can rely on, so the line is finished with what happened and what to do.
UpdateEnd UpdateRun::NotBack() {
  const char* text = Text(line::LineText::NotBack);
  Finish(text, ActionOutcome::Fail);
  ShowBox(platform::BoxKind::Message, text);
  return UpdateEnd::Finished;
}

UpdateEnd UpdateRun::Succeed() {
  host_.DeleteStagedImages();
  c_.Progress(99);
  c_.Sleep(3000);
  c_.Progress(100);
  host_.RestartConnectionManager();
  // The versions the stick reports now, so the user sees the update took before the box.
  c_.display.ShowLineVersions(c_.line);
  c_.Status(Text(line::LineText::UpdateSucceeded));
  ShowBox(platform::BoxKind::Success, Text(line::LineText::UpdateSucceededBox));
  // Only now: the window keeps UPDATE off under the box, and a close meanwhile asks first.
  c_.Record().running = 0;
  c_.prompts.EndProgram();
  return UpdateEnd::Succeeded;
}

UpdateEnd UpdateRun::Run() {
  using Phase = std::optional<UpdateEnd> (UpdateRun::*)();
  finishes_earlier_ = line::InDownloadMode(c_.Record().device_state);
  const Phase first = finishes_earlier_ ? &UpdateRun::TakeOverDownloadMode : &UpdateRun::PrepareAndBackUp;
  const Phase second = finishes_earlier_ ? nullptr : &UpdateRun::EnterDownloader;
  for (Phase phase : {first, second, &UpdateRun::StartProgrammer, &UpdateRun::WriteImages,
                      &UpdateRun::RestartAndRestore, &UpdateRun::ReturnToUse}) {
    if (!phase) continue;
    if (std::optional<UpdateEnd> end = (this->*phase)()) return *end;
  }
  return Succeed();
}

}  // namespace

std::string ReinsertText(bool german) {
  return line::TextOf(line::LineText::Reinsert, german);
}

UpdateEnd UpdateThreadProc(line::LineContext& context, LineCompletion& completion, UpdateHost& host) {
  UpdateRun run(context, completion, host);
  const UpdateEnd end = run.Run();
  // A success frees the line after its box and ends the program; every other end hands it
  // back here, after the last frame, reset and box of the run.
  if (end != UpdateEnd::Succeeded)
    HandBackLine(context, completion.resume_watch,
                 end == UpdateEnd::Finished ? LineExit::ToUserAndWatch : LineExit::FlagOnly);
  return end;
}

}  // namespace flotilla::update
