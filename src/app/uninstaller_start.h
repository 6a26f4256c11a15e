// UninstallerStart: what the window message WM_USER + 1 from another program does.
#pragma once

#include <atomic>
#include <thread>

#include "app/main_window.h"
#include "line/flotilla_doc.h"
#include "update/device_watch.h"

namespace flotilla::app {

// WM_USER + 1: the stick's diagnostics port is let go, and after a moment for the system the
// uninstaller next to the program is started, maximised. Refused while a line runs: closing
// the port under an update would leave the stick half-written. The wait for the watch's pause
// and the moment after it are spent on a thread of its own, so that the window goes on
// answering; UPDATE is refused until that thread is done, as the watch is resumed at its end.
class UninstallerStart {
 public:
  UninstallerStart(MainWindow& window, line::CFlotillaDoc& doc, update::DeviceWatchThread& watch)
      : window_(window), doc_(doc), watch_(watch) {}
  ~UninstallerStart() { Join(); }
  UninstallerStart(const UninstallerStart&) = delete;
  UninstallerStart& operator=(const UninstallerStart&) = delete;

  // On the window thread.
  void Request();
  bool Busy() const { return busy_; }
  void Join() {
    if (thread_.joinable()) thread_.join();
  }

 private:
  MainWindow& window_;
  line::CFlotillaDoc& doc_;
  update::DeviceWatchThread& watch_;
  std::thread thread_;
  std::atomic<bool> busy_{false};
};

}  // namespace flotilla::app
