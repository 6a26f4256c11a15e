// flotilla-cli's progress view on the virtual clock: the bar that redraws one line, the plain
// lines of a log, the time left, and the update's share of a command shown as its whole.
#include "console_progress.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "platform/virtual_clock.h"

namespace flotilla::cli {
namespace {

using line::UpdatePhase;

class ConsoleProgressTest : public ::testing::Test {
 protected:
  ConsoleProgress Make(ProgressStyle style) {
    return ConsoleProgress(style, clock_, [this](const std::string& text) { out_ += text; },
                           [this] { return columns_; });
  }

  // The lines as a log keeps them (every newline ends one); a bar's redraws stay in one.
  std::vector<std::string> Lines() const {
    std::vector<std::string> lines;
    std::string line;
    for (char c : out_) {
      if (c == '\n') {
        lines.push_back(line);
        line.clear();
      } else {
        line += c;
      }
    }
    return lines;
  }

  // What a terminal shows on the line being drawn: the text after the last carriage return.
  std::string Screen() const {
    const size_t newline = out_.rfind('\n');
    const std::string line = out_.substr(newline == std::string::npos ? 0 : newline + 1);
    const size_t cr = line.rfind('\r');
    return cr == std::string::npos ? line : line.substr(cr + 1);
  }

  // An image written in `steps` blocks over `ms` of virtual time, with the update's progress
  // moving from `from` to `to` percent as it goes.
  void WriteImage(ConsoleProgress& p, const std::string& name, uint64_t total, int steps, uint32_t ms,
                  int from, int to) {
    for (int i = 0; i <= steps; ++i) {
      p.SetLineImage(0, name, total * static_cast<uint64_t>(i) / static_cast<uint64_t>(steps), total);
      p.SetLineProgress(0, from + (to - from) * i / steps);
      clock_.Advance(ms / static_cast<uint32_t>(steps));
    }
  }

