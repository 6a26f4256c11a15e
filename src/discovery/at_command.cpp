// SendLineAtCommand over the line's AT channel.
#include "discovery/at_command.h"

namespace flotilla::discovery {

int SendLineAtCommand(line::CFlotillaDoc& doc, int line, const std::string& command) {
  std::string answer;
  return doc.Line(line).at_channel.Command(command, answer) ? 1 : 0;
}

}  // namespace flotilla::discovery
