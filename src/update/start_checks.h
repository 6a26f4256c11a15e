// The start checks: what the window thread does when the user starts an operation on a line,
// up to the worker's start, and the compatibility check on the device's model.
#pragma once

#include <string>

#include "line/line_context.h"
#include "nvdata/nv_file_check.h"
#include "platform/files.h"
#include "platform/prompts.h"

namespace flotilla::update {

// The model tag that the update's images fit, searched in version string 9.
constexpr char kModelTag[] = "VELQ482B3";

// What a start needs of the program's threads; its boxes go through the line's prompts.
class StartThreads {
 public:
  virtual ~StartThreads() = default;
  // Asks the line's device watch and the re-plug worker to stop. It need not wait for them:
  // the worker does, before its first use of the line's ports, so the window never waits for
  // an exchange of the watch to end.
  virtual void PauseWatchers(int line) = 0;
  // Lets them look for the stick again, when no worker was made to do it at its end.
  virtual void ResumeWatchers(int line) = 0;
  // Creates the worker of `operation` for the line. False when no thread could be made.
  virtual bool StartWorker(int line, line::LineOperation operation) = 0;
};

// The compatibility check on the document's model text: true when it holds the tag; otherwise
// the box, then the close request, then false.
bool CheckDeviceModel(line::CFlotillaDoc& doc, platform::Prompts& prompts);

// Starts the line's operation (the line's `operation`); false when nothing was started, and
// at once when the line runs already. The running flag is set before anything of the
// operation starts, the line's controls are disabled after it. A start whose thread could not
// be made ends as every job does: the line is finished with a failure (LineDisplay::LineFinished).
// The model text is taken from version string 9 first.
bool StartLineOperation(line::LineContext& context, platform::FileSystem& files, StartThreads& threads);

// The start box for a default NV file that NvMode 3 cannot load: names the file and what is
// wrong with it ("Line1 default NV file C:\NV\default.nvm does not exist!").
std::string DefaultNvFileText(const nvdata::NvFileVerdict& verdict, const std::string& path, int line,
                              bool german);

// Whether `path` can take a new NV backup, found out without touching a file that is there:
// a scratch file beside it is created and removed again.
bool CanWriteBeside(platform::FileSystem& files, const std::string& path);

}  // namespace flotilla::update
