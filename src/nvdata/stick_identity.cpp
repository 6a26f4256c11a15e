// ImeiText: item 550's BCD digits read back, trusting nothing in them.
#include "nvdata/stick_identity.h"

namespace flotilla::nvdata {
namespace {

constexpr uint8_t kImeiLength = 8;
constexpr uint8_t kImeiType = 0x0A;
constexpr size_t kImeiDigits = 15;

}  // namespace

std::string ImeiText(const protocol::NvData& value) {
  if (value[0] != kImeiLength || (value[1] & 0x0F) != kImeiType) return "";
  // The nibbles in the order of the digits: the high one of byte 1, then low before high.
  uint8_t nibbles[kImeiDigits];
  nibbles[0] = static_cast<uint8_t>(value[1] >> 4);
  for (size_t k = 1; k <= 7; ++k) {
    nibbles[2 * k - 1] = static_cast<uint8_t>(value[k + 1] & 0x0F);
    nibbles[2 * k] = static_cast<uint8_t>(value[k + 1] >> 4);
  }
  std::string digits;
  bool any_set = false;
  for (uint8_t nibble : nibbles) {
    if (nibble > 9) return "";
    any_set = any_set || nibble != 0;
    digits += static_cast<char>('0' + nibble);
  }
  return any_set ? digits : "";
}

}  // namespace flotilla::nvdata
