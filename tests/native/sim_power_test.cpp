// The stick whose power or cable is cut: at every request of a download it loses the request
// and what it held in RAM, and powers on in the mode its flash dictates, with the NV items a
// cut file system leaves.
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "platform/memory_registry.h"
#include "sim_stick_fixture.h"
#include "test_bytes.h"

namespace flotilla::sim {
namespace {

namespace fs = std::filesystem;
using test::Bytes;
using test::Hex;

constexpr char kProgrammer[] = "PRG!";
constexpr char kAtEnum[] = "SYSTEM\\CurrentControlSet\\Services\\qcusbmdm6k\\Enum";
constexpr char kDiagEnum[] = "SYSTEM\\CurrentControlSet\\Services\\qcusbser6k\\Enum";

std::string Ascii(const std::string& text) { return Hex(std::vector<uint8_t>(text.begin(), text.end())); }

// What the stick powers on into after a cut at a step.
struct PowerOn {
  StickMode mode;
  bool nv_kept;  // false: the file system was cut, the IMEI item is gone
};
constexpr PowerOn kFirmware{StickMode::Firmware, true};
constexpr PowerOn kDownloader{StickMode::BootDownloader, true};
constexpr PowerOn kFreshFileSystem{StickMode::Firmware, false};

struct Step {
  std::string name;
  StickMode mode;  // the mode that receives the request
  std::string hex;
  PowerOn after_cut;
};

// A whole download as the host drives it, from the firmware to the programmer's reset, each
// request with what a cut at it leaves.
std::vector<Step> Download() {
  std::vector<Step> steps = {
      {"offline", StickMode::Firmware, "29 01 00", kFirmware},
      {"prepare", StickMode::Firmware, "5c 01 00 c2 01 00", kFirmware},
      {"switch", StickMode::Firmware, "3a", kFirmware},
      {"programmer upload", StickMode::BootDownloader, "0f 00 80 00 00 00 04 " + Ascii(kProgrammer), kFirmware},
      {"go", StickMode::BootDownloader, "05 00 80 00 00", kFirmware},
      {"hello", StickMode::FlashProgrammer, "01 " + Ascii("QCOM fast download protocol host") + " 02 02 03", kFirmware},
      {"security mode", StickMode::FlashProgrammer, "17 01", kFirmware},
      // Lost with the request: the old table and images stay whole.
      {"partition table", StickMode::FlashProgrammer, "19 01 " + Ascii("FLPT"), kFirmware},
  };
  for (int type : kLaidOutImages) {
    const std::string t = std::to_string(type);
    const bool header = type == 4 || type == 5 || type == 10;
    const bool fs = type == kFileSystemImage;
    char code[3];
    std::snprintf(code, sizeof code, "%02x", type);
    // An open that is lost leaves the file system missing after the new table; once opened it
    // is erased, and the firmware makes a fresh one.
    const PowerOn written = fs ? kFreshFileSystem : kDownloader;
    steps.push_back({"open " + t, StickMode::FlashProgrammer,
                     std::string("1b ") + code + (header ? " " + Ascii("HDR!") : ""), kDownloader});
    steps.push_back({"first block " + t, StickMode::FlashProgrammer, "07 00 00 00 00 " + Ascii("BODY"), written});
    steps.push_back({"second block " + t, StickMode::FlashProgrammer, "07 04 00 00 00 " + Ascii("MORE"), written});
    steps.push_back({"close " + t, StickMode::FlashProgrammer, "15", written});
  }
  steps.push_back({"restart", StickMode::FlashProgrammer, "0b", kFirmware});
  return steps;
}

const char* ModeKey(StickMode mode) {
  switch (mode) {
    case StickMode::BootDownloader: return "downloader";
    case StickMode::FlashProgrammer: return "stream";
    default: return "firmware";
  }
}

class SimPowerTest : public StickFixture {
 protected:
  void StartStick() {
    config_.check_programmer = true;
    config_.programmer.assign(kProgrammer, kProgrammer + sizeof kProgrammer - 1);
    Start();
    stick_->SetRegistry(&registry_);
  }

