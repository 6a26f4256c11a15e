// QueryDeviceVersion and QueryDownloadMode at line level.
#include "line/line_version.h"

#include "protocol/boot_downloader.h"
#include "protocol/streaming.h"

namespace flotilla::line {

// The texts are overwritten on failure too, so no earlier version stays shown for a stick that
// stopped answering. Any failure records NoDevice; telling a download mode apart is left to
// QueryDownloadMode.
bool QueryDeviceVersion(CFlotillaDoc& doc, int line) {
  LineRecord& record = doc.Line(line);
  std::string text;
  protocol::VersionSet strings;
  const bool found = protocol::ReadDeviceVersion(record.diag_channel, text, strings);
  record.texts.SetVersions(std::move(text), std::move(strings));
  record.device_state = found ? DeviceState::Answered : DeviceState::NoDevice;
  return found;
}

// Two unanswered probes cost two waits of kDownloadProbeMs, 4 seconds in all.
DeviceState QueryDownloadMode(CFlotillaDoc& doc, int line) {
  protocol::PhoneChannel& channel = doc.Line(line).diag_channel;
  if (protocol::DloadNop(channel, kDownloadProbeMs)) return DeviceState::InDownloader;
  if (protocol::StreamHello(channel, 1, kDownloadProbeMs)) return DeviceState::InProgrammer;
  return DeviceState::NoDevice;
}

}  // namespace flotilla::line
