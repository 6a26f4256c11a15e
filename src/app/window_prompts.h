// WindowPrompts: the boxes, the close request and the program's end, as the main window shows
// and answers them; the one way a start or a worker reaches the window's modal parts.
#pragma once

#include "app/main_window.h"
#include "platform/prompts.h"

namespace flotilla::app {

class WindowPrompts : public platform::Prompts {
 public:
  explicit WindowPrompts(MainWindow& window) : window_(window) {}
  void ShowBox(platform::BoxKind kind, const std::string& text) override;
  bool AskYesNo(const std::string& text) override;
  void RequestClose() override { window_.RequestClose(); }
  // A successful update ends the program with exit code 0.
  void EndProgram() override { ExitProcess(0); }

 private:
  MainWindow& window_;
};

}  // namespace flotilla::app
