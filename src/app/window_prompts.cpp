// The window's boxes: each kind with its caption and icon, shown by the window thread.
#include "app/window_prompts.h"

#include "app/form_texts.h"

namespace flotilla::app {

void WindowPrompts::ShowBox(platform::BoxKind kind, const std::string& text) {
  switch (kind) {
    case platform::BoxKind::Message: window_.Ask(text, kWindowCaption, MB_OK); break;
    case platform::BoxKind::Mismatch: window_.Ask(text, kWindowCaption, MB_OK | MB_ICONEXCLAMATION); break;
    case platform::BoxKind::Error: window_.Ask(text, "Error", MB_OK | MB_ICONERROR); break;
    case platform::BoxKind::Success: window_.Ask(text, kWindowCaption, MB_OK | MB_ICONINFORMATION); break;
  }
}

bool WindowPrompts::AskYesNo(const std::string& text) {
  return window_.Ask(text, kWindowCaption, MB_YESNO | MB_ICONQUESTION) == IDYES;
}

}  // namespace flotilla::app
