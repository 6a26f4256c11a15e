// UTF-8 <-> UTF-16 with the system's own converters.
#include "platform/win32/wide_text.h"

#include <windows.h>

namespace flotilla::platform {

// Both conversions keep GetLastError, so a caller may convert a text between a failed call
// and its report of the error.
std::wstring WideFromUtf8(const std::string& text) {
  if (text.empty()) return std::wstring();
  const DWORD error = GetLastError();
  const int size = static_cast<int>(text.size());
  const int length = MultiByteToWideChar(CP_UTF8, 0, text.data(), size, nullptr, 0);
  std::wstring wide(static_cast<size_t>(length > 0 ? length : 0), L'\0');
  if (length > 0) MultiByteToWideChar(CP_UTF8, 0, text.data(), size, &wide[0], length);
  SetLastError(error);
  return wide;
}

std::string Utf8FromWide(const std::wstring& text) {
  if (text.empty()) return std::string();
  const DWORD error = GetLastError();
  const int size = static_cast<int>(text.size());
  const int length = WideCharToMultiByte(CP_UTF8, 0, text.data(), size, nullptr, 0, nullptr, nullptr);
  std::string narrow(static_cast<size_t>(length > 0 ? length : 0), '\0');
  if (length > 0) WideCharToMultiByte(CP_UTF8, 0, text.data(), size, &narrow[0], length, nullptr, nullptr);
  SetLastError(error);
  return narrow;
}

std::string Utf8FromWide(const wchar_t* text) {
  return text ? Utf8FromWide(std::wstring(text)) : std::string();
}

}  // namespace flotilla::platform
