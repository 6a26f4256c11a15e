// The Win32 serial device on a COM port that Wine maps to stick-sim's AT pty.
#include "platform/win32/com_port.h"

#include <gtest/gtest.h>

#include <string>

#include "wine_test_env.h"

namespace flotilla::platform {
namespace {

// Each test opens the AT port at 115200 baud, 8 data bits and 1 stop bit; the test is skipped when
// FLOTILLA_AT_COM is unset.
class Win32SerialPortTest : public ::testing::Test {
 protected:
  void SetUp() override {
    com_ = test::AtCom();
    if (com_ == 0) GTEST_SKIP() << "FLOTILLA_AT_COM not set: run through ctest";
    ASSERT_TRUE(port_.Open(com_, 115200, 8, 1));
  }

  // Picks between the two write paths: the tests below show that WriteStream keeps input already
  // queued while Write discards it.
  uint32_t Send(bool stream, const std::string& text) {
    auto data = reinterpret_cast<const uint8_t*>(text.data());
    auto n = static_cast<uint32_t>(text.size());
    return stream ? port_.WriteStream(data, n) : port_.Write(data, n);
  }

  // Asks the stick for its version and waits until the whole answer is queued.
  uint32_t QueueAnAnswer() {
    // Seven bytes: the six characters of "AT+GMR" plus the carriage return.
    EXPECT_EQ(Send(true, "AT+GMR\r"), 7u);
    // Polls every 100 ms, at most 50 times (5 s). The answer counts as whole once the count is
    // nonzero and the same on two polls in a row: counts of 0, 12, 20, 20 return 20 on the fourth
    // poll. If the count never settles, the last one is returned, possibly 0.
    uint32_t last = 0;
    for (int i = 0; i < 50; ++i) {
      Sleep(100);
      uint32_t now = port_.BytesWaiting();
      if (now > 0 && now == last) return now;
      last = now;
    }
    return last;
  }

  int com_ = 0;
  Win32SerialPort port_;
};

// Port 97 is taken to be absent; the handle counts before and after show that a failed Open keeps
// no handle.
TEST_F(Win32SerialPortTest, OpeningAMissingPortFailsAndHoldsNothing) {
  DWORD handles_before = 0, handles_after = 0;
  GetProcessHandleCount(GetCurrentProcess(), &handles_before);
  Win32SerialPort missing;
  EXPECT_FALSE(missing.Open(97, 115200, 8, 1));
  EXPECT_FALSE(missing.IsOpen());
  EXPECT_EQ(missing.native_handle(), nullptr);
  GetProcessHandleCount(GetCurrentProcess(), &handles_after);
  EXPECT_EQ(handles_after, handles_before);
  EXPECT_EQ(missing.BytesWaiting(), 0u);
}

TEST_F(Win32SerialPortTest, OpeningTwiceKeepsTheSettings) {
  // A second Open on an open port still returns true but changes nothing: the checks below find
  // SetUp's 115200 8N1, not 9600 baud, 7 bits and 2 stop bits.
  EXPECT_TRUE(port_.Open(com_, 9600, 7, 2));
  DCB dcb{};
  dcb.DCBlength = sizeof dcb;
  ASSERT_TRUE(GetCommState(port_.native_handle(), &dcb));
  EXPECT_EQ(dcb.BaudRate, 115200u);
  EXPECT_EQ(dcb.ByteSize, 8);
  EXPECT_EQ(dcb.StopBits, ONESTOPBIT);
  EXPECT_EQ(dcb.Parity, NOPARITY);

  COMMTIMEOUTS timeouts{};
  ASSERT_TRUE(GetCommTimeouts(port_.native_handle(), &timeouts));
  // Under Win32 rules, both read values at MAXDWORD with a nonzero constant make a read return at
  // once with what is queued, or wait up to 30 s for a first byte.
  EXPECT_EQ(timeouts.ReadIntervalTimeout, MAXDWORD);
  EXPECT_EQ(timeouts.ReadTotalTimeoutMultiplier, MAXDWORD);
  EXPECT_EQ(timeouts.ReadTotalTimeoutConstant, 30000u);
  // A write may take 1 ms per byte plus 50 ms.
  EXPECT_EQ(timeouts.WriteTotalTimeoutMultiplier, 1u);
  EXPECT_EQ(timeouts.WriteTotalTimeoutConstant, 50u);
}

TEST_F(Win32SerialPortTest, WriteStreamKeepsEarlierInputWriteDiscardsIt) {
  uint32_t queued = QueueAnAnswer();
  ASSERT_GT(queued, 0u);
  // The stick does not answer an empty line, so any change in the count can only come from a
  // discard.
  EXPECT_EQ(Send(true, "\r"), 1u);  // an empty line: the stick stays silent
  Sleep(200);
  EXPECT_EQ(port_.BytesWaiting(), queued);
  EXPECT_EQ(Send(false, "\r"), 1u);
  Sleep(200);
  EXPECT_EQ(port_.BytesWaiting(), 0u);
}

TEST_F(Win32SerialPortTest, ReadWithASmallerLimitLeavesTheRestQueued) {
  uint32_t queued = QueueAnAnswer();
  ASSERT_GT(queued, 4u);
  uint8_t buffer[512] = {};
  EXPECT_EQ(port_.Read(buffer, 4), 4u);
  // The stick echoes the command first, so the first four bytes are "AT+G".
  EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer), 4), "AT+G");
  EXPECT_EQ(port_.BytesWaiting(), queued - 4);
  EXPECT_EQ(port_.Read(buffer, sizeof buffer), queued - 4);
  EXPECT_EQ(port_.Read(buffer, sizeof buffer), 0u);
}

