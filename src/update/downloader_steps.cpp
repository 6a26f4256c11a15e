// EnterBootDownloader, UploadFlashProgrammer, StartFlashProgrammer, ResetLineDevice.
#include "update/downloader_steps.h"

#include <memory>
#include <vector>

#include "discovery/port_lookup.h"
#include "discovery/stick_wait.h"
#include "line/line_texts.h"
#include "platform/files.h"
#include "protocol/boot_downloader.h"
#include "protocol/diag.h"
#include "protocol/operation_text.h"
#include "protocol/streaming.h"

namespace flotilla::update {
namespace {

using line::DeviceState;
using line::LineContext;
using line::LineRecord;
using line::Pause;
using line::ReopenDiag;
using line::RetryWith;

constexpr int kSubsystemPolls = 100;
constexpr uint32_t kSubsystemPollPauseMs = 500;
// The pause after the switch to the boot downloader, before its port is looked for.
constexpr uint32_t kSwitchSettleMs = 5000;
// After the flash programmer's reset, the pauses before and after its ports are looked for.
constexpr uint32_t kRestartSettleMs = 3000;
// Runs of the flash programmer's upload from its first block: a block whose answer never came
// starts the upload over, as often as a block has attempts.
constexpr int kUploadRuns = protocol::kDloadWriteAttempts;

}  // namespace

bool EnterBootDownloader(LineContext& context) {
  protocol::PhoneChannel& diag = context.Diag();

  if (!RetryWith(context, [&] { return protocol::PrepareDownloader(diag); },
                 {{Pause(300)}, {Pause(3000)}, {Pause(5000)}}))
    return false;

  context.Sleep(500);
  RetryWith(context, [&] { return protocol::UnlockServiceProgramming(diag); }, {{Pause(300)}});

  context.Sleep(50);
  if (!RetryWith(context, [&] { return protocol::PutOffline(diag); },
                 {{Pause(300)}, {Pause(5000)}, {ReopenDiag(), Pause(8000)}}))
    return false;

  context.Sleep(50);
  bool ready = false;
  for (int poll = 0; poll < kSubsystemPolls && !ready; ++poll) {
    const uint64_t bounds_before = diag.ExchangeBoundsTotal();
    ready = protocol::QuerySubsystem4(diag);
    if (!ready && poll == 0)
      context.AnnounceWait("the stick to get ready for its boot downloader",
                           (diag.ExchangeBoundsTotal() - bounds_before + kSubsystemPollPauseMs) *
                               (kSubsystemPolls - 1));
    if (!ready) context.Sleep(kSubsystemPollPauseMs);
  }
  if (!ready) return false;

  // The stick may drop its port while it switches, so the last answer is not needed.
  context.Sleep(50);
  RetryWith(context, [&] { return protocol::SwitchToBootDownloader(diag); },
            {{Pause(3000)}, {Pause(5000)}, {ReopenDiag(), Pause(8000)}});

  // It comes back with its diagnostics port only, speaking the boot downloader protocol.
  context.AnnounceWait("the stick to come back in its boot downloader", kSwitchSettleMs + discovery::kPortWaitLimitMs);
  context.Sleep(kSwitchSettleMs);
  if (!discovery::WaitForPorts(context, [](const LineRecord& line) { return line.diag_port != 0; }))
    return false;
  context.ReopenDiag();

  // A stick slow to leave the bus was still registered under its old number when the wait
  // above looked; once its downloader port is registered, the tries go to that one.
  auto nop = [&] {
    if (protocol::DloadNop(diag)) return true;
    const int before = context.Record().diag_port;
    if (discovery::LocateDevicePorts(context.doc, context.line, context.registry) &&
        context.Record().diag_port != 0 && context.Record().diag_port != before)
      context.ReopenDiag();
    return false;
  };
  if (!RetryWith(context, nop,
                 {{Pause(2000)},
                  {Pause(3000)},
                  {Pause(5000), ReopenDiag()},
                  {Pause(8000)},
                  {ReopenDiag(), Pause(10000)}}))
    return false;

  return RetryWith(context,
                   [&] { return protocol::DloadParameters(diag, context.Record().flash_info); },
                   {{Pause(5000)}, {Pause(3000)}, {Pause(5000)}, {ReopenDiag(), Pause(8000)}});
}

bool TakeOverDownloadMode(LineContext& context, bool& in_programmer) {
  protocol::PhoneChannel& diag = context.Diag();
  in_programmer = false;
  context.ReopenDiag();
  // Each refuses the other's requests without a change: the boot downloader a hello with a
  // negative acknowledge, the programmer a boot downloader no-op with an error frame.
  auto programmer = [&] {
    return RetryWith(context, [&] { return protocol::StreamHello(diag) && protocol::StreamNop(diag); },
                     {{Pause(1000)}, {ReopenDiag(), Pause(2000)}});
  };
  auto boot_downloader = [&] {
    return RetryWith(context, [&] { return protocol::DloadNop(diag); }, {{Pause(1000)}, {ReopenDiag(), Pause(2000)}}) &&
           RetryWith(context, [&] { return protocol::DloadParameters(diag, context.Record().flash_info); },
                     {{Pause(3000)}, {ReopenDiag(), Pause(5000)}});
  };
  const bool programmer_first = context.Record().device_state == DeviceState::InProgrammer;
  if (programmer_first && programmer()) return in_programmer = true;
  if (boot_downloader()) return true;
  if (!programmer_first && programmer()) return in_programmer = true;
  return false;
}

bool UploadFlashProgrammer(LineContext& context) {
  protocol::PhoneChannel& diag = context.Diag();
  platform::FileSystem* files = context.doc.Files();
  std::unique_ptr<platform::FileHandle> file =
      files ? files->OpenForReading(context.Record().paths.flash_programmer) : nullptr;
  if (!file) {
    diag.SetErrorText(protocol::FormatText(line::TextOf(line::LineText::ProgrammerFileMissing, context.doc.German()), context.line + 1));
    context.prompts.ShowMessage(diag.ErrorText());
    return false;
  }
  auto read_failed = [&] {
    diag.SetErrorText(protocol::FormatText(line::TextOf(line::LineText::ProgrammerFileUnreadable, context.doc.German()), context.line + 1));
    return false;
  };
  uint64_t length = 0;
  if (!file->Length(length)) return read_failed();

  std::vector<uint8_t> block(protocol::kDloadMaxWrite);
  for (int run = 1; run <= kUploadRuns; ++run) {
    if (!file->Seek(0)) return read_failed();
    uint64_t offset = 0;
    bool more = true;
    bool unanswered = false;
    while (more && !unanswered) {
      const uint64_t remaining = length - offset;
      more = remaining > protocol::kDloadMaxWrite;
      const uint32_t size = more ? protocol::kDloadMaxWrite : static_cast<uint32_t>(remaining);
      if (platform::ReadFully(*file, block.data(), size) != size) return read_failed();
      switch (protocol::DloadWriteBlock(diag, kFlashProgrammerAddress + static_cast<uint32_t>(offset),
                                        block.data(), size)) {
        case protocol::DloadWriteEnd::Acknowledged:
          offset += size;
          break;
        case protocol::DloadWriteEnd::Refused:
          return false;
        case protocol::DloadWriteEnd::Unanswered:
          // Its answer may still come, and an acknowledge names no block: taken for the next
          // block's, it would hide that block's own answer. Whatever comes is read away, and the
          // upload starts over from its first block (writes to RAM repeat safely).
          protocol::DloadDrain(diag, protocol::kDloadDrainMs);
          unanswered = true;
          break;
      }
    }
    if (!unanswered) return true;
  }
  return false;
}

bool StartFlashProgrammer(LineContext& context) {
  protocol::PhoneChannel& diag = context.Diag();
  // Segment 0x0080, offset 0: the code starts at 0x00800000.
  RetryWith(context, [&] { return protocol::DloadGo(diag, 0x0080, 0x0000); },
            {{Pause(500)}, {ReopenDiag(), Pause(2000)}, {ReopenDiag(), Pause(2000)}});

  context.Sleep(2000);
  if (!RetryWith(context, [&] { return protocol::StreamHello(diag); },
                 {{Pause(2000)}, {ReopenDiag(), Pause(2000)}}))
    return false;

  return RetryWith(context, [&] { return protocol::StreamNop(diag); },
                   {{Pause(1000), ReopenDiag()}, {Pause(1000), ReopenDiag()}});
}

bool ResetLineDevice(LineContext& context, bool in_downloader) {
  context.Record().device_state = DeviceState::NoDevice;
  // A stick that runs the flash programmer understands neither the DIAG nor the boot
  // downloader's reset; its own reset is the one that takes it back to its firmware.
  if (context.Diag().Mode() == protocol::PacketMode::Streaming)
    return protocol::StreamReset(context.Diag());
  return in_downloader ? protocol::DloadReset(context.Diag()) : protocol::ResetPhone(context.Diag());
}

bool RestartAfterProgramming(LineContext& context) {
  context.Phase(line::UpdatePhase::Restart);
  protocol::StreamReset(context.Diag());
  context.AnnounceWait("the stick to come back with its new firmware",
                       kRestartSettleMs + discovery::kPortWaitLimitMs + discovery::kPortSearchPauseMs);
  context.Sleep(kRestartSettleMs);
  if (!discovery::WaitForPorts(context, [](const LineRecord&) { return true; })) {
    context.Status(context.Diag().ErrorText());
    return false;
  }
  context.Sleep(discovery::kPortSearchPauseMs);
  return discovery::WaitForAnswer(context, "the stick to answer with its new firmware");
}

}  // namespace flotilla::update