  // Sends one request framed as the stick's mode frames it; the unframed answer in hex, or
  // empty for silence.
  std::string Send(const std::string& hex) {
    const bool flagged = stick_->Model().Mode() != StickMode::Firmware;
    const protocol::PacketMode mode = flagged ? protocol::PacketMode::BootDownload : protocol::PacketMode::Diag;
    const std::vector<uint8_t> packet = Bytes(hex);
    std::vector<uint8_t> frame(protocol::MaxFrameLength(packet.size()));
    frame.resize(protocol::FramePacket(mode, packet.data(), packet.size(), frame.data(), frame.size()));
    std::vector<uint8_t> reply = SendRaw(*diag_, frame);
    if (reply.empty()) return "";
    size_t length = reply.size();
    if (protocol::UnframeInPlace(mode, reply.data(), length, reply.size()) != protocol::UnframeStatus::Ok ||
        length < 2)
      return "unframeable " + Hex(reply);
    return Hex(reply.data(), length - 2);
  }

  // Sends the steps from `from` up to (not including) `to`, following the switch's
  // re-enumeration and the programmer's reset.
  void Run(const std::vector<Step>& steps, size_t from, size_t to) {
    for (size_t i = from; i < to; ++i) {
      SCOPED_TRACE(steps[i].name);
      ASSERT_EQ(stick_->Model().Mode(), steps[i].mode);
      ASSERT_NE(Send(steps[i].hex), "");
      if (steps[i].hex == "3a" || steps[i].hex == "0b") Reopen(config_.reset_drop_ms + config_.reenum_ms + kSettleMs);
    }
  }

  // New handles on the ports that are there after `wait_ms`.
  void Reopen(uint32_t wait_ms) {
    clock_.Advance(wait_ms);
    stick_->Update();
    at_ = stick_->CreateSerialDevice();
    diag_ = stick_->CreateSerialDevice();
    at_->Open(kAtPort, 115200, 8, 1);
    ASSERT_TRUE(diag_->Open(kDiagPort, 115200, 8, 1));
  }

  bool Registered(const char* key) {
    platform::RegistryHandle handle = 0;
    if (stick_->HostRegistry().OpenLocalMachineKey(key, 0, handle) != platform::kRegistryOk) return false;
    stick_->HostRegistry().CloseKey(handle);
    return true;
  }

  uint16_t Imei() {
    NvValue value{};
    return stick_->Model().Nv().Read(kNvImeiItem, value);
  }

  // The ports as a host finds them in the mode the stick runs: both in the firmware; in the
  // download modes the DIAG port alone, registered as the DIAG port, with the boot downloader
  // answering its no-op there.
  void ExpectPortsOf(StickMode mode) {
    const bool firmware = mode == StickMode::Firmware;
    EXPECT_EQ(Registered(kAtEnum), firmware);
    EXPECT_TRUE(Registered(kDiagEnum));
    EXPECT_EQ(at_->IsOpen(), firmware);
    if (mode == StickMode::BootDownloader) {
      EXPECT_EQ(Send("06"), "02");
    }
  }

