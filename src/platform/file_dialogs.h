// The file dialogs seam: the folder browser and the file-open dialog.
#pragma once

#include <optional>
#include <string>

namespace flotilla::platform {

// The folder browser and the file-open dialog; each returns the chosen path, or nothing when
// the user cancelled.
class FileDialogs {
 public:
  virtual ~FileDialogs() = default;
  virtual std::optional<std::string> BrowseForFolder(const std::string& title) = 0;
  // `filter` in the dialog's own form, such as "NV files (*.nvm)|*.nvm||".
  virtual std::optional<std::string> ChooseFileToOpen(const std::string& filter) = 0;
};

}  // namespace flotilla::platform
