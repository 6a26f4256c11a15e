// The IMEI item's digits.
#include "nvdata/stick_identity.h"

namespace flotilla::nvdata {

std::string ImeiText(const protocol::NvData& value) {
  if (value[0] != 8 || (value[1] & 0x0F) != 0x0A) return "";
  std::string digits;
  digits.push_back(static_cast<char>(value[1] >> 4));
  for (size_t i = 2; i <= 8; ++i) {
    digits.push_back(static_cast<char>(value[i] & 0x0F));
    digits.push_back(static_cast<char>(value[i] >> 4));
  }
  bool any = false;
  for (char& d : digits) {
    if (d > 9) return "";
    any = any || d != 0;
    d = static_cast<char>('0' + d);
  }
  return any ? digits : "";
}

}  // namespace flotilla::nvdata
