// The IMEI item as a stick holds it, for tests that give a stick or a backup an identity.
#pragma once

#include <array>
#include <cstdint>
#include <string>

namespace flotilla::test {

// The 128-byte item of 15 `digits`: length 8, then the digits low nibble first behind the
// type marker 0xA.
inline std::array<uint8_t, 128> ImeiItem(const std::string& digits) {
  std::array<uint8_t, 128> value{};
  value[0] = 8;
  value[1] = static_cast<uint8_t>((digits[0] - '0') << 4 | 0x0A);
  for (size_t i = 1; i < 15; i += 2)
    value[2 + i / 2] = static_cast<uint8_t>((digits[i + 1] - '0') << 4 | (digits[i] - '0'));
  return value;
}

}  // namespace flotilla::test
