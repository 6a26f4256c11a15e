// UTF-8 inside the program, UTF-16 at the Win32 boundary: the two conversions every wide call uses.
#pragma once

#include <string>

namespace flotilla::platform {

// Invalid UTF-8 turns into U+FFFD rather than failing, so a path is never silently cut short.
std::wstring WideFromUtf8(const std::string& text);
std::string Utf8FromWide(const std::wstring& text);
std::string Utf8FromWide(const wchar_t* text);

// The system's own text for the error code `code` (a GetLastError value), in UTF-8 without its
// closing full stop and line break ("The system cannot find the file specified"); "error N"
// when the system has no text for it. Keeps GetLastError.
std::string SystemErrorText(unsigned long code);

}  // namespace flotilla::platform
