// The boot downloader and streaming protocols: packets on the wire, replies, the
// negative-acknowledge and error reasons, and StreamExchange's multi-frame replies.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <numeric>
#include <string>
#include <vector>

#include "platform/virtual_clock.h"
#include "protocol/boot_downloader.h"
#include "protocol/framing.h"
#include "protocol/streaming.h"
#include "scripted_device.h"
#include "test_bytes.h"

namespace flotilla::protocol {
namespace {

using test::Bytes;
using test::ScriptedReply;

// Frames a packet exactly as the code under test does, so scripted replies are real wire bytes.
// The buffer is sized by MaxFrameLength for the packet's worst case, and the result keeps only the
// n bytes FramePacket reports it wrote.
std::string FrameOf(PacketMode mode, const std::vector<uint8_t>& packet) {
  std::vector<uint8_t> frame(MaxFrameLength(packet.size()));
  size_t n = FramePacket(mode, packet.data(), packet.size(), frame.data(), frame.size());
  return std::string(frame.begin(), frame.begin() + static_cast<long>(n));
}
std::string Boot(const char* hex) { return FrameOf(PacketMode::BootDownload, Bytes(hex)); }
// Does the same for streaming replies; several rows below swap a reply between the two modes to
// see which one a request accepts.
std::string Stream(const char* hex) { return FrameOf(PacketMode::Streaming, Bytes(hex)); }

class DownloadProtocolTest : public ::testing::Test {
 protected:
  // The channel drives a ScriptedDevice bound to clock_ and script_. This works because both are
  // declared before channel_ and so are built first; the port is opened before any exchange runs.
  DownloadProtocolTest() : channel_(std::make_unique<test::ScriptedDevice>(clock_, script_), clock_) {
    channel_.Port().Open(1);
  }
  // Each reply is handed out 3 ms of virtual time after the request, which is where the 3 in the
  // timing rows comes from, as in 3 + kStreamSettleMs for a confirmation that comes at once.
  void Reply(const std::string& bytes) { script_.replies.push_back({3, bytes}); }
  std::string SentHex() const {
    return test::Hex(reinterpret_cast<const uint8_t*>(script_.last_write.data()), script_.last_write.size());
  }
  // The packet of the last request, unframed.
  std::vector<uint8_t> SentPacket() const {
    // Copies the last raw write, framing included, and adds one spare zero byte, so the capacity
    // handed to UnframeInPlace is one larger than the frame.
    std::vector<uint8_t> frame(script_.last_write.begin(), script_.last_write.end());
    frame.push_back(0);
    // length goes in as the frame's size and comes back as the unframed size. Streaming mode is
    // used even for boot downloader frames, and the check requires that it accept their leading
    // flag.
    size_t length = frame.size() - 1;
    EXPECT_EQ(UnframeInPlace(PacketMode::Streaming, frame.data(), length, frame.size()), UnframeStatus::Ok);
    // Drops the two trailing checksum bytes, leaving only the packet that the request function
    // built.
    frame.resize(length - 2);
    return frame;
  }

