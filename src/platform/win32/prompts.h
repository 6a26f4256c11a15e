// The Windows prompts backend before the main window exists: message boxes through
// MessageBoxW, and no window to close or end.
#pragma once

#include <windows.h>

#include <string>
#include <utility>

#include "platform/prompts.h"

namespace flotilla::platform {

class Win32Prompts : public Prompts {
 public:
  // `caption`: the title of every box, the program's name as its window shows it (UTF-8).
  explicit Win32Prompts(std::string caption, HWND owner = nullptr)
      : caption_(std::move(caption)), owner_(owner) {}
  void ShowBox(BoxKind kind, const std::string& text) override;
  bool AskYesNo(const std::string& text) override;
  void RequestClose() override {}
  void EndProgram() override { ExitProcess(0); }

 private:
  std::string caption_;
  HWND owner_;
};

}  // namespace flotilla::platform
