// UTF-8 <-> UTF-16 with the system's own converters.
#include "platform/win32/wide_text.h"

#include <windows.h>

namespace flotilla::platform {

// Both conversions keep GetLastError, so a caller may convert a text between a failed call
// and its report of the error.
std::wstring WideFromUtf8(const std::string& text) {
  // Empty text returns before any system call, so the saved and restored last error is never even
  // touched for it.
  if (text.empty()) return std::wstring();
  const DWORD error = GetLastError();
  const int size = static_cast<int>(text.size());
  // The first call, with no buffer, only measures: it gives the count of UTF-16 units needed.
  // Passing the byte count rather than -1 means the terminating NUL is neither read nor counted.
  const int length = MultiByteToWideChar(CP_UTF8, 0, text.data(), size, nullptr, 0);
  // When conversion fails, `length` is 0 or less and the result is an empty string, not an error.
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
  // A null pointer gives an empty string rather than being read.
  return text ? Utf8FromWide(std::wstring(text)) : std::string();
}

// FormatMessageW allocates `buffer` itself, so it must be released with LocalFree. Trailing CR,
// LF, spaces and full stops are stripped, and a code with no system text becomes "error " followed
// by the decimal code. The saved last error is restored before returning.
std::string SystemErrorText(unsigned long code) {
  const DWORD error = GetLastError();
  wchar_t* buffer = nullptr;
  const DWORD length = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, static_cast<DWORD>(code), 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
  std::wstring text = length && buffer ? std::wstring(buffer, length) : std::wstring();
  if (buffer) LocalFree(buffer);
  while (!text.empty() && (text.back() == L'\r' || text.back() == L'\n' || text.back() == L' ' ||
                           text.back() == L'.'))
    text.pop_back();
  SetLastError(error);
  if (text.empty()) return "error " + std::to_string(code);
  return Utf8FromWide(text);
}

}  // namespace flotilla::platform
