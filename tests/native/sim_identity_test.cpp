// The simulated stick's identity: the IMEI in item 550 (--imei, or one made from the ESN), in
// the layout a real stick keeps it, and kept across runs like every other item.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "protocol/byte_order.h"
#include "sim/model/nv_store.h"
#include "sim/stick_sim_options.h"
#include "sim_stick_fixture.h"
#include "test_bytes.h"

namespace flotilla::sim {
namespace {

using test::Hex;

class SimIdentityTest : public StickFixture {
 protected:
  void TearDown() override {
    at_.reset();
    diag_.reset();
    stick_.reset();
    if (!dir_.empty()) std::filesystem::remove_all(dir_);
  }
  // Item 550 as the stick answers its NV read.
  std::vector<uint8_t> ReadImeiItem() {
    std::vector<uint8_t> request(133, 0);
    request[0] = 0x26;
    protocol::WriteLe16(request.data() + 1, kNvImeiItem);
    const std::vector<uint8_t> reply = Diag(request);
    if (reply.size() != 133 || protocol::ReadLe16(reply.data() + 131) != kNvDone) {
      ADD_FAILURE() << "item 550 not read: " << Hex(reply);
      return {};
    }
    return std::vector<uint8_t>(reply.begin() + 3, reply.begin() + 131);
  }
  void UseStateDir() {
    dir_ = ::testing::TempDir() + "sim_identity_" +
           ::testing::UnitTest::GetInstance()->current_test_info()->name() + "_" +
           std::to_string(::getpid());
    std::filesystem::remove_all(dir_);
    config_.state_dir = dir_;
  }
  std::string dir_;
};

TEST_F(SimIdentityTest, Item550HoldsTheImeiInItsBcdLayout) {
  struct Case {
    const char* imei;
    const char* head;  // bytes 0-8; the other 119 are zero
  };
  const Case cases[] = {
      {"012345678901234", "08 0a 21 43 65 87 09 21 43"},
      {"999999999999999", "08 9a 99 99 99 99 99 99 99"},
      {"100000000000000", "08 1a 00 00 00 00 00 00 00"},
      {"000000000000009", "08 0a 00 00 00 00 00 00 90"},
      {"123456789012347", "08 1a 32 54 76 98 10 32 74"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.imei);
    config_.imei = c.imei;
    Start();
    const std::vector<uint8_t> item = ReadImeiItem();
    ASSERT_EQ(item.size(), 128u);
    EXPECT_EQ(Hex(item.data(), 9), c.head);
    EXPECT_EQ(std::vector<uint8_t>(item.begin() + 9, item.end()), std::vector<uint8_t>(119, 0));
  }
}

// Without --imei each ESN gives its own IMEI, a well-formed one with its check digit.
TEST_F(SimIdentityTest, WithoutAnImeiEachEsnGivesItsOwn) {
  struct Case {
    uint32_t esn;
    const char* imei;
  };
  const Case cases[] = {
      {0x80A1B2C3, "001721580807071"},  // the ESN every stick has unless told otherwise
      {0x80A1B2C4, "001721580807089"},
      {0, "001700000000004"},
      {0xFFFFFFFF, "001742949672956"},
  };
  std::set<std::vector<uint8_t>> items;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.imei);
    EXPECT_EQ(NvStore::DefaultImei(c.esn), c.imei);
    config_.esn = c.esn;
    Start();
    const std::vector<uint8_t> item = ReadImeiItem();
    const NvValue expected = NvStore::ImeiValue(c.imei);
    EXPECT_EQ(item, std::vector<uint8_t>(expected.begin(), expected.end()));
    items.insert(item);
  }
  EXPECT_EQ(items.size(), std::size(cases));
}

// The kept store is the stick: a later start with another IMEI does not change item 550.
TEST_F(SimIdentityTest, AKeptStoreWinsOverTheImeiOfALaterStart) {
  UseStateDir();
  config_.imei = "012345678901234";
  Start();
  ASSERT_TRUE(stick_->Model().NvError().empty()) << stick_->Model().NvError();
  EXPECT_EQ(Hex(ReadImeiItem().data(), 9), "08 0a 21 43 65 87 09 21 43");
  config_.imei = "999999999999999";
  Start();
  EXPECT_EQ(Hex(ReadImeiItem().data(), 9), "08 0a 21 43 65 87 09 21 43");
  // A fresh store takes it.
  std::filesystem::remove_all(dir_);
  Start();
  EXPECT_EQ(Hex(ReadImeiItem().data(), 9), "08 9a 99 99 99 99 99 99 99");
}

// stick-sim --imei takes exactly 15 decimal digits; anything else is bad usage (exit 2) and
// says what the option takes.
TEST(SimImeiOptionTest, TakesFifteenDecimalDigitsOnly) {
  struct Case {
    std::vector<std::string> args;
    int rc;
    const char* imei;  // what the stick is given when it goes on
  };
  const Case cases[] = {
      {{"--imei", "012345678901234"}, 0, "012345678901234"},
      {{"--esn", "7", "--imei", "999999999999999"}, 0, "999999999999999"},
      {{"--esn", "7"}, 0, ""},  // made from the ESN
      {{"--imei", "01234567890123"}, 2, ""},
      {{"--imei", "0123456789012345"}, 2, ""},
      {{"--imei", "01234567890123a"}, 2, ""},
      {{"--imei", "+12345678901234"}, 2, ""},
      {{"--imei", " 12345678901234"}, 2, ""},
      {{"--imei", "0x1234567890123"}, 2, ""},
      {{"--imei", ""}, 2, ""},
      {{"--imei"}, 2, ""},
  };
  for (const Case& c : cases) {
    std::string line = "stick-sim";
    std::vector<char*> argv = {const_cast<char*>("stick-sim")};
    std::vector<std::string> args = c.args;
    for (std::string& a : args) {
      line += " '" + a + "'";
      argv.push_back(a.data());
    }
    SCOPED_TRACE(line);
    SimOptions options;
    ::testing::internal::CaptureStderr();
    const int rc = ParseSimOptions(static_cast<int>(argv.size()), argv.data(), options);
    const std::string said = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(rc, c.rc);
    if (rc == 0) {
      EXPECT_EQ(options.stick.imei, c.imei);
      EXPECT_EQ(said, "");
    } else {
      EXPECT_NE(said.find("--imei"), std::string::npos) << said;
      EXPECT_NE(said.find("usage: stick-sim"), std::string::npos) << said;
      if (args.size() == 2) {
        EXPECT_NE(said.find("exactly 15 decimal digits"), std::string::npos) << said;
      }
    }
  }
}

}  // namespace
}  // namespace flotilla::sim
