// Framing and unframing in each packet mode, against published frames and the edge cases.
#include "protocol/framing.h"

#include <gtest/gtest.h>

#include <vector>

#include "test_bytes.h"

namespace flotilla::protocol {
namespace {

using test::Bytes;
using test::Hex;

struct FrameCase {
  const char* name;
  PacketMode mode;
  const char* packet;
  const char* frame;
};

// The DIAG and boot downloader frames are as published for these devices; the escape rows
// carry 0x7E/0x7D in the packet and in either FCS byte.
const FrameCase kFrameCases[] = {
    {"diag version request", PacketMode::Diag, "00", "00 78 f0 7e"},
    {"diag esn request", PacketMode::Diag, "01", "01 f1 e1 7e"},
    {"boot nop", PacketMode::BootDownload, "06", "7e 06 4e 95 7e"},
    {"boot parameters request", PacketMode::BootDownload, "07", "7e 07 c7 84 7e"},
    {"boot ack", PacketMode::BootDownload, "02", "7e 02 6a d3 7e"},
    {"stream frame leads with a flag", PacketMode::Streaming, "0c", "7e 0c 14 3a 7e"},
    {"raw has no leading flag", PacketMode::Raw, "01", "01 f1 e1 7e"},
    {"flag and escape in the packet", PacketMode::Diag, "7e 7d", "7d 5e 7d 5d f1 cd 7e"},
    {"escape in the FCS low byte", PacketMode::Diag, "19", "19 38 7d 5d 7e"},
    {"flag in the FCS high byte", PacketMode::Diag, "2a", "2a 20 7d 5e 7e"},
    {"flag in the FCS low byte, boot", PacketMode::BootDownload, "60", "7e 60 7d 5e 93 7e"},
};

// Each published frame is framed into a buffer sized by MaxFrameLength, so capacity never limits
// these rows; only the n bytes FramePacket reports are compared, so anything past them is ignored.
TEST(FramePacket, ProducesTheWireFrame) {
  for (const auto& c : kFrameCases) {
    SCOPED_TRACE(c.name);
    auto packet = Bytes(c.packet);
    std::vector<uint8_t> out(MaxFrameLength(packet.size()));
    size_t n = FramePacket(c.mode, packet.data(), packet.size(), out.data(), out.size());
    EXPECT_EQ(Hex(out.data(), n), c.frame);
  }
}

TEST(FramePacket, ReportsZeroWhenTheFrameDoesNotFit) {
  // "60" frames as 7e 60 7d 5e 93 7e: six bytes fit exactly, five do not.
  auto packet = Bytes("60");
  // The vector has full room, but the capacity passed is 5 and then 6, so FramePacket must respect
  // the capacity argument; the escaped FCS byte is what pushes the frame from 5 to 6 bytes.
  std::vector<uint8_t> out(MaxFrameLength(packet.size()));
  EXPECT_EQ(FramePacket(PacketMode::Streaming, packet.data(), packet.size(), out.data(), 5), 0u);
  EXPECT_EQ(FramePacket(PacketMode::Streaming, packet.data(), packet.size(), out.data(), 6), 6u);
}

// Feeds each expected frame back through UnframeInPlace and expects the original packet; Raw rows
// are left out of this round trip.
TEST(UnframeInPlace, RoundTripsEveryFrameCase) {
  for (const auto& c : kFrameCases) {
    if (c.mode == PacketMode::Raw) continue;
    SCOPED_TRACE(c.name);
    auto frame = Bytes(c.frame);
    // One spare byte is added to the capacity while length stays the frame's own size, matching
    // how ChecksAndUnframesEachMode gives room for an inserted opening flag.
    frame.push_back(0);
    size_t length = frame.size() - 1;
    ASSERT_EQ(UnframeInPlace(c.mode, frame.data(), length, frame.size()), UnframeStatus::Ok);
    ASSERT_GE(length, 2u);
    // On Ok the length still counts the two FCS bytes but not the end flag. For example, "00 78 f0
    // 7e" leaves 00 78 f0 with length 3, and its first byte is the packet "00".
    EXPECT_EQ(Hex(frame.data(), length - 2), Hex(Bytes(c.packet)));
  }
}

// Expected result of unframing one received buffer; packet is compared only when status is Ok.
struct UnframeCase {
  const char* name;
  PacketMode mode;
  const char* received;
  UnframeStatus status;
  const char* packet;  // without FCS, when Ok
};

// A lone 7e splits by mode: in boot mode it is taken as an opening flag and still waits for an end
// flag (NoEndFlag), while in diag mode it closes an empty frame whose FCS cannot be checked
// (BadFcs). A leading 7e in diag is data, so the FCS fails.
const UnframeCase kUnframeCases[] = {
    {"boot reply with its opening flag", PacketMode::BootDownload, "7e 02 6a d3 7e",
     UnframeStatus::Ok, "02"},
    {"boot reply without its opening flag", PacketMode::BootDownload, "02 6a d3 7e",
     UnframeStatus::Ok, "02"},
    {"stream reply without its opening flag", PacketMode::Streaming, "0c 14 3a 7e",
     UnframeStatus::Ok, "0c"},
    {"diag reply", PacketMode::Diag, "00 78 f0 7e", UnframeStatus::Ok, "00"},
    {"escaped bytes are restored", PacketMode::Diag, "7d 5e 7d 5d f1 cd 7e", UnframeStatus::Ok,
     "7e 7d"},
    {"escaped flag at the very end", PacketMode::Diag, "00 78 f0 7d 5e", UnframeStatus::NoEndFlag,
     ""},
    {"cut off after an escape", PacketMode::Diag, "00 78 f0 7e 7d", UnframeStatus::NoEndFlag, ""},
    {"no end flag", PacketMode::Diag, "00 78 f0", UnframeStatus::NoEndFlag, ""},
    {"nothing received", PacketMode::Diag, "", UnframeStatus::NoEndFlag, ""},
    {"lone flag, boot", PacketMode::BootDownload, "7e", UnframeStatus::NoEndFlag, ""},
    {"two flags, boot: nothing left to check", PacketMode::BootDownload, "7e 7e",
     UnframeStatus::BadFcs, ""},
    {"lone flag, diag: nothing left to check", PacketMode::Diag, "7e", UnframeStatus::BadFcs, ""},
    {"wrong FCS", PacketMode::Diag, "00 78 f1 7e", UnframeStatus::BadFcs, ""},
    {"leading flag is data in diag mode", PacketMode::Diag, "7e 00 78 f0 7e",
     UnframeStatus::BadFcs, ""},
};

TEST(UnframeInPlace, ChecksAndUnframesEachMode) {
  for (const auto& c : kUnframeCases) {
    SCOPED_TRACE(c.name);
    auto data = Bytes(c.received);
    size_t length = data.size();
    // length excludes the pushed byte, while data.size() includes it and is passed as the room.
    data.push_back(0);  // room for an inserted opening flag
    EXPECT_EQ(UnframeInPlace(c.mode, data.data(), length, data.size()), c.status);
    if (c.status == UnframeStatus::Ok) {
      EXPECT_EQ(Hex(data.data(), length - 2), Hex(Bytes(c.packet)));
    }
  }
}

TEST(UnframeInPlace, NeverReadsOrWritesBeyondTheGivenRoom) {
  // A full buffer without its opening flag has no room for the flag: refused, not overrun.
  std::vector<uint8_t> data = Bytes("02 6a d3 7e");
  // The room equals the length here, so a boot reply missing its flag cannot have one inserted.
  size_t length = data.size();
  EXPECT_EQ(UnframeInPlace(PacketMode::BootDownload, data.data(), length, data.size()),
            UnframeStatus::NoEndFlag);
  // A length beyond the room is cut to the room.
  std::vector<uint8_t> diag = Bytes("00 78 f0 7e");
  // A claimed length of 4096 is first cut to the 4 bytes of room, then unframed to 3 (packet plus
  // FCS), which the next check reads back through the same reference.
  size_t claimed = 4096;
  EXPECT_EQ(UnframeInPlace(PacketMode::Diag, diag.data(), claimed, diag.size()), UnframeStatus::Ok);
  EXPECT_EQ(claimed, 3u);
}

// The texts are compared exactly, so any change to their wording shows up here.
TEST(UnframeErrorText, UsesTheChannelsWords) {
  EXPECT_STREQ(UnframeErrorText(UnframeStatus::NoEndFlag),
               "the Received Data is Wrong without End Flag(0x7e)");
  EXPECT_STREQ(UnframeErrorText(UnframeStatus::BadFcs),
               "the Received Data is Wrong with Wrong CRC Checksum");
}

// A reader over ScanFrame as the exchanges use it: it holds what came, scans after every read
// until a frame is still open, drops what each scan consumed, and after the first bytes taken
// no longer reads its bytes as the start of a reply. The packet is unescaped in place.
struct ScannedReads {
  std::vector<std::string> events;  // "frame <packet> /<consumed>", "<damage> /<consumed>", "skip /<n>"
  std::string held;                 // the bytes still held after the last read
};

// Gives each FrameDamage the word used in the expected event strings; "?" is returned only for a
// value outside the listed enumerators.
const char* DamageName(FrameDamage damage) {
  switch (damage) {
    case FrameDamage::None: return "none";
    case FrameDamage::BadFcs: return "bad-fcs";
    case FrameDamage::TooShort: return "too-short";
    case FrameDamage::EscapeAtEnd: return "escape-at-end";
  }
  return "?";
}

// Accumulates every read into held and scans repeatedly, logging one event per scan that yields a
// frame, damage, or skipped bytes, so each case can be checked against expected events and
// leftovers.
ScannedReads ScanReads(PacketMode mode, const std::vector<const char*>& reads) {
  ScannedReads result;
  std::vector<uint8_t> held;
  // Only the first scan sees Reply, so a boot or stream reply that lost its opening flag is still
  // recognised at the very start.
  FrameStart start = FrameStart::Reply;
  for (const char* read : reads) {
    const auto bytes = Bytes(read);
    held.insert(held.end(), bytes.begin(), bytes.end());
    for (;;) {
      // ScanFrame unescapes into the buffer it reads, so each scan runs on a copy; held stays raw,
      // which lets a NeedMore scan be rescanned after more bytes arrive.
      std::vector<uint8_t> work = held;
      const FrameScan scan = ScanFrame(mode, start, work.data(), work.size(), work.data());
      const std::string consumed = " /" + std::to_string(scan.consumed);
      if (scan.result == FrameScan::Result::NeedMore) {
        EXPECT_EQ(Hex(work), Hex(held)) << "a scan that waits writes nothing";
        // NeedMore with bytes consumed means bytes were skipped without a frame, as with stray
        // bytes behind a streaming frame.
        if (scan.consumed) result.events.push_back("skip" + consumed);
      } else if (scan.result == FrameScan::Result::Frame) {
        // unescaped counts the packet plus its two FCS bytes; for "7d 5e 7d 5d f1 cd 7e" that is 2
        // + 2 = 4, while consumed is 7.
        EXPECT_EQ(scan.unescaped, scan.packet_length + 2);
        result.events.push_back("frame " + Hex(work.data(), scan.packet_length) + consumed);
      } else {
        result.events.push_back(DamageName(scan.damage) + consumed);
      }
      EXPECT_LE(scan.consumed, held.size());
      // Consumed counts raw received bytes, so they are removed from held, not from the rewritten
      // copy.
      held.erase(held.begin(), held.begin() + static_cast<std::ptrdiff_t>(scan.consumed));
      // Once bytes have been taken, a later 7e in streaming mode opens a frame instead of closing
      // one; see the "behind a frame a flag opens" case.
      if (scan.consumed) start = FrameStart::Between;
      // After a frame or damage the loop scans again, because one read may carry several frames.
      if (scan.result == FrameScan::Result::NeedMore) break;
    }
  }
  result.held = Hex(held);
  return result;
}

// For example, "7e 0c 14 3a 7e 55 7e 0c 14 3a 7e" consumes 5, then 6: the stray 55 is counted with
// the frame that follows it. In "7e 0c 14 3a 7e 0c 14 3a 7e" the three bytes after the first frame
// are skipped and the final 7e stays held, waiting as an opening flag.
TEST(ScanFrame, SplitsReadsIntoFramesTellingWhatEachScanConsumed) {
  const PacketMode kBoot = PacketMode::BootDownload;
  const PacketMode kStream = PacketMode::Streaming;
  struct Case {
    const char* name;
    PacketMode mode;
    std::vector<const char*> reads;
    std::vector<std::string> events;
    const char* held;
  } cases[] = {
      {"a whole frame", PacketMode::Diag, {"00 78 f0 7e"}, {"frame 00 /4"}, ""},
      {"no end flag yet", PacketMode::Diag, {"00 78 f0"}, {}, "00 78 f0"},
      {"a frame split across reads", PacketMode::Diag, {"00 78", "f0", "7e"}, {"frame 00 /4"}, ""},
      {"two frames in one read", PacketMode::Diag, {"00 78 f0 7e 01 f1 e1 7e"},
       {"frame 00 /4", "frame 01 /4"}, ""},
      {"a frame and the start of the next", PacketMode::Diag, {"00 78 f0 7e 01 f1", "e1 7e"},
       {"frame 00 /4", "frame 01 /4"}, ""},
      {"damaged, then good", PacketMode::Diag, {"00 78 f1 7e 01 f1 e1 7e"},
       {"bad-fcs /4", "frame 01 /4"}, ""},
      {"escaped flag and escape are data", PacketMode::Diag, {"7d 5e 7d 5d f1 cd 7e"},
       {"frame 7e 7d /7"}, ""},
      {"an escape at the end of a read waits for its byte", PacketMode::Diag,
       {"7d", "5e 7d 5d f1 cd 7e"}, {"frame 7e 7d /7"}, ""},
      {"escape right before the flag: cut off, then good", PacketMode::Diag,
       {"00 78 7d 7e 01 f1 e1 7e"}, {"escape-at-end /4", "frame 01 /4"}, ""},
      {"diag takes a leading flag as an empty frame", PacketMode::Diag, {"7e 00 78 f0 7e"},
       {"too-short /1", "frame 00 /4"}, ""},
      {"one byte is too short for an FCS", PacketMode::Diag, {"00 7e"}, {"too-short /2"}, ""},
      {"raw splits like diag", PacketMode::Raw, {"01 f1 e1 7e"}, {"frame 01 /4"}, ""},
      {"boot reply with its opening flag", kBoot, {"7e 02 6a d3 7e"}, {"frame 02 /5"}, ""},
      {"boot reply that lost its opening flag", kBoot, {"02 6a d3 7e"}, {"frame 02 /4"}, ""},
      {"boot reply without opening flag, split", kBoot, {"02 6a", "d3 7e"}, {"frame 02 /4"}, ""},
      {"boot: two flags make an empty frame", kBoot, {"7e 7e"}, {"too-short /2"}, ""},
      {"stream frames back to back", kStream, {"7e 0c 14 3a 7e 7e 0c 14 3a 7e"},
       {"frame 0c /5", "frame 0c /5"}, ""},
      {"stream: an opening flag waits for its frame", kStream, {"7e 0c 14 3a 7e 7e 0c", "14 3a 7e"},
       {"frame 0c /5", "frame 0c /5"}, ""},
      {"stream: bytes between frames are skipped with the next", kStream,
       {"7e 0c 14 3a 7e 55 7e 0c 14 3a 7e"}, {"frame 0c /5", "frame 0c /6"}, ""},
      {"stream: bytes behind the last frame are skipped", kStream, {"7e 0c 14 3a 7e 55 55"},
       {"frame 0c /5", "skip /2"}, ""},
      {"stream: behind a frame a flag opens, it does not close", kStream,
       {"7e 0c 14 3a 7e 0c 14 3a 7e"}, {"frame 0c /5", "skip /3"}, "7e"},
      {"stream: damaged, then good", kStream, {"7e 0c 14 3b 7e 7e 0c 14 3a 7e"},
       {"bad-fcs /5", "frame 0c /5"}, ""},
  };
  // Both the event list and the bytes still held must match, so a leftover partial frame counts as
  // part of the result.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const ScannedReads got = ScanReads(c.mode, c.reads);
    EXPECT_EQ(got.events, c.events);
    EXPECT_EQ(got.held, c.held);
  }
}

// UnframeStatusOf folds scan damage into the channel's two errors: an escape right before the flag
// reports NoEndFlag, and a lone flag, too short for an FCS, reports BadFcs.
TEST(ScanFrame, TheChannelReportsACutOffFrameAsLackingItsEndFlag) {
  struct Case {
    const char* received;
    UnframeStatus status;
  } cases[] = {
      {"00 78 f0 7e", UnframeStatus::Ok},
      {"00 78 f0", UnframeStatus::NoEndFlag},
      {"00 78 7d 7e", UnframeStatus::NoEndFlag},
      {"00 78 f1 7e", UnframeStatus::BadFcs},
      {"7e", UnframeStatus::BadFcs},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.received);
    auto data = Bytes(c.received);
    // Input and output are the same buffer, the way the channel unescapes a reply in place.
    EXPECT_EQ(UnframeStatusOf(ScanFrame(PacketMode::Diag, FrameStart::Reply, data.data(),
                                        data.size(), data.data())),
              c.status);
  }
}

}  // namespace
}  // namespace flotilla::protocol