  platform::VirtualClock clock_;
  std::string out_;
  int columns_ = 80;
};

TEST_F(ConsoleProgressTest, OnATerminalOneLineRedrawsItselfWithPhaseBarAndTimeLeft) {
  ConsoleProgress p = Make(ProgressStyle::Bar);
  p.SetLinePhase(0, UpdatePhase::BootDownloader);
  p.SetLineProgress(0, 20);
  EXPECT_EQ(Screen().rfind("boot downloader [", 0), 0u) << Screen();
  EXPECT_NE(Screen().find(" 20%"), std::string::npos) << Screen();

  p.SetLinePhase(0, UpdatePhase::Programming);
  // No time left in the first seconds of an image: nothing rather than a guess.
  p.SetLineImage(0, "amss.mbn", 0, 4 * 1024 * 1024);
  clock_.Advance(1000);
  p.SetLineImage(0, "amss.mbn", 1024 * 1024, 4 * 1024 * 1024);
  EXPECT_EQ(Screen().find("left"), std::string::npos) << Screen();
  // A quarter in 4 s: three quarters take about 12 s more.
  clock_.Advance(3000);
  p.SetLineProgress(0, 40);
  EXPECT_EQ(Screen().rfind("writing amss.mbn [", 0), 0u) << Screen();
  EXPECT_NE(Screen().find("1.0 MiB of 4.0 MiB, about 12 s left"), std::string::npos) << Screen();

  // Nothing but carriage returns so far: the whole run is one line of the terminal.
  EXPECT_EQ(out_.find('\n'), std::string::npos);
  EXPECT_GT(std::count(out_.begin(), out_.end(), '\r'), 2);

  // A status line goes above the bar: the bar line is cleared, the status printed, the bar
  // drawn again below it.
  p.AppendLineStatus(0, "Downloading...");
  const std::vector<std::string> lines = Lines();
  ASSERT_EQ(lines.size(), 1u);
  const std::string status = lines[0].substr(lines[0].rfind('\r') + 1);
  EXPECT_EQ(status, "line 1: Downloading...");
  EXPECT_EQ(p.last_status, "Downloading...");
  EXPECT_EQ(Screen().rfind("writing amss.mbn [", 0), 0u) << Screen();

  p.AnnounceWait(0, "the stick to come back after its reset", 131);
  EXPECT_EQ(Lines().back().substr(Lines().back().rfind('\r') + 1),
            "waiting up to 131 s for the stick to come back after its reset");
}

// The bar line fills the terminal's width less one column, so that it never wraps, however
// narrow or wide the terminal is; an unknown width is taken as 80.
TEST_F(ConsoleProgressTest, TheBarLineNeverWraps) {
  for (int columns : {0, 24, 40, 80, 200}) {
    SCOPED_TRACE(columns);
    columns_ = columns;
    out_.clear();
    ConsoleProgress p = Make(ProgressStyle::Bar);
    p.SetLinePhase(0, UpdatePhase::Programming);
    WriteImage(p, "amss.mbn", 3 * 1024 * 1024, 50, 20000, 25, 50);
    const size_t width = static_cast<size_t>(columns > 0 ? columns : 80) - 1;
    size_t start = 0;
    for (size_t cr = out_.find('\r'); cr != std::string::npos; cr = out_.find('\r', start)) {
      const size_t next = out_.find_first_of("\r\n", cr + 1);
      const std::string drawn = out_.substr(cr + 1, next == std::string::npos ? std::string::npos : next - cr - 1);
      EXPECT_LE(drawn.size(), width) << drawn;
      start = cr + 1;
    }
    EXPECT_EQ(Screen().size(), width) << "the redraw pads over what the last one showed";
  }
}

// Piped into a log: a line per phase and per image, and at most one progress line every
// five seconds, however often the progress moves.
TEST_F(ConsoleProgressTest, NotOnATerminalPlainLinesAtMostOneProgressLineEveryFewSeconds) {
  ConsoleProgress p = Make(ProgressStyle::Plain);
  p.SetLinePhase(0, UpdatePhase::FlashProgrammer);
  p.SetLineProgress(0, 21);
  p.SetLinePhase(0, UpdatePhase::Programming);
  // 30 s of an image with a step every 100 ms.
  WriteImage(p, "amss.mbn", 8 * 1024 * 1024, 300, 30000, 25, 50);
  WriteImage(p, "efs.mbn", 1024 * 1024, 10, 1000, 51, 80);
  const std::vector<std::string> lines = Lines();
  EXPECT_EQ(out_.find('\r'), std::string::npos);
  ASSERT_GE(lines.size(), 4u);
  EXPECT_EQ(lines[0], "[  0%] flash programmer");
  EXPECT_EQ(lines[1], "[ 21%] programming");
  EXPECT_EQ(lines[2], "[ 21%] writing amss.mbn: 0.0 KiB of 8.0 MiB");
  // A line for each phase and image, and for 30 s of progress at most one every 5 s.
  EXPECT_LE(lines.size(), 3u + 30u / 5u + 1u);
  EXPECT_NE(std::find_if(lines.begin(), lines.end(),
                         [](const std::string& l) { return l.find("writing efs.mbn") != std::string::npos; }),
            lines.end());
  EXPECT_NE(std::find_if(lines.begin(), lines.end(),
                         [](const std::string& l) { return l.find(" left") != std::string::npos; }),
            lines.end());
}

TEST_F(ConsoleProgressTest, NoneShowsTheStatusLinesAndTheWaitsButNoProgress) {
  ConsoleProgress p = Make(ProgressStyle::None);
  p.SetLinePhase(0, UpdatePhase::Programming);
  WriteImage(p, "amss.mbn", 1024 * 1024, 10, 10000, 25, 50);
  p.AppendLineStatus(0, "Downloading...");
  p.AnnounceWait(0, "the stick to answer", 10);
  EXPECT_EQ(Lines(), (std::vector<std::string>{"line 1: Downloading...", "waiting up to 10 s for the stick to answer"}));
}

// An NV command runs the share of the update it stands for (10 to 20 % for the backup) as
// its own 0 to 100 %.
TEST_F(ConsoleProgressTest, ACommandThatRunsPartOfAnUpdateShowsItsOwnWhole) {
  ConsoleProgress p = Make(ProgressStyle::Plain);
  p.SetLabel("NV backup");
  p.SetRange(10, 10);
  struct Step {
    int reported;
    const char* shown;
  } steps[] = {{10, "[  0%] NV backup"}, {15, "[ 50%] NV backup"}, {20, "[100%] NV backup"}};
  for (const Step& step : steps) {
    clock_.Advance(ConsoleProgress::kPlainIntervalMs);
    p.SetLineProgress(0, step.reported);
    EXPECT_EQ(Lines().back(), step.shown);
  }
}

}  // namespace
}  // namespace flotilla::cli
