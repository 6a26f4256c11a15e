// The real stick-sim program over pseudo-terminals with its power cut in the middle of the
// images by its fault plan: the ports drop at once and stay away until tools/sim-ctl powers
// the stick on, and then it comes up in its boot downloader, its DIAG port alone.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "protocol/framing.h"
#include "pty_client.h"

namespace flotilla {
namespace {

using Bytes = std::vector<uint8_t>;
using protocol::PacketMode;
using test::Exists;
using test::ReadyValue;
using test::WaitFor;
using Port = test::PtyClient;

// Text copies the string's bytes as they are, with no terminator, so Text("PRG!") adds exactly
// four bytes to a request.
Bytes Text(const std::string& text) { return Bytes(text.begin(), text.end()); }
// Join takes the head by value and appends the tail to it, so two brace lists can be joined into
// one request without a named buffer.
Bytes Join(Bytes head, const Bytes& tail) {
  head.insert(head.end(), tail.begin(), tail.end());
  return head;
}

// FileText reads the whole file into a string; a file that cannot be opened gives an empty string,
// so a later find on it fails the expectation rather than the test crashing.
std::string FileText(const std::string& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

class PtyPowerTest : public ::testing::Test {
 protected:
  // The test is skipped unless both variables are set; it then waits for the ready file, whose
  // presence marks the stick's ports as up.
  void SetUp() override {
    const char* dir = std::getenv("FLOTILLA_POWER_SIM_DIR");
    const char* ctl = std::getenv("FLOTILLA_SIM_CTL");
    if (!dir || !ctl) GTEST_SKIP() << "FLOTILLA_POWER_SIM_DIR not set: run through ctest, which starts stick-sim";
    dir_ = dir;
    ctl_ = ctl;
    ASSERT_TRUE(WaitFor([&] { return Exists(dir_ + "/ready"); }));
  }
  std::string dir_;
  std::string ctl_;
};

TEST_F(PtyPowerTest, ACutMidImagesPowersOnIntoTheBootDownloaderOnTheDiagPortAlone) {
  {
    Port diag(dir_ + "/diag");
    ASSERT_TRUE(diag.Ok());
    const Bytes prepare = {0x5C, 0x01, 0x00, 0xC2, 0x01, 0x00};
    ASSERT_EQ(diag.Exchange(PacketMode::Diag, prepare), prepare);
    ASSERT_EQ(diag.Exchange(PacketMode::Diag, {0x3A}), Bytes{0x3A});
    ASSERT_TRUE(WaitFor([&] { return !Exists(dir_ + "/ready"); }));
    ASSERT_TRUE(WaitFor([&] { return Exists(dir_ + "/ready"); }));
  }
  Port diag(dir_ + "/diag");
  ASSERT_TRUE(diag.Ok());
  struct Step {
    const char* name;
    PacketMode mode;
    Bytes request;
    uint8_t code;
  } steps[] = {
      {"upload", PacketMode::BootDownload, Join({0x0F, 0x00, 0x80, 0x00, 0x00, 0x00, 0x04}, Text("PRG!")), 0x02},
      {"go", PacketMode::BootDownload, {0x05, 0x00, 0x80, 0x00, 0x00}, 0x02},
      {"hello", PacketMode::Streaming, Join(Text("\x01QCOM fast download protocol host"), {0x02, 0x02, 0x03}), 0x02},
      {"security mode", PacketMode::Streaming, {0x17, 0x01}, 0x18},
      {"partition table", PacketMode::Streaming, Join({0x19, 0x01}, Text("FLPT")), 0x1A},
      {"open 2", PacketMode::Streaming, {0x1B, 0x02}, 0x1C},
      {"block 0 of 2", PacketMode::Streaming, Join({0x07, 0, 0, 0, 0}, Text("QCSBLHD")), 0x08},
      {"block 0x400 of 2", PacketMode::Streaming, Join({0x07, 0, 4, 0, 0}, Text("CFGDATA")), 0x08},
      {"close 2", PacketMode::Streaming, {0x15}, 0x16},
      {"open 5", PacketMode::Streaming, Join({0x1B, 0x05}, Text("HDR!")), 0x1C},
      {"block 0 of 5", PacketMode::Streaming, Join({0x07, 0, 0, 0, 0}, Text("AMSS")), 0x08},
  };
  // Each step needs a non-empty reply whose first byte is the step's code; the ASSERT stops the
  // test at the first step that fails, and SCOPED_TRACE names that step.
  for (const Step& s : steps) {
    SCOPED_TRACE(s.name);
    const Bytes reply = diag.Exchange(s.mode, s.request);
    ASSERT_FALSE(reply.empty());
    ASSERT_EQ(reply[0], s.code);
  }

  // The plan cuts the power at the second block at 0x400, the one of image 5.
  const Bytes cut = Join({0x07, 0x00, 0x04, 0x00, 0x00}, Text("AMSS"));
  // The cut request is framed by hand and only sent, not exchanged, because the power goes off as
  // it arrives and no reply comes. MaxFrameLength sizes the buffer, which is then shrunk to the
  // length FramePacket wrote.
  Bytes frame(protocol::MaxFrameLength(cut.size()));
  frame.resize(protocol::FramePacket(PacketMode::Streaming, cut.data(), cut.size(), frame.data(), frame.size()));
  ASSERT_TRUE(diag.Send(frame));
  ASSERT_TRUE(WaitFor([&] { return !Exists(dir_ + "/ready"); })) << "the ports stayed";
  EXPECT_FALSE(Exists(dir_ + "/diag"));
  EXPECT_NE(FileText(dir_ + "/sim.log").find("power off, ports gone until powered on"), std::string::npos);

  // sim-ctl's output is discarded, so only its exit status counts. The ready file is checked right
  // after, with no wait, so it must already be back when power-on returns.
  ASSERT_EQ(std::system((ctl_ + " power-on " + dir_ + " >/dev/null").c_str()), 0);
  ASSERT_TRUE(Exists(dir_ + "/ready"));
  EXPECT_EQ(ReadyValue(dir_ + "/ready", "mode"), "boot downloader");
  EXPECT_EQ(ReadyValue(dir_ + "/ready", "at"), "");
  EXPECT_FALSE(Exists(dir_ + "/at"));
  EXPECT_NE(FileText(dir_ + "/sim.log").find("power on: flash not whole, boot downloader"), std::string::npos);

  // A new port is opened on the diag path, because the earlier one's device went away with the
  // power.
  Port back(dir_ + "/diag");
  ASSERT_TRUE(back.Ok());
  EXPECT_EQ(back.Exchange(PacketMode::BootDownload, {0x06}), Bytes{0x02});
}

}  // namespace
}  // namespace flotilla