  platform::VirtualClock clock_;
  test::ScriptedDevice::Script script_;
  PhoneChannel channel_;
};

// Addresses and lengths are packed most significant byte first, so DloadGo(0x0080, 0x0000) gives
// 05 00 80 00 00.
TEST_F(DownloadProtocolTest, BootDownloaderRequestsAreBigEndian) {
  Reply(Boot("02"));
  ASSERT_TRUE(DloadGo(channel_, 0x0080, 0x0000));
  EXPECT_EQ(test::Hex(SentPacket()), "05 00 80 00 00");

  const uint8_t data[] = {0xAA, 0x7E};
  Reply(Boot("02"));
  // 0x00800000 + 1017 is 0x008003F9, sent as 00 80 03 f9, then the length 2 as 00 02 and the two
  // data bytes; the 0x7E among them comes back intact once unframed.
  ASSERT_TRUE(DloadWrite(channel_, 0x00800000 + 1017, data, sizeof data));
  EXPECT_EQ(test::Hex(SentPacket()), "0f 00 80 03 f9 00 02 aa 7e");
  EXPECT_EQ(script_.last_write[0], '\x7e');  // boot downloader frames lead with a flag
}

// A no-op passes only on an acknowledge. Each failure puts "Cannot Do No Operation, Since " before
// a reason: for a different reply code that reason is the error text already on the channel, for a
// negative acknowledge it is the text of its reason byte, and for an unknown reason it is nothing.
TEST_F(DownloadProtocolTest, DloadNopWantsAnAcknowledge) {
  struct Case {
    const char* name;
    std::string reply;
    bool ok;
    const char* error;
  } cases[] = {
      {"acknowledge", Boot("02"), true, ""},
      {"other code passes the exchange but not the no-op", Boot("0e"), false,
       "Cannot Do No Operation, Since earlier"},
      {"negative acknowledge", Boot("03 00 03"), false,
       "Cannot Do No Operation, Since operation length is invalid"},
      {"unknown reason", Boot("03 00 63"), false, "Cannot Do No Operation, Since "},
      {"silence", "", false,
       "Cannot Do No Operation, Since Port Cannot Receive Desired Data from the Phone"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Resetting the text to "earlier" on every row lets the wrong-code row show that the old text
    // is carried into the new message.
    channel_.SetErrorText("earlier");
    // The silence row queues an empty reply, so the exchange sees no bytes and fails with the
    // port's receive text.
    Reply(c.reply);
    EXPECT_EQ(DloadNop(channel_), c.ok);
    if (!c.ok) {
      EXPECT_EQ(channel_.ErrorText(), c.error);
    }
  }
}

TEST_F(DownloadProtocolTest, DloadParametersFillsFlashInfo) {
  // After the code come protocol version 4, minimum version 2, the write size bytes 00 04, two
  // bytes the asserts do not read, and then model 0x5A, size code 0x11 and type 0x22.
  Reply(Boot("08 04 02 00 04 00 00 5a 11 22"));
  FlashInfo info;
  ASSERT_TRUE(DloadParameters(channel_, info));
  EXPECT_EQ(info.protocol_version, 4);
  EXPECT_EQ(info.minimum_version, 2);
  EXPECT_EQ(info.maximum_write_size, 0x400u);  // little-endian in an otherwise big-endian reply
  EXPECT_EQ(info.model, 0x5A);
  EXPECT_EQ(info.device_size_code, 0x11);
  EXPECT_EQ(info.device_type, 0x22);
  // With no reply queued, the second call fails and resets info to a default FlashInfo instead of
  // keeping the values read before.
  EXPECT_FALSE(DloadParameters(channel_, info));
  EXPECT_EQ(info, FlashInfo{});
  EXPECT_EQ(channel_.ErrorText(),
            "Cannot Get flash Information, Since Port Cannot Receive Desired Data from the Phone");
}

// Three negative acknowledges with reason 02 use up all three tries, each a separate write to the
// device, and the last reason's text becomes the error.
TEST_F(DownloadProtocolTest, DloadWriteAndResetRetryThreeTimes) {
  const uint8_t block[kDloadMaxWrite] = {};
  Reply(Boot("03 00 02"));
  Reply(Boot("03 00 02"));
  Reply(Boot("03 00 02"));
  EXPECT_FALSE(DloadWrite(channel_, 0x10, block, sizeof block));
  EXPECT_EQ(script_.writes, 3);
  EXPECT_EQ(channel_.ErrorText(),
            "Write a Block of Data to Memory Failed, Since destination address is invalid");
  // A full block makes the unframed packet exactly 1024 bytes.
  Reply(Boot("02"));
  // kDloadMaxWrite data bytes plus the code, four address bytes and two length bytes come to 1024,
  // so kDloadMaxWrite is 1017, the block size the programmer upload uses.
  EXPECT_TRUE(DloadWrite(channel_, 0x00800000, block, sizeof block));
  EXPECT_EQ(SentPacket().size(), 1024u);
  // Nothing is queued for the reset, so it fails on receiving rather than on any reply.
  EXPECT_FALSE(DloadReset(channel_));
  EXPECT_EQ(channel_.ErrorText(),
            "Cannot Reset the Phone, Since Port Cannot Receive Desired Data from the Phone");
}

// The hello request is 36 bytes: the code, a 32-byte text at offsets 1 to 32, and three bytes at
// offsets 33 to 35.
TEST_F(DownloadProtocolTest, TheHelloGreetsTheFlashProgrammer) {
  Reply(Stream("02 51 43 4f 4d"));
  ASSERT_TRUE(StreamHello(channel_));
  const auto packet = SentPacket();
  ASSERT_EQ(packet.size(), 36u);
  EXPECT_EQ(std::string(packet.begin() + 1, packet.begin() + 33), "QCOM fast download protocol host");
  EXPECT_EQ(test::Hex(std::vector<uint8_t>(packet.begin() + 33, packet.end())), "02 02 03");
}

// Each row queues the reply its request expects and checks the unframed packet. Stream write
// addresses go least significant byte first, so 0x400 is 00 04 00 00, the reverse of the boot
// downloader's order.
TEST_F(DownloadProtocolTest, StreamingRequestsOnTheWire) {
  const uint8_t header[] = {0xA1, 0xA2};
  // Multi-image open sends the header only for types 5 and 10. Types 2 and 9 drop it, and an
  // unknown type such as 7 sends the code alone, as the open rows show.
  struct Case {
    const char* name;
    std::function<bool()> run;
    const char* packet;
    const char* reply;
  } cases[] = {
      {"no-op", [&] { return StreamNop(channel_); }, "09 11", "0a 11"},
      {"security", [&] { return StreamSecurityMode(channel_); }, "17 01", "18"},
      {"partition table", [&] { return StreamPartitionTable(channel_, header, 2); }, "19 01 a1 a2", "1a 00"},
      {"open type 2", [&] { return StreamOpenMultiImage(channel_, 2, header, 2); }, "1b 02", "1c 00"},
      {"open type 9", [&] { return StreamOpenMultiImage(channel_, 9, header, 2); }, "1b 09", "1c 00"},
      {"open type 5 with header", [&] { return StreamOpenMultiImage(channel_, 5, header, 2); }, "1b 05 a1 a2", "1c 00"},
      {"open type 10 with header", [&] { return StreamOpenMultiImage(channel_, 10, header, 2); }, "1b 0a a1 a2", "1c 00"},
      {"open unknown type", [&] { return StreamOpenMultiImage(channel_, 7, header, 2); }, "1b", "1c 00"},
      {"close", [&] { return StreamClose(channel_); }, "15", "16"},
      {"reset", [&] { return StreamReset(channel_); }, "0b", "0c"},
      {"probe write", [&] { return StreamWrite(channel_, header, 0xFFFFFFFF, 1); }, "07 ff ff ff ff a1", "08 00 04 00 00"},
      {"block write", [&] { return StreamWrite(channel_, header, 0x400, 2); }, "07 00 04 00 00 a1 a2", "08 00 04 00 00"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Reply(Stream(c.reply));
    EXPECT_TRUE(c.run());
    EXPECT_EQ(test::Hex(SentPacket()), c.packet);
  }
}

TEST_F(DownloadProtocolTest, ASingleFrameReplyMustAnswerItsOwnRequest) {
  // A boot downloader that was never left refuses the programmer's requests with its own
  // negative acknowledge, and acknowledges with a code that a hello reply shares.
  struct Case {
    const char* name;
    std::function<bool()> run;
    std::string reply;
    bool ok;
  } cases[] = {
      {"hello answered by its reply", [&] { return StreamHello(channel_); }, Stream("02"), true},
      {"no-op answered by a boot downloader's refusal", [&] { return StreamNop(channel_); },
       Boot("03 00 06"), false},
      {"no-op answered by an acknowledge", [&] { return StreamNop(channel_); }, Boot("02"), false},
      {"close answered by a block-written frame", [&] { return StreamClose(channel_); },
       Stream("08 00 04 00 00"), false},
      {"reset answered by its reply", [&] { return StreamReset(channel_); }, Stream("0c"), true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Leftover replies from an earlier row would otherwise answer this row's first attempt.
    script_.replies.clear();
    for (int i = 0; i < 3; ++i) Reply(c.reply);  // every attempt gets the same answer
    EXPECT_EQ(c.run(), c.ok);
    // A reply that belongs to another request fails the call with one fixed text, whatever the
    // reply held.
    if (!c.ok) {
      EXPECT_EQ(channel_.ErrorText(), "The Received Data from the Phone Answers Another Request");
    }
  }
}

// The error frame's second byte, 0x0f, becomes ErrorReason 15, and the text keeps "earlier" after
// the security prefix instead of a reason text.
TEST_F(DownloadProtocolTest, SingleFrameErrorRepliesKeepErrorTextAndTheReason) {
  channel_.SetErrorText("earlier");
  for (int i = 0; i < 3; ++i) Reply(Stream("0d 0f 00 00 00"));
  EXPECT_FALSE(StreamSecurityMode(channel_));
  EXPECT_EQ(channel_.ErrorText(), "Cannot go into security, Since earlier");
  EXPECT_EQ(channel_.ErrorReason(), 15u);

  std::string damaged = Stream("15");
  // Flipping the low bit of byte 2 of the framed reply spoils its checksum. For a close the text
  // reads "Wrong with Wrong CRC Checksum", which differs from the stream write's damaged-frame
  // text further down.
  damaged[2] ^= 0x01;
  for (int i = 0; i < 3; ++i) Reply(damaged);
  EXPECT_FALSE(StreamClose(channel_));
  EXPECT_EQ(channel_.ErrorText(), "the Received Data is Wrong with Wrong CRC Checksum");
}

TEST_F(DownloadProtocolTest, StreamWriteIsConfirmedOnlyByASoundFrameWithItsOwnAddress) {
  const uint8_t block[4] = {1, 2, 3, 4};
  constexpr uint32_t kAddress = 0x0C00;
  // own echoes kAddress 0x0C00 as 00 0c 00 00. Another block's echo, such as 08 00 08 00 00 for
  // 0x0800, neither confirms nor refuses this write.
  const std::string own = Stream("08 00 0c 00 00");
  std::string damaged = own;
  // One flipped bit in an address byte breaks the checksum, so the frame counts as damaged and not
  // as another block's answer.
  damaged[3] ^= 0x01;
  // A timed-out write's text starts with this and goes on with the elapsed time, so those rows
  // compare only the start of the text.
  const char kTimedOut[] = "time is ";
  struct Case {
    const char* name;
    std::string reply;
    std::string later;  // a second burst 100 ms after the first
    bool ok;
    const char* reason;  // after "... Failed, Since "; kTimedOut: the elapsed-time text
  } cases[] = {
      {"block written", own, "", true, ""},
      {"without its opening flag", own.substr(1), "", true, ""},
      {"split across two bursts", own.substr(0, 3), own.substr(3), true, ""},
      {"an earlier block's late answer, then its own", Stream("08 00 08 00 00") + own, "", true, ""},
      {"an earlier block's late answer, its own later", Stream("08 00 08 00 00"), own, true, ""},
      {"block written, then out of sequence", own + Stream("0d 0f 00 00 00"), "", false,
       "Command out of sequence"},
      {"refused after an earlier block's answer", Stream("08 00 08 00 00") + Stream("0d 0a 00 00 00"),
       "", false, "Write-verify failed"},
      {"unknown reason", Stream("0d 63 00 00 00"), "", false, "Illegal reason"},
      {"damaged frame", damaged, "", false, "the Received Data is Wrong with CRC Checksum"},
      {"an empty frame", "\x7e\x7e", "", false, "the Received Data is Wrong with CRC Checksum"},
      // No sound frame for this block: it was not confirmed, whatever came.
      {"only an earlier block's answer", Stream("08 00 08 00 00"), "", false, kTimedOut},
      {"half an error frame", "\x7e\x0d\x0f", "", false, kTimedOut},
      {"a noise byte", "\x55", "", false, kTimedOut},
      {"a lone flag", "\x7e", "", false, kTimedOut},
      {"block written without its address", Stream("08"), "", false, kTimedOut},
      {"a frame that never ends", "\x55" + std::string(1100, 'A'), "", false,
       "The Received Data from the Phone is Too Large"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The first burst comes 3 ms after the request, and later, when given, comes 100 ms after the
    // first.
    script_.replies.push_back({3, c.reply, 100, c.later});
    EXPECT_EQ(StreamWrite(channel_, block, kAddress, sizeof block), c.ok);
    if (c.ok) {
      // A write that succeeds still leaves an elapsed-time text on the channel; rfind with
      // position 0 is a prefix test.
      EXPECT_EQ(channel_.ErrorText().rfind(kTimedOut, 0), 0u);
    } else if (c.reason == kTimedOut) {
      // Rows reach this branch only when reason holds the kTimedOut array itself, because the
      // comparison above is of pointers, not of text.
      EXPECT_EQ(channel_.ErrorText().rfind(std::string("Write a Block of Data to Memory Failed, Since ") +
                                               kTimedOut, 0),
                0u)
          << channel_.ErrorText();
    } else {
      // Every other failure text is compared whole.
      EXPECT_EQ(channel_.ErrorText(),
                std::string("Write a Block of Data to Memory Failed, Since ") + c.reason);
    }
  }
}

// A stream write ends the moment a sound frame confirms its own block (or refuses it), once the
// settle look after the confirmation has found nothing more; anything less waits until the
// bytes stand still for a whole look (2 ms at first). Virtual time since the request, per row.
// A write whose confirmation settles while the next blocks go out (see below) ends at the
// confirmation itself.
TEST_F(DownloadProtocolTest, AStreamWriteEndsTheMomentItsBlockIsConfirmed) {
  const uint8_t block[4] = {1, 2, 3, 4};
  constexpr uint32_t kAddress = 0x0C00;
  const std::string own = Stream("08 00 0c 00 00");
  const std::string other = Stream("08 00 08 00 00");
  std::string damaged = own;
  damaged[3] ^= 0x01;
  struct Case {
    const char* name;
    ScriptedReply reply;
    bool ok;
    // Virtual ms from the request until the write returns. "halves 5 ms apart" is 3 + 5 = 8 plus
    // the settle look; "a damaged frame" is 3 ms until arrival plus a 3 ms look, giving 6; a
    // refusal ends at its arrival with no look.
    uint64_t ms;
  } cases[] = {
      {"confirmed at once", {3, own}, true, 3 + kStreamSettleMs},
      {"a late confirmation", {40, own}, true, 40 + kStreamSettleMs},
      {"halves 5 ms apart", {3, own.substr(0, 4), 5, own.substr(4)}, true, 8 + kStreamSettleMs},
      {"another block's answer, then its own 6 ms later", {3, other, 6, own}, true,
       9 + kStreamSettleMs},
      {"refused at once", {3, Stream("0d 0a 00 00 00")}, false, 3},
      {"a confirmation with an error frame behind it", {3, own + Stream("0d 0f 00 00 00")}, false, 3},
      {"a damaged frame waits out a look (3 ms by then)", {3, damaged}, false, 6},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    script_.replies.push_back(c.reply);
    // Virtual time is read around the call, so ms counts only this write's waits.
    const uint64_t start = clock_.NowMs();
    EXPECT_EQ(StreamWrite(channel_, block, kAddress, sizeof block), c.ok);
    EXPECT_EQ(clock_.NowMs() - start, c.ms);
    // Moving past every scripted burst and then reading until the port is empty keeps a row's late
    // bytes from reaching the next row.
    clock_.Advance(100);
    uint8_t drain[64];
    while (channel_.Port().Read(drain, sizeof drain)) {
    }
  }
}

// A confirmation counts once the link's settle time has passed without a refusal behind it:
// the programmer may confirm a block, or a close, and find a moment later that it did not take.
TEST_F(DownloadProtocolTest, ARefusalWithinTheSettleTimeFailsWhatWasConfirmed) {
  const uint8_t block[4] = {1, 2, 3, 4};
  const std::string written = Stream("08 00 0c 00 00");
  const std::string closed = Stream("16");
  // 0x0a is the write-verify refusal. Reason 0x10, which is 16, is what a refused close leaves in
  // ErrorReason.
  const std::string verify_failed = Stream("0d 0a 00 00 00");
  const std::string close_failed = Stream("0d 10 00 00 00");
  std::string damaged = verify_failed;
  damaged[3] ^= 0x01;
  struct Case {
    const char* name;
    bool close;  // else a stream write of `block` to 0x0C00
    // The boundary rows show the window is inclusive: a refusal kStreamSettleMs after the
    // confirmation still fails the write, while one at kStreamSettleMs + 1 does not.
    ScriptedReply reply;
    bool ok;
    const char* error;  // a write's reason after "... Failed, Since "
    uint32_t reason;    // a close's refusal reason
  } cases[] = {
      {"written, refused 1 ms later", false, {3, written, 1, verify_failed}, false, "Write-verify failed", 0},
      {"written, refused as the settle time ends", false, {3, written, kStreamSettleMs, verify_failed},
       false, "Write-verify failed", 0},
      {"written, a refusal after the settle time", false, {3, written, kStreamSettleMs + 1, verify_failed},
       true, "", 0},
      {"written, another block's answer behind it", false, {3, written, 1, Stream("08 00 08 00 00")},
       true, "", 0},
      {"written, a damaged frame behind it", false, {3, written, 1, damaged}, false,
       "the Received Data is Wrong with CRC Checksum", 0},
      {"written, a frame begun behind it that never ends", false, {3, written, 1, verify_failed.substr(0, 3)},
       false, "the Received Data is Wrong with CRC Checksum", 0},
      {"closed, refused 1 ms later", true, {3, closed, 1, close_failed}, false, "", 16},
      {"closed, a refusal after the settle time", true, {3, closed, kStreamSettleMs + 1, close_failed},
       true, "", 0},
      {"closed alone", true, {3, closed}, true, "", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Clearing the reason means a close row's 16 can only come from that row's own refusal.
    channel_.SetErrorReason(0);
    script_.replies.push_back(c.reply);
    EXPECT_EQ(c.close ? StreamClose(channel_) : StreamWrite(channel_, block, 0x0C00, sizeof block), c.ok);
    if (!c.ok && !c.close) {
      EXPECT_EQ(channel_.ErrorText(), std::string("Write a Block of Data to Memory Failed, Since ") + c.error);
    }
    if (!c.ok && c.close) {
      EXPECT_EQ(channel_.ErrorReason(), c.reason);
    }
    // 2000 ms is past every burst of every row, so the drain that follows empties the port.
    clock_.Advance(2000);
    uint8_t drain[64];
    while (channel_.Port().Read(drain, sizeof drain)) {
    }
  }
}

// The blocks of an image go out without waiting out each one's settle time. A refusal that
// comes while earlier confirmations have not settled may be theirs, since an error frame names
// no block: the window then still names the oldest of them, where sending starts again.
TEST_F(DownloadProtocolTest, UnsettledBlocksSettleOnAQuietPortAndAreNamedOnARefusal) {
  const uint8_t block[4] = {1, 2, 3, 4};
  const std::string refusal = Stream("0d 0a 00 00 00");
  constexpr uint32_t kSettle = 0xFFFFFFFE;  // a step that waits until the window has settled
  struct Step {
    uint32_t address;  // kSettle: StreamSettle
    ScriptedReply reply;
    // Virtual time that passes before the step with nothing on the port. In the first row,
    // kStreamSettleMs of quiet settles block 0x000, so after 0x400 is written only that block is
    // left: count 1, oldest 0x400.
    uint32_t quiet_before_ms;
    bool ok;
    uint64_t ms;  // virtual time the step took
    // The number of blocks confirmed but still within their settle time after the step; oldest is
    // checked only when that number is not zero.
    size_t unsettled;
    uint32_t oldest;
  };
  // Builds a block's confirmation from the low two bytes of its address, least significant first,
  // so 0x400 gives 08 00 04 00 00. The upper bytes are always zero, so it serves addresses below
  // 0x10000 only.
  const auto written = [](uint32_t address) {
    std::vector<uint8_t> packet = {0x08, static_cast<uint8_t>(address), static_cast<uint8_t>(address >> 8), 0, 0};
    return FrameOf(PacketMode::Streaming, packet);
  };
  struct Case {
    const char* name;
    std::vector<Step> steps;
  } cases[] = {
      {"a block written ends at its confirmation, and settles on a quiet port",
       {{0x000, {3, written(0x000)}, 0, true, 3, 1, 0x000},
        {0x400, {3, written(0x400)}, kStreamSettleMs, true, 3, 1, 0x400},
        {kSettle, {0, ""}, 0, true, kStreamSettleMs, 0, 0}}},
      {"the previous block's late refusal fails the next and names the previous",
       {{0x000, {3, written(0x000)}, 0, true, 3, 1, 0x000},
        {0x400, {1, refusal, 2, written(0x400)}, 0, false, 1, 1, 0x000}}},
      {"a refusal behind the next block's own confirmation names both",
       {{0x000, {3, written(0x000)}, 0, true, 3, 1, 0x000},
        {0x400, {3, written(0x400), 1, refusal}, 0, true, 3, 2, 0x000},
        {kSettle, {0, ""}, 0, false, 1, 2, 0x000}}},
      {"the last block refused within its settle time",
       {{0x000, {3, written(0x000), 4, refusal}, 0, true, 3, 1, 0x000},
        {kSettle, {0, ""}, 0, false, 4, 1, 0x000}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts with an empty window.
    UnsettledBlocks unsettled;
    for (size_t i = 0; i < c.steps.size(); ++i) {
      const Step& step = c.steps[i];
      SCOPED_TRACE("step " + std::to_string(i + 1));
      clock_.Advance(step.quiet_before_ms);
      const uint64_t start = clock_.NowMs();
      bool ok;
      if (step.address == kSettle) {
        // The settle step ends when a scripted refusal arrives, which is 1 ms and 4 ms after the
        // write returned in the last two cases, or after kStreamSettleMs on a quiet port.
        ok = StreamSettle(channel_, unsettled);
      } else {
        script_.replies.push_back(step.reply);
        // With a window passed in, the write ends at its own confirmation and leaves the block in
        // the window instead of waiting out the settle time.
        ok = StreamWrite(channel_, block, step.address, sizeof block, &unsettled);
      }
      EXPECT_EQ(ok, step.ok) << channel_.ErrorText();
      EXPECT_EQ(clock_.NowMs() - start, step.ms);
      // ASSERT stops the case before Oldest can be read from an empty window.
      ASSERT_EQ(unsettled.Count(), step.unsettled);
      if (step.unsettled) {
        EXPECT_EQ(unsettled.Oldest(), step.oldest);
      }
    }
    clock_.Advance(2000);
    uint8_t drain[64];
    while (channel_.Port().Read(drain, sizeof drain)) {
    }
  }
}

TEST_F(DownloadProtocolTest, TheProbeWriteTakesAnyBlockWrittenFrame) {
  // The probe writes nothing, so the programmer's echo of its address may differ.
  const uint8_t probe[1] = {'a'};
  // The echoed address 0 differs from kStreamProbeAddress and still confirms the probe.
  Reply(Stream("08 00 00 00 00"));
  EXPECT_TRUE(StreamWrite(channel_, probe, kStreamProbeAddress, 1));
  Reply(Stream("0d 0f 00 00 00"));
  EXPECT_FALSE(StreamWrite(channel_, probe, kStreamProbeAddress, 1));
  // A cut frame holding only the flag and the error code still fails the probe.
  Reply("\x7e\x0d");
  EXPECT_FALSE(StreamWrite(channel_, probe, kStreamProbeAddress, 1));
}

TEST_F(DownloadProtocolTest, StreamWriteWaitsWithAGrowingSleepAndGivesUpAfterAMinute) {
  const uint8_t block[1] = {0};
  // Clearing first keeps only this write's sleeps in the list.
  clock_.ClearSleeps();
  // Nothing is queued, so the write keeps polling until it gives up.
  EXPECT_FALSE(StreamWrite(channel_, block, 0, 1));
  // Sleeps 2, 2, 3, 3, 4, 4, ... until more than 60 s have passed.
  const auto& sleeps = clock_.Sleeps();
  ASSERT_GE(sleeps.size(), 4u);
  EXPECT_EQ(sleeps[0], 2u);
  EXPECT_EQ(sleeps[1], 2u);
  EXPECT_EQ(sleeps[2], 3u);
  const uint64_t total = std::accumulate(sleeps.begin(), sleeps.end(), uint64_t{0});
  EXPECT_GT(total, kStreamReplyLimitMs);
  // The total passes kStreamReplyLimitMs, and it overshoots by less than two of the final sleeps.
  EXPECT_LT(total, kStreamReplyLimitMs + 2 * sleeps.back() + 1);
  // The error text reports exactly the summed sleeps in ms.
  EXPECT_EQ(channel_.ErrorText(), "Write a Block of Data to Memory Failed, Since time is " +
                                      std::to_string(total) + "(ms)");
}

}  // namespace
}  // namespace flotilla::protocol
