// The Windows prompts backend.
#include "platform/win32/prompts.h"

#include "platform/win32/wide_text.h"

namespace flotilla::platform {

void Win32Prompts::ShowBox(BoxKind kind, const std::string& text) {
  // The application's message box: its title is the program's name, as the window's is.
  UINT style = MB_OK;
  std::string caption = caption_;
  switch (kind) {
    case BoxKind::Message: break;
    case BoxKind::Mismatch: style |= MB_ICONEXCLAMATION; break;
    case BoxKind::Error:
      style |= MB_ICONERROR;
      caption = "Error";
      break;
    case BoxKind::Success: style |= MB_ICONINFORMATION; break;
  }
  MessageBoxW(owner_, WideFromUtf8(text).c_str(), WideFromUtf8(caption).c_str(), style);
}

bool Win32Prompts::AskYesNo(const std::string& text) {
  return MessageBoxW(owner_, WideFromUtf8(text).c_str(), WideFromUtf8(caption_).c_str(),
                     MB_YESNO | MB_ICONQUESTION) == IDYES;
}

}  // namespace flotilla::platform
