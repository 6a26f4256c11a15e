// The stick's IMEI as its NV item holds it.
#pragma once

#include <string>

#include "protocol/diag.h"

namespace flotilla::nvdata {

// The 15 digits of an IMEI item (length byte 8, then the digits as nibbles, low nibble first,
// the first low nibble 0xA as the type marker). Empty when the value is no well-formed IMEI:
// another length, another marker, a nibble above 9, or nothing but zeros.
std::string ImeiText(const protocol::NvData& value);

}  // namespace flotilla::nvdata
