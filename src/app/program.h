// RunMainWindow: the program's composition root, from the window's creation to its end.
#pragma once

#include <windows.h>

#include <functional>

#include "update/program_update_host.h"

namespace flotilla::app {

// Composes the program around the form: the document on the Win32 serial ports and registry,
// the language of the system, line 1's image set from the staged files, the window, the
// re-plug worker and line 0's device watch; `parts` are what an update uses besides the line.
// `clean_up` runs once the window is gone and the re-plug worker has released its library,
// also when the window was closed during an update, which then ends the process right after
// it. Returns the exit code.
int RunMainWindow(HINSTANCE instance, update::ProgramParts parts, const std::function<void()>& clean_up);

}  // namespace flotilla::app
