// What tells one stick from another in its NV items: the IMEI of item 550.
#pragma once

#include <cstdint>
#include <string>

#include "protocol/diag.h"

namespace flotilla::nvdata {

constexpr uint16_t kImeiNvItem = 550;

// The 15 digits of the IMEI that an item 550 value holds, or "" when the value is not a
// well-formed IMEI. The layout: byte 0 the length, 8; then the digits as BCD, low nibble
// first, behind the type nibble 0xA: byte 1 = d1 << 4 | 0xA, byte 2 = d3 << 4 | d2, ...,
// byte 8 = d15 << 4 | d14. Not well-formed: another length, another type nibble, a digit
// nibble above 9, or every digit zero (an item never set). The bytes after byte 8 are not
// looked at.
std::string ImeiText(const protocol::NvData& value);

}  // namespace flotilla::nvdata