TEST_F(Win32SerialPortTest, WaitForInputSeesTheAnswerComeAndKeepsItsBytesInOrder) {
  EXPECT_EQ(Send(true, "\r"), 1u);  // an empty line: the stick stays silent
  // A wait for more than 0 bytes fails after 200 ms because the stick stayed silent.
  EXPECT_FALSE(port_.WaitForInput(0, 200));
  EXPECT_EQ(port_.BytesWaiting(), 0u);

  EXPECT_EQ(Send(true, "AT+GMR\r"), 7u);
  ASSERT_TRUE(port_.WaitForInput(0, 5000));
  // More than what is waiting: true only once more has come, false when the answer is over.
  uint32_t have = port_.BytesWaiting();
  while (port_.WaitForInput(have, 500)) have = port_.BytesWaiting();
  EXPECT_EQ(port_.BytesWaiting(), have);
  std::string answer(have, '\0');
  auto* buffer = reinterpret_cast<uint8_t*>(&answer[0]);
  // Reading in two parts checks that the bytes the waits took come back in order. The second Read
  // asks for have bytes but gets only the have - 3 that remain.
  ASSERT_EQ(port_.Read(buffer, 3), 3u);
  ASSERT_EQ(port_.Read(buffer + 3, have), have - 3);
  EXPECT_EQ(answer.rfind("AT+GMR\r", 0), 0u) << answer;
  // The last six characters are the OK line with its CR LF on both sides.
  EXPECT_EQ(answer.substr(answer.size() - 6), "\r\nOK\r\n") << answer;
  EXPECT_EQ(port_.BytesWaiting(), 0u);

  // What a wait took from the driver is input all the same: a Write discards it.
  EXPECT_EQ(Send(true, "AT+GMR\r"), 7u);
  ASSERT_TRUE(port_.WaitForInput(0, 5000));
  // The answer is still arriving; the Write drops what the wait had already taken, so no input is
  // left.
  EXPECT_EQ(Send(false, "\r"), 1u);
  EXPECT_FALSE(port_.WaitForInput(0, 500));
  EXPECT_EQ(port_.BytesWaiting(), 0u);
}

TEST_F(Win32SerialPortTest, AClosedPortReadsNothing) {
  QueueAnAnswer();
  // After Close, reads, writes and the count all give 0. A second Close still returns true, and
  // the port can be opened again.
  EXPECT_TRUE(port_.Close());
  EXPECT_FALSE(port_.IsOpen());
  EXPECT_EQ(port_.native_handle(), nullptr);
  uint8_t buffer[16];
  EXPECT_EQ(port_.BytesWaiting(), 0u);
  EXPECT_EQ(port_.Read(buffer, sizeof buffer), 0u);
  EXPECT_EQ(port_.Write(buffer, 1), 0u);
  EXPECT_TRUE(port_.Close());
  // And it opens again.
  EXPECT_TRUE(port_.Open(com_, 115200, 8, 1));
}

}  // namespace
}  // namespace flotilla::platform
