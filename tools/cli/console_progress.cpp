// ConsoleProgress: the bar that redraws itself, the plain lines, and the time-left estimate.
#include "console_progress.h"

#include <algorithm>
#include <cstdio>
#include <utility>

namespace flotilla::cli {
namespace {

// Taken as the terminal width when the width callback is missing or reports 0 or less.
constexpr int kDefaultColumns = 80;
// The bar keeps between kMinBar and kMaxBar cells, however much room the label and details leave.
constexpr int kMinBar = 10;
constexpr int kMaxBar = 30;

// Values below 1 MiB are shown in KiB, others in MiB, each with one decimal: 1536 gives "1.5 KiB"
// and 3145728 gives "3.0 MiB".
std::string Bytes(uint64_t bytes) {
  char text[32];
  if (bytes < 1024 * 1024)
    std::snprintf(text, sizeof text, "%.1f KiB", static_cast<double>(bytes) / 1024.0);
  else
    std::snprintf(text, sizeof text, "%.1f MiB", static_cast<double>(bytes) / (1024.0 * 1024.0));
  return text;
}

std::string Duration(uint64_t ms) {
  // Milliseconds round up to whole seconds, so 1 ms shows "1 s" and 125000 ms shows "2 min 5 s".
  const uint64_t seconds = (ms + 999) / 1000;
  if (seconds < 60) return std::to_string(seconds) + " s";
  return std::to_string(seconds / 60) + " min " + std::to_string(seconds % 60) + " s";
}

std::string Percent(int percent) {
  char text[16];
  // The value is clamped and padded to three digits, so the initial -1 (nothing reported yet)
  // shows as "  0%".
  std::snprintf(text, sizeof text, "%3d%%", std::clamp(percent, 0, 100));
  return text;
}

}  // namespace

// On an unknown word `style` is left as it was.
bool ParseProgressStyle(const std::string& word, ProgressStyle& style) {
  if (word == "bar") style = ProgressStyle::Bar;
  else if (word == "plain") style = ProgressStyle::Plain;
  else if (word == "none") style = ProgressStyle::None;
  else return false;
  return true;
}

const char* PhaseName(line::UpdatePhase phase) {
  switch (phase) {
    case line::UpdatePhase::StartChecks: return "start checks";
    case line::UpdatePhase::PrepareReset: return "reset before the update";
    case line::UpdatePhase::NvBackup: return "NV backup";
    case line::UpdatePhase::BootDownloader: return "boot downloader";
    case line::UpdatePhase::FlashProgrammer: return "flash programmer";
    case line::UpdatePhase::Programming: return "programming";
    case line::UpdatePhase::Restart: return "restart";
    case line::UpdatePhase::NvRestore: return "NV restore";
    case line::UpdatePhase::Finishing: return "finishing";
  }
  // Reached only for a value outside the listed enumerators.
  return "update";
}

ConsoleProgress::ConsoleProgress(ProgressStyle style, platform::Clock& clock,
                                 std::function<void(const std::string&)> out, std::function<int()> width)
    : style_(style), clock_(clock), out_(std::move(out)), width_(std::move(width)) {}

void ConsoleProgress::SetRange(int first, int span) {
  range_first_ = first;
  // A span of zero or less falls back to 100, which also keeps the division in SetLineProgress
  // from dividing by zero.
  range_span_ = span > 0 ? span : 100;
}

int ConsoleProgress::Columns() const {
  const int columns = width_ ? width_() : 0;
  return columns > 0 ? columns : kDefaultColumns;
}

void ConsoleProgress::AppendLineStatus(int line, const std::string& text) {
  // The status is kept before printing, so it is available even when output goes nowhere.
  last_status = text;
  Print("line " + std::to_string(line + 1) + ": " + text);
}

void ConsoleProgress::AnnounceWait(int, const std::string& what, int max_seconds) {
  Print("waiting up to " + std::to_string(max_seconds) + " s for " + what);
}

void ConsoleProgress::SetLineProgress(int, int percent) {
  // Reports are mapped into the range: with first 40 and span 20, a report of 50 shows
  // (50-40)*100/20 = 50, and anything outside the range clamps to 0 or 100.
  const int shown = std::clamp((percent - range_first_) * 100 / range_span_, 0, 100);
  // The first report always passes, because percent_ starts at -1.
  if (shown == percent_) return;
  percent_ = shown;
  // The end is always told, however soon it follows the last line.
  Show(shown == 100);
}

void ConsoleProgress::SetLinePhase(int, line::UpdatePhase phase) {
  // A repeated phase keeps the image and byte counters, while a new phase drops them so the label
  // falls back to the phase name.
  if (phase_known_ && phase == phase_) return;
  phase_known_ = true;
  phase_ = phase;
  image_.clear();
  written_ = total_ = 0;
  Show(true);
}

void ConsoleProgress::SetLineImage(int, const std::string& image, uint64_t written, uint64_t total) {
  // A new image name, or a counter that went backwards, starts a new image, and the time-left
  // estimate restarts from its time and bytes.
  const bool fresh = image != image_ || written < written_;
  written_ = written;
  total_ = total;
  if (fresh) {
    image_ = image;
    image_start_ = clock_.TickCount();
    image_start_bytes_ = written;
  }
  Show(fresh);
}

std::string ConsoleProgress::Label() const {
  if (!image_.empty()) return "writing " + image_;
  if (phase_known_) return PhaseName(phase_);
  return label_.empty() ? "progress" : label_;
}

std::string ConsoleProgress::Details() const {
  if (image_.empty() || total_ == 0) return "";
  std::string text = Bytes(written_) + " of " + Bytes(total_);
  const uint32_t elapsed = platform::Elapsed(image_start_, clock_.TickCount());
  const uint64_t done = written_ - image_start_bytes_;
  // With 4 MiB written since the image started in 4000 ms and 6 MiB left, the estimate is 6 * 4000
  // / 4 = 6000 ms, shown as "about 6 s left".
  if (elapsed >= kEstimateAfterMs && written_ * 100 >= total_ * kEstimateAfterPercent && done > 0 &&
      written_ < total_)
    text += ", about " + Duration((total_ - written_) * elapsed / done) + " left";
  return text;
}

std::string ConsoleProgress::PlainLine() const {
  const std::string details = Details();
  return "[" + Percent(percent_) + "] " + Label() + (details.empty() ? "" : ": " + details);
}

std::string ConsoleProgress::BarLine(int columns) const {
  // One column is left free, so the line stays short of the terminal's last column.
  const int room = columns - 1;
  const std::string head = Label() + " ";
  const std::string details = Details();
  const std::string tail = " " + Percent(percent_) + (details.empty() ? "" : "  " + details);
  // The bar takes the room left after the head, tail and two brackets: at 80 columns with a head
  // of 20 and a tail of 25, 79-45-2 = 32 is clamped to 30.
  const int bar = std::clamp(room - static_cast<int>(head.size() + tail.size()) - 2, kMinBar, kMaxBar);
  // A percent of -1 leaves the bar empty, and 50 % of 30 cells fills 15 of them.
  const int filled = bar * std::max(percent_, 0) / 100;
  std::string line = head + "[" + std::string(static_cast<size_t>(filled), '#') +
                     std::string(static_cast<size_t>(bar - filled), '-') + "]" + tail;
  // When the minimum bar overflows the room, the end of the tail is cut off.
  if (static_cast<int>(line.size()) > room) line.resize(static_cast<size_t>(std::max(room, 0)));
  return line;
}

void ConsoleProgress::Show(bool forced) {
  const uint32_t now = clock_.TickCount();
  switch (style_) {
    case ProgressStyle::None: return;
    case ProgressStyle::Plain: {
      const std::string line = PlainLine();
      // A progress line tells something only once it is known what progresses.
      if (!forced && !phase_known_ && label_.empty()) return;
      // After the first line, an unforced one needs both 5 s and 10 points of progress, so a
      // shortfall in either suppresses it.
      if (!forced && printed_plain_ &&
          (platform::Elapsed(last_plain_, now) < kPlainIntervalMs ||
           percent_ - last_plain_percent_ < kPlainStepPercent))
        return;
      out_(line + "\n");
      printed_plain_ = true;
      last_plain_ = now;
      last_plain_percent_ = percent_;
      return;
    }
    case ProgressStyle::Bar: {
      const int columns = Columns();
      const std::string line = BarLine(columns);
      // Text identical to what is already on screen is never redrawn, not even when forced.
      if (drawn_ && line == shown_) return;
      // Only the bytes moved: not faster than the eye can follow.
      if (!forced && drawn_ && percent_ == shown_percent_ &&
          platform::Elapsed(last_draw_, now) < kRedrawIntervalMs)
        return;
      shown_ = line;
      shown_percent_ = percent_;
      last_draw_ = now;
      drawn_ = true;
      // The carriage return starts over at column 0, and the padding overwrites what is left of a
      // longer earlier line.
      out_("\r" + line + std::string(static_cast<size_t>(std::max(columns - 1 - static_cast<int>(line.size()), 0)), ' '));
      return;
    }
  }
}

void ConsoleProgress::ClearBar() {
  // The closing carriage return leaves the cursor at column 0 for whatever is written next.
  out_("\r" + std::string(static_cast<size_t>(Columns() - 1), ' ') + "\r");
  drawn_ = false;
}

void ConsoleProgress::Interrupt() {
  if (drawn_) ClearBar();
}

void ConsoleProgress::Print(const std::string& text) {
  // In bar style the bar is cleared above the text and drawn again below it, forced so the redraw
  // interval cannot hold it back.
  const bool redraw = drawn_;
  if (drawn_) ClearBar();
  out_(text + "\n");
  if (redraw) Show(true);
}

}  // namespace flotilla::cli
