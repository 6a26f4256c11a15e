// ImeiText: item 550's digits read back, and every way a value fails to be an IMEI.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "nvdata/stick_identity.h"
#include "sim/model/nv_store.h"
#include "test_bytes.h"

namespace flotilla::nvdata {
namespace {

protocol::NvData Value(const std::string& hex) {
  protocol::NvData value{};
  const std::vector<uint8_t> bytes = test::Bytes(hex);
  EXPECT_LE(bytes.size(), value.size());
  std::copy(bytes.begin(), bytes.begin() + std::min(bytes.size(), value.size()), value.begin());
  return value;
}

TEST(StickIdentityTest, ImeiTextReadsTheDigitsOfAWellFormedItemOnly) {
  struct Case {
    const char* name;
    std::string hex;  // the first bytes of the value; the rest zero
    const char* imei;
  };
  const Case cases[] = {
      {"every digit in its place", "08 0a 21 43 65 87 09 21 43", "012345678901234"},
      {"the first digit is the high nibble of byte 1", "08 1a 00 00 00 00 00 00 00", "100000000000000"},
      {"the last digit is the high nibble of byte 8", "08 0a 00 00 00 00 00 00 90", "000000000000009"},
      {"nines", "08 9a 99 99 99 99 99 99 99", "999999999999999"},
      {"what follows byte 8 is not looked at", "08 0a 21 43 65 87 09 21 43 ff 7e", "012345678901234"},
      {"length 7", "07 0a 21 43 65 87 09 21 43", ""},
      {"length 9", "09 0a 21 43 65 87 09 21 43", ""},
      {"length 0: an item never set", "", ""},
      {"type nibble 0", "08 00 21 43 65 87 09 21 43", ""},
      {"type nibble 0xb", "08 0b 21 43 65 87 09 21 43", ""},
      {"type nibble 0xf", "08 0f 21 43 65 87 09 21 43", ""},
      {"the first digit above 9", "08 aa 21 43 65 87 09 21 43", ""},
      {"a low digit nibble above 9", "08 0a 21 43 6c 87 09 21 43", ""},
      {"a high digit nibble above 9", "08 0a 21 43 65 87 09 b1 43", ""},
      {"the last digit above 9", "08 0a 21 43 65 87 09 21 f3", ""},
      {"every digit zero", "08 0a 00 00 00 00 00 00 00", ""},
      {"erased flash", std::string(2 * 128, 'f'), ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ImeiText(Value(c.hex)), c.imei);
  }
}

// The stick's own writer of the layout and this reader agree, for given IMEIs and for the
// ones a stick makes from its ESN.
TEST(StickIdentityTest, ImeiTextReadsWhatTheStickWrites) {
  for (const std::string imei : {"012345678901234", "999999999999999", "000000000000001"}) {
    SCOPED_TRACE(imei);
    EXPECT_EQ(ImeiText(sim::NvStore::ImeiValue(imei)), imei);
  }
  for (uint32_t esn : {0u, 1u, 0x80A1B2C3u, 0xFFFFFFFFu}) {
    SCOPED_TRACE(esn);
    const std::string imei = sim::NvStore::DefaultImei(esn);
    EXPECT_EQ(ImeiText(sim::NvStore::DefaultValue(kImeiNvItem, esn, "")), imei);
  }
}

}  // namespace
}  // namespace flotilla::nvdata
