// QueryDeviceVersion: asks a line's stick for its version and records what it said.
#pragma once

#include "line/flotilla_doc.h"

namespace flotilla::line {

// Sets the line's version text, its nine version strings (empty unless the version set was
// read) and its device state; true when the device answered.
bool QueryDeviceVersion(CFlotillaDoc& doc, int line);

// How long each probe of QueryDownloadMode waits for its answer.
constexpr uint32_t kDownloadProbeMs = 2000;

// For a stick whose ports are there but whose DIAG gave no answer: asks the boot downloader's
// no-op, then the flash programmer's hello, once each, and returns InDownloader, InProgrammer or
// NoDevice. Neither request changes a stick: a firmware that hears them refuses both as DIAG
// requests it does not know, and the programmer refuses the no-op. Asked only after DIAG, so a
// stick that runs its firmware is never sent either while it answers. Records nothing.
DeviceState QueryDownloadMode(CFlotillaDoc& doc, int line);

}  // namespace flotilla::line
