// The uninstaller's start: the port let go on a thread of its own, then the uninstaller.
#include "app/uninstaller_start.h"

#include <objbase.h>
#include <shellapi.h>

#include <system_error>

namespace flotilla::app {

void UninstallerStart::Request() {
  line::LineRecord& line = doc_.Line(0);
  if (window_.AnyLineRunning()) {
    line.history.Append("UnInstallAll.exe not started: an update is running", nullptr);
    return;
  }
  if (busy_) return;  // one start at a time
  Join();
  busy_ = true;
  HWND owner = window_.Handle();
  try {
    thread_ = std::thread([this, owner, &line] {
      // The watch uses the port in its steps; it is held until the uninstaller has started,
      // so that it does not take the port again meanwhile.
      watch_.Pause();
      line.diag_channel.Port().Close();
      Sleep(1500);
      // The shell asks for COM on the thread that calls it.
      const HRESULT com = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
      ShellExecuteW(owner, L"open", L".\\UnInstallAll.exe", nullptr, L"", SW_SHOWMAXIMIZED);
      if (SUCCEEDED(com)) CoUninitialize();
      watch_.Resume();
      busy_ = false;
    });
  } catch (const std::system_error&) {
    busy_ = false;
  }
}

}  // namespace flotilla::app
