// SendLineAtCommand: one AT command to a line's stick, on its open AT channel.
#pragma once

#include <string>

#include "line/flotilla_doc.h"

namespace flotilla::discovery {

// 1 when the stick answered and the answer is not "error"; nothing is opened for it.
int SendLineAtCommand(line::CFlotillaDoc& doc, int line, const std::string& command);

}  // namespace flotilla::discovery
