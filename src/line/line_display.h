// The display operations of the window that line workers use to report.
#pragma once

#include <cstdint>
#include <string>

namespace flotilla::line {

enum class LineIcon : int { Ready = 0, Running = 1, Pass = 2, Fail = 3 };

// The phases of an update, in the order the update worker runs them. The worker names each
// phase as it begins it; the progress it shows stays as it was.
enum class UpdatePhase : int {
  StartChecks = 0,      // the worker's start, before the stick is touched
  PrepareReset = 1,     // offline, autorun off, the reset and the wait, item 22, the download check
  NvBackup = 2,         // the NV items read into the line's backup file
  BootDownloader = 3,   // the version set again, the model check, the switch to the boot downloader
  FlashProgrammer = 4,  // armprg.bin uploaded, started and greeted
  Programming = 5,      // the partition table and the images, pass after pass
  Restart = 6,          // the programmer's reset and the wait for the new firmware
  NvRestore = 7,        // item 22 and the saved items written back
  Finishing = 8,        // the stick's start-up options, its last reset, the success
};

// Whom a job leaves its line to.
enum class LineExit : int {
  // Ended through FinishLineAction, or a start that made no thread: the device watch looks
  // for the stick again and the line's controls are enabled.
  ToUserAndWatch = 0,
  // Ended with a status line or a box alone: the watch stays paused and the controls
  // disabled; only the running flag is cleared.
  FlagOnly = 1,
};

// Every operation may be called from a worker or watch thread; a window implementation hands
// it to its own thread and never makes the caller wait for the window.
class LineDisplay {
 public:
  virtual ~LineDisplay() = default;
  // Shows a status line of the line; the line's history (LineRecord::history) keeps it with
  // its stamp for the action log.
  virtual void AppendLineStatus(int line, const std::string& text) = 0;
  // Progress in percent, 0 to 100.
  virtual void SetLineProgress(int line, int percent) = 0;
  // The update phase the line's worker begins now.
  virtual void SetLinePhase(int /*line*/, UpdatePhase /*phase*/) {}
  // The image being written while the flash is programmed, and how many of its bytes are out.
  virtual void SetLineImage(int /*line*/, const std::string& /*image*/, uint64_t /*written*/,
                            uint64_t /*total*/) {}
  // Said before a wait that may be long: what is waited for, and for how many seconds at most.
  // The window has its fixed status lines and shows none of these.
  virtual void AnnounceWait(int /*line*/, const std::string& /*what*/, int /*max_seconds*/) {}
  // The rest have nothing to show without a window.
  virtual void SetLineIcon(int /*line*/, LineIcon /*icon*/) {}
  virtual void ShowLinePorts(int /*line*/) {}
  virtual void ShowLineVersions(int /*line*/) {}
  // A job took the line: its start controls (and the shared ones) go off.
  virtual void LineStarted(int /*line*/) {}
  // The job on the line is over, told once at its single way out (HandBackLine), after the
  // running flag was cleared. With LineExit::ToUserAndWatch the line's start controls (and,
  // while no line runs, the shared ones) come on again; the failure status stays as the job's
  // last icon left it.
  virtual void LineFinished(int /*line*/, LineExit /*exit*/) {}
};

}  // namespace flotilla::line
