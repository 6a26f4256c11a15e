// The timeline of the stick's ports around a reset, which both transports of the simulated
// stick follow: when the ports drop, how long they stay away, and the numbers they come
// back under.
#include "sim/model/port_timeline.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace flotilla::sim {
namespace {

constexpr int kAt = 5;
constexpr int kDiag = 6;

// A reset fed to the timeline: accepted at `now_ms`, the answer's last byte leaving at
// `last_byte_ms`.
struct Fed {
  uint64_t now_ms;
  uint64_t last_byte_ms;
  Reenumeration reset;
};

std::string Line(const PortEvent& e) {
  if (e.kind == PortEvent::Kind::Drop)
    return "drop " + std::to_string(e.at_ms) + (e.for_good ? " for good" : " away " + std::to_string(e.away_ms));
  return "back " + std::to_string(e.at_ms) + (e.renumbered ? " renumbered" : "") + " COM" +
         std::to_string(e.at_number) + " COM" + std::to_string(e.diag_number);
}

struct Case {
  const char* name;
  int com_shift;
  std::vector<Fed> resets;
  // The transport looks only then (as a host that touches the stick late); otherwise it
  // looks at each event's time.
  std::optional<uint64_t> looks_at_ms;
  std::vector<std::string> events;
};

// Drives the timeline as a transport does: before each reset it carries out what is due by
// then, afterwards every event on its way, each when it is due and not a millisecond before.
std::vector<std::string> Follow(const Case& c, PortTimeline& timeline) {
  std::vector<std::string> lines;
  auto take_due = [&](uint64_t now_ms) {
    while (auto event = timeline.TakeDue(now_ms)) {
      lines.push_back(Line(*event));
      EXPECT_EQ(timeline.Present(), event->kind == PortEvent::Kind::ComeBack) << lines.back();
      if (event->kind == PortEvent::Kind::ComeBack) {
        // The ports carry the numbers they came back with from now on.
        EXPECT_EQ(timeline.AtNumber(), event->at_number);
        EXPECT_EQ(timeline.DiagNumber(), event->diag_number);
      }
    }
  };
  for (const Fed& fed : c.resets) {
    if (!c.looks_at_ms) take_due(fed.now_ms);
    timeline.ResetAccepted(fed.reset, fed.now_ms, fed.last_byte_ms);
  }
  if (c.looks_at_ms) {
    take_due(*c.looks_at_ms);
    return lines;
  }
  for (int guard = 0; guard < 10; ++guard) {
    const std::optional<PortEvent> next = timeline.Next();
    if (!next) break;
    if (next->at_ms > 0) {
      EXPECT_FALSE(timeline.TakeDue(next->at_ms - 1)) << "early: " << Line(*next);
    }
    const size_t before = lines.size();
    take_due(next->at_ms);
    EXPECT_GT(lines.size(), before);
    if (lines.size() > before) {
      EXPECT_EQ(lines[before], Line(*next)) << "Next() told another event";
    }
  }
  return lines;
}

TEST(PortTimelineTest, DropsAndComeBacksFollowTheResets) {
  const Reenumeration reset{1000, 3000};
  const Reenumeration quick{100, 400};
  const Reenumeration vanish{0, 700};
  const Reenumeration gone{0, 0, true};
  const Case cases[] = {
      {"nothing accepted, nothing happens", 0, {}, std::nullopt, {}},
      {"the answer leaves first, the ports drop after its last byte", 0, {{100, 250, reset}}, std::nullopt,
       {"drop 1250 away 3000", "back 4250 COM5 COM6"}},
      {"an answer already gone: the drop counts from the reset", 0, {{500, 200, reset}}, std::nullopt,
       {"drop 1500 away 3000", "back 4500 COM5 COM6"}},
      {"a fault drops the ports at once for a while", 0, {{40, 40, vanish}}, std::nullopt,
       {"drop 40 away 700", "back 740 COM5 COM6"}},
      {"a fault takes the ports for good after the replies on their way", 0, {{40, 90, gone}}, std::nullopt,
       {"drop 90 for good"}},
      {"each come-back shifts both numbers", 4, {{0, 10, quick}, {600, 620, quick}}, std::nullopt,
       {"drop 110 away 400", "back 510 renumbered COM9 COM10", "drop 720 away 400",
        "back 1120 renumbered COM13 COM14"}},
      {"a fault before the drop replaces the reset", 0, {{0, 10, reset}, {500, 500, vanish}}, std::nullopt,
       {"drop 500 away 700", "back 1200 COM5 COM6"}},
      {"a later reset before the drop moves it later", 0, {{0, 10, quick}, {50, 300, reset}}, std::nullopt,
       {"drop 1300 away 3000", "back 4300 COM5 COM6"}},
      {"a fault for good before the drop of a reset", 0, {{0, 10, reset}, {200, 200, gone}}, std::nullopt,
       {"drop 200 for good"}},
      {"nothing fed while the ports are away counts", 0, {{0, 10, quick}, {200, 200, gone}}, std::nullopt,
       {"drop 110 away 400", "back 510 COM5 COM6"}},
      {"noticed late, the ports were away from when the drop was due", 2, {{0, 10, quick}}, 10000,
       {"drop 110 away 400", "back 510 renumbered COM7 COM8"}},
      {"noticed while away, the come-back waits", 0, {{0, 10, quick}}, 509, {"drop 110 away 400"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PortTimeline timeline(c.com_shift);
    timeline.SetNumbers(kAt, kDiag);
    EXPECT_EQ(Follow(c, timeline), c.events);
    const bool away = !c.events.empty() && c.events.back().rfind("drop", 0) == 0;
    EXPECT_EQ(timeline.Present(), !away);
    if (!c.looks_at_ms) {
      EXPECT_FALSE(timeline.Next()) << "something left on its way";
    }
  }
}

TEST(PortTimelineTest, TheLogSaysWhatHappened) {
  PortEvent drop;
  drop.away_ms = 3000;
  EXPECT_EQ(PortTimeline::Describe(drop), "ports gone, back in 3000 ms");
  drop.for_good = true;
  EXPECT_EQ(PortTimeline::Describe(drop), "ports gone for good");
  PortEvent back;
  back.kind = PortEvent::Kind::ComeBack;
  back.at_number = 9;
  back.diag_number = 10;
  EXPECT_EQ(PortTimeline::Describe(back), "");
  back.renumbered = true;
  EXPECT_EQ(PortTimeline::Describe(back), "ports renumbered COM9 and COM10");
}

}  // namespace
}  // namespace flotilla::sim
