// The line-level steps that take a running stick into its boot downloader, start the flash
// programmer there, and restart the stick from it into its new firmware.
#pragma once

#include "line/line_context.h"

namespace flotilla::update {

constexpr uint32_t kFlashProgrammerAddress = 0x00800000;

// From the running firmware into the boot downloader; true when it answered and its flash
// parameters were read into the line.
bool EnterBootDownloader(line::LineContext& context);
// A stick that an earlier update left in its boot downloader or its flash programmer (the
// line's device state tells which the watch found), taken over where it waits: the one the
// watch found is greeted first, then the other. True when the boot downloader answered (its
// flash parameters read into the line) or the flash programmer answered its hello and a no-op
// (`in_programmer` set).
bool TakeOverDownloadMode(line::LineContext& context, bool& in_programmer);
// Writes the line's armprg.bin into the stick's memory in 1017-byte blocks.
bool UploadFlashProgrammer(line::LineContext& context);
// Starts the uploaded programmer and greets it; true when it answers a streaming no-op.
bool StartFlashProgrammer(line::LineContext& context);
// The flash programmer's reset, then the one wait for a restarting stick: true when its new
// firmware answers a version query.
bool RestartAfterProgramming(line::LineContext& context);
// Marks the line as without device and resets the stick in the protocol it speaks now: the
// flash programmer's reset when the channel speaks to one, else the boot downloader's or DIAG's.
bool ResetLineDevice(line::LineContext& context, bool in_downloader);

}  // namespace flotilla::update
