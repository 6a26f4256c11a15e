// The program's composition: what runs beside the window, in the order it starts and ends.
#include "app/program.h"

#include <commctrl.h>

#include <string>

#include "app/line_workers.h"
#include "app/main_window.h"
#include "app/uninstaller_start.h"
#include "app/window_prompts.h"
#include "discovery/replug_worker.h"
#include "images/image_set.h"
#include "images/staging.h"
#include "line/flotilla_doc.h"
#include "platform/clock.h"
#include "platform/win32/com_port.h"
#include "platform/win32/dynamic_library.h"
#include "platform/win32/registry.h"
#include "update/device_watch.h"

namespace flotilla::app {
namespace {

std::string ModuleFileName() {
  char name[MAX_PATH + 1] = {};
  const DWORD length = GetModuleFileNameA(nullptr, name, MAX_PATH);
  return length > 0 && length < MAX_PATH ? std::string(name, length) : std::string();
}

}  // namespace

int RunMainWindow(HINSTANCE instance, update::ProgramParts parts, const std::function<void()>& clean_up) {
  INITCOMMONCONTROLSEX controls{sizeof(controls), ICC_STANDARD_CLASSES | ICC_PROGRESS_CLASS};
  InitCommonControlsEx(&controls);
  platform::Win32SerialFactory serial_devices;
  platform::Win32Registry registry;
  platform::Win32Libraries libraries;
  line::CFlotillaDoc doc(line::DocEnvironment{serial_devices, platform::SystemClock(),
                                              GetSystemDefaultLangID(), ModuleFileName(),
                                              &parts.files});
  // Line 1 updates from the staged files.
  images::FillImageSetPaths(doc, 0, images::kStagingDirectory);
  // What the start-up left behind (a stop script that did not end) goes into line 1's history.
  if (parts.connection_manager)
    for (const std::string& note : parts.connection_manager->TakeNotes())
      doc.Line(0).history.Append(note, nullptr);
  MainWindow window(instance, doc);
  if (!window.Create()) {
    clean_up();
    return 1;
  }
  WindowPrompts prompts(window);
  // The re-plug worker, from now until the first operation starts. It ends, and releases the
  // library, before the clean-up deletes the library's file.
  discovery::ReplugThread replug(
      discovery::ReplugServices{libraries, prompts, platform::SystemClock(), doc.replug_enabled, nullptr},
      discovery::ReplugLibraryPath(images::kStagingDirectory));
  // Only line 0 has a diagnostics port at start-up, so it is the one line watched.
  update::DeviceWatchThread watch(line::LineContext{doc, registry, window, prompts, 0});
  LineWorkers workers;
  WindowLineServices services{doc, registry, window, prompts, watch, &replug, workers, parts,
                              parts.files.CurrentDirectory()};
  UninstallerStart uninstaller(window, doc, watch);
  window.SetUpdateCommand([&services, &uninstaller] {
    if (!uninstaller.Busy()) StartLineOperationFromWindow(services, 0);
  });
  window.SetUninstallCommand([&uninstaller] { uninstaller.Request(); });
  replug.Start();
  watch.Start();
  const int exit_code = window.RunMessageLoop();
  if (window.AnyLineRunning()) {
    // Closed while a line runs (the user said Yes): the process ends with the worker, which
    // is left on the stick as it is. The clean-up still runs, as far as it can while the
    // worker holds a file, and the connection manager is started again; then the end, before
    // the document and the window could be destroyed under the worker.
    replug.End();
    clean_up();
    ExitProcess(static_cast<UINT>(exit_code));
  }
  // Otherwise every worker has handed its line back and is on its way out (one in its
  // success box finds the window gone and ends the program itself); the re-plug worker ends
  // (a Replug call that runs is waited for) and lets the library go; the clean-up; the watch
  // ends at its next step (what it still shows finds the window gone and is dropped); then
  // the window object and the document.
  workers.JoinAll();
  uninstaller.Join();
  replug.End();
  clean_up();
  return exit_code;
}

}  // namespace flotilla::app
