// StartLineOperationFromWindow: the checks of the line's operation on the window thread, then
// its worker on a thread of its own, with the window's boxes and the line's watch around it.
#include "app/line_workers.h"

#include <memory>
#include <system_error>
#include <thread>

#include <mmsystem.h>

#include "app/form_texts.h"
#include "images/image_set.h"
#include "images/staging.h"
#include "update/start_checks.h"
#include "update/nv_workers.h"
#include "update/update_worker.h"

namespace flotilla::app {
namespace {

// The threads a start asks for: the watchers paused (and resumed when no worker came), and the
// worker made. Its boxes go through the window's prompts.
class WindowStart : public update::StartThreads {
 public:
  explicit WindowStart(WindowLineServices& services) : s_(services) {}

  // Only asked here; the worker waits for both before it touches the stick (WaitForWatchers).
  // The re-plug worker stops for good: no Replug call may run while a line is updated.
  void PauseWatchers(int) override {
    s_.watch.AskPause();
    if (s_.replug) s_.replug->AskPause();
  }
  void ResumeWatchers(int) override { s_.watch.Resume(); }
  bool StartWorker(int line, line::LineOperation operation) override;

 private:
  WindowLineServices& s_;
};

// Waits until the line's watch and the re-plug worker have stopped: from then on the line's
// ports are the worker's.
void WaitForWatchers(WindowLineServices& services) {
  services.watch.Pause();
  if (services.replug) services.replug->Pause();
}

// Asks Windows for a 1 ms timer resolution for as long as it lives. At the default 15.6 ms
// a Sleep(50) between progress steps, or a 2 ms wait for a stream write's answer, lasts a
// whole tick or more; the worker's pauses should last what they say. Released on every way
// out of the worker (a successful update ends the process, which releases it too).
class FineTimer {
 public:
  FineTimer() : granted_(timeBeginPeriod(1) == TIMERR_NOERROR) {}
  ~FineTimer() {
    if (granted_) timeEndPeriod(1);
  }
  FineTimer(const FineTimer&) = delete;
  FineTimer& operator=(const FineTimer&) = delete;

 private:
  bool granted_;
};

// Everything one worker uses, owned by its thread.
struct WorkerJob {
  WorkerJob(WindowLineServices& services, int line)
      : services(services),
        context{services.doc, services.registry, services.window, services.prompts, line},
        completion{services.parts.files, services.start_directory,
                   [&services](int) { services.watch.Resume(); }},
        host(services.parts) {}

  WindowLineServices& services;
  line::LineContext context;
  update::LineCompletion completion;
  update::ProgramUpdateHost host;
};

bool WindowStart::StartWorker(int line, line::LineOperation operation) {
  auto job = std::make_shared<WorkerJob>(s_, line);
  const bool started = s_.workers.Start(line, [job, operation] {
    // The system stays awake while the worker runs: a sleep in the middle of the flash
    // leaves the stick half-written. The request is this thread's and ends with it.
    SetThreadExecutionState(ES_CONTINUOUS | ES_SYSTEM_REQUIRED);
    const FineTimer fine_timer;
    // The watch's exchange and a Replug call that run now end first: from here on the
    // line's ports are this worker's.
    WaitForWatchers(job->services);
    switch (operation) {
      case line::LineOperation::Update:
        update::UpdateThreadProc(job->context, job->completion, job->host);
        break;
      case line::LineOperation::NvBackup:
        update::NvBackupThreadProc(job->context, job->completion, job->host.Nv());
        break;
      case line::LineOperation::NvRestore:
        update::NvRestoreThreadProc(job->context, job->completion, job->host.Nv());
        break;
      case line::LineOperation::None:
        break;
    }
    SetThreadExecutionState(ES_CONTINUOUS);
  });
  return started;
}

}  // namespace

LineWorkers::LineWorkers() {
  for (std::atomic<bool>& ended : ended_) ended = true;
}

bool LineWorkers::Start(int line, std::function<void()> work) {
  if (!line::CFlotillaDoc::IsLine(line)) return false;
  const size_t slot = static_cast<size_t>(line);
  if (!ended_[slot]) return false;
  if (threads_[slot].joinable()) threads_[slot].join();
  ended_[slot] = false;
  try {
    threads_[slot] = std::thread([this, slot, work = std::move(work)] {
      work();
      ended_[slot] = true;
    });
  } catch (const std::system_error&) {
    ended_[slot] = true;
    return false;
  }
  return true;
}

void LineWorkers::JoinAll() {
  for (std::thread& thread : threads_)
    if (thread.joinable()) thread.join();
}

void StartLineOperationFromWindow(WindowLineServices& services, int line) {
  const line::LineRecord& record = services.doc.Line(line);
  // A file the update reads that could not be staged at start-up may have left an earlier
  // run's copy, which the image set check would take: refused as a missing file is.
  if (record.running == 0 && record.operation == line::LineOperation::Update && services.parts.staging &&
      !images::FirstUnstagedImageFile(*services.parts.staging).empty()) {
    services.prompts.ShowMessage(images::ImageSetFailureText(services.doc.German()));
    return;
  }
  WindowStart start(services);
  line::LineContext context{services.doc, services.registry, services.window, services.prompts, line};
  update::StartLineOperation(context, services.parts.files, start);
}

}  // namespace flotilla::app