  platform::MemoryRegistry registry_;
};

TEST_F(SimPowerTest, ACutAtEachRequestOfADownloadPowersOnAsTheFlashDictates) {
  const std::vector<Step> steps = Download();
  for (size_t cut = 0; cut < steps.size(); ++cut) {
    const Step& step = steps[cut];
    SCOPED_TRACE("cut at " + step.name);
    StartStick();
    ASSERT_EQ(Imei(), kNvDone);

    // The rule names the request by its mode, code and count among its kind.
    const uint8_t code = Bytes(step.hex)[0];
    int nth = 1;
    for (size_t i = 0; i < cut; ++i) nth += steps[i].mode == step.mode && Bytes(steps[i].hex)[0] == code;
    std::string error;
    ASSERT_TRUE(stick_->SetFaultPlan("{\"rules\": [{\"mode\": \"" + std::string(ModeKey(step.mode)) +
                                         "\", \"code\": " + std::to_string(code) + ", \"nth\": " +
                                         std::to_string(nth) + ", \"action\": \"power_off\"}]}",
                                     error))
        << error;
    Run(steps, 0, cut);
    if (HasFatalFailure()) return;
    EXPECT_EQ(Send(step.hex), "") << "the cut request was answered";
    EXPECT_EQ(stick_->Model().Config().faults.Rules()[0].acted, 1u);
    EXPECT_TRUE(stick_->PoweredOff());
    EXPECT_FALSE(stick_->PortsPresent());
    EXPECT_FALSE(Registered(kDiagEnum));
    // Off until told, however long.
    clock_.Advance(600000);
    EXPECT_TRUE(stick_->PoweredOff());
    EXPECT_EQ(diag_->Write(Bytes("7e 06").data(), 2), 0u);

    ASSERT_TRUE(stick_->PowerOn());
    EXPECT_FALSE(stick_->PoweredOff());
    EXPECT_EQ(stick_->Model().Mode(), step.after_cut.mode);
    EXPECT_EQ(Imei(), step.after_cut.nv_kept ? kNvDone : kNvNotActive);
    NvValue esn{};
    EXPECT_EQ(stick_->Model().Nv().Read(0, esn), kNvDone) << "the read-only ESN stays";
    Reopen(0);
    ExpectPortsOf(step.after_cut.mode);

    if (step.after_cut.mode == StickMode::BootDownloader) {
      // Finishing the download from the boot downloader brings the firmware back, whole.
      Run(steps, 3, steps.size());
      EXPECT_EQ(stick_->Model().Mode(), StickMode::Firmware);
      EXPECT_EQ(stick_->Flash().Check(), FlashStore::BootCheck::Whole);
    }
    if (HasFatalFailure()) return;
  }
}

TEST_F(SimPowerTest, ATimedCutPowersOnByItselfWithoutTheProgrammer) {
  StartStick();
  const std::vector<Step> steps = Download();
  size_t amss_block = 0;
  while (steps[amss_block].name != "first block 5") ++amss_block;
  Run(steps, 0, amss_block);
  std::string error;
  ASSERT_TRUE(stick_->SetFaultPlan(
      R"({"rules": [{"mode": "stream", "code": "0x07", "nth": 1, "action": "power_off", "away_ms": 2000}]})", error))
      << error;
  EXPECT_EQ(Send(steps[amss_block].hex), "");  // kSettleMs of virtual time pass meanwhile
  clock_.Advance(2000 - kSettleMs - 1);
  EXPECT_TRUE(stick_->PoweredOff());
  clock_.Advance(1);
  EXPECT_FALSE(stick_->PoweredOff());
  EXPECT_TRUE(stick_->PortsPresent());
  EXPECT_FALSE(stick_->PowerOn()) << "the power is on already";
  EXPECT_EQ(stick_->Model().Mode(), StickMode::BootDownloader);
  EXPECT_EQ(stick_->Flash().Unfinished(), std::set<int>{5});
  Reopen(0);
  ExpectPortsOf(StickMode::BootDownloader);
  // The programmer is gone with the RAM: a stream request is not understood.
  EXPECT_EQ(Send("09 01"), "03 00 06");
  EXPECT_NE(std::find(log_.begin(), log_.end(), "power on: flash not whole, boot downloader (unfinished: 5; "
                                                "missing after the partition table: 5 9 10)"),
            log_.end());
}

TEST_F(SimPowerTest, ACutOnTheAtPortPowersOnInTheFirmware) {
  StartStick();
  std::string error;
  ASSERT_TRUE(stick_->SetFaultPlan(R"({"rules": [{"port": "at", "command": "AT+GMR", "action": "power_off"}]})", error))
      << error;
  EXPECT_EQ(AtText("AT+GMR\rAT\r"), "") << "nothing after the cut is read";
  EXPECT_EQ(stick_->Model().Config().faults.Rules()[0].acted, 1u);
  EXPECT_TRUE(stick_->PoweredOff());
  ASSERT_TRUE(stick_->PowerOn());
  EXPECT_EQ(stick_->Model().Mode(), StickMode::Firmware);
  Reopen(0);
  ExpectPortsOf(StickMode::Firmware);
}

TEST_F(SimPowerTest, AHostThatDiesLeavesTheStickInItsMode) {
  const std::vector<Step> steps = Download();
  for (const char* last : {"go", "first block 5"}) {
    SCOPED_TRACE(std::string("host gone after ") + last);
    StartStick();
    size_t end = 0;
    while (steps[end].name != last) ++end;
    Run(steps, 0, end);
    const StickMode mode = stick_->Model().Mode();
    at_.reset();
    diag_.reset();
    clock_.Advance(600000);
    EXPECT_FALSE(stick_->PoweredOff());
    EXPECT_EQ(stick_->Model().Mode(), mode);
    Reopen(0);
    EXPECT_FALSE(at_->IsOpen());
    EXPECT_EQ(Send(mode == StickMode::BootDownloader ? "06" : "09 01"),
              mode == StickMode::BootDownloader ? "02" : "0a 01");
  }
}

TEST_F(SimPowerTest, AStickStoppedWhileOffPowersOnFromItsStateAsTheFlashDictates) {
  const fs::path dir = fs::path(::testing::TempDir()) / ("sim-power-" + std::to_string(::getpid()));
  fs::remove_all(dir);
  config_.state_dir = dir.string();
  StartStick();
  const std::vector<Step> steps = Download();
  size_t efs_block = 0;
  while (steps[efs_block].name != "first block 9") ++efs_block;
  std::string error;
  ASSERT_TRUE(stick_->SetFaultPlan(R"({"rules": [{"mode": "stream", "code": 7, "nth": 11, "action": "power_off"}]})", error))
      << error;
  Run(steps, 0, efs_block);
  EXPECT_EQ(Send(steps[efs_block].hex), "");
  ASSERT_TRUE(stick_->PoweredOff());
  EXPECT_TRUE(fs::exists(dir / "power-cut"));

  StickModel again(config_);
  EXPECT_EQ(again.Mode(), StickMode::Firmware);
  NvValue value{};
  EXPECT_EQ(again.Nv().Read(kNvImeiItem, value), kNvNotActive);
  EXPECT_EQ(again.Flash().Check(), FlashStore::BootCheck::Whole);
  EXPECT_FALSE(fs::exists(dir / "power-cut"));
  at_.reset();
  diag_.reset();
  stick_.reset();
  fs::remove_all(dir);
}

TEST_F(SimPowerTest, ThePlanTakesPowerOffOnEitherPortOffUntilToldByDefault) {
  struct Case {
    const char* json;
    uint32_t away_ms;
  } cases[] = {
      {R"({"rules": [{"code": "0x29", "action": "power_off"}]})", 0},
      {R"({"rules": [{"code": "0x29", "action": "power_off", "away_ms": 1500}]})", 1500},
      {R"({"rules": [{"port": "at", "command": "AT", "action": "power_off", "away_ms": "0"}]})", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.json);
    FaultPlan plan;
    std::string error;
    ASSERT_TRUE(FaultPlan::Parse(c.json, plan, error)) << error;
    EXPECT_EQ(plan.Rules()[0].action, FaultAction::PowerOff);
    EXPECT_EQ(plan.Rules()[0].away_ms, c.away_ms);
    EXPECT_STREQ(FaultActionName(plan.Rules()[0].action), "power_off");
  }
}

}  // namespace
}  // namespace flotilla::sim
