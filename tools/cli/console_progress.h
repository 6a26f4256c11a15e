// The console's view of a line at work: its status lines, the words before long waits, and its
// progress, either as one line that redraws itself on a terminal or as plain lines for a log.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "line/line_display.h"
#include "platform/clock.h"

namespace flotilla::cli {

enum class ProgressStyle { Bar, Plain, None };

// "bar", "plain" or "none"; false for another word.
bool ParseProgressStyle(const std::string& word, ProgressStyle& style);

// The name a person reads for an update phase.
const char* PhaseName(line::UpdatePhase phase);

class ConsoleProgress : public line::LineDisplay {
 public:
  // In plain style, the least time between two progress lines, and the least the percentage
  // moves between them (so a slow run writes no more lines than a fast one).
  static constexpr uint32_t kPlainIntervalMs = 5000;
  static constexpr int kPlainStepPercent = 10;
  // In bar style, the least time between two redraws that change only the bytes.
  static constexpr uint32_t kRedrawIntervalMs = 200;
  // Time left is told only after this long and this share of an image.
  static constexpr uint32_t kEstimateAfterMs = 3000;
  static constexpr int kEstimateAfterPercent = 3;

  // `out` takes text as it is to appear (newlines included); `width` tells the terminal's
  // columns (0 or less: unknown, 80 is taken).
  ConsoleProgress(ProgressStyle style, platform::Clock& clock, std::function<void(const std::string&)> out,
                  std::function<int()> width);

  // The progress the operations report from `first` to `first + span` is shown as 0 to 100 %:
  // a command that runs one part of an update shows its own whole.
  void SetRange(int first, int span);
  // The name shown before the bar until a phase is named.
  void SetLabel(const std::string& label) { label_ = label; }

  void AppendLineStatus(int line, const std::string& text) override;
  void SetLineProgress(int line, int percent) override;
  void SetLinePhase(int line, line::UpdatePhase phase) override;
  void SetLineImage(int line, const std::string& image, uint64_t written, uint64_t total) override;
  void AnnounceWait(int line, const std::string& what, int max_seconds) override;

  // A line of the command's own: on a terminal the bar makes room for it and comes back.
  void Print(const std::string& text);
  // Other output follows (a box, an error): the bar line is cleared and drawn again only at the
  // next progress.
  void Interrupt();

  std::string last_status;  // the last status line, the reason of a failure that leaves none in the channel

 private:
  std::string BarLine(int columns) const;
  std::string PlainLine() const;
  std::string Label() const;
  std::string Details() const;  // bytes and time left, or empty
  void Show(bool forced);
  void ClearBar();
  int Columns() const;

  ProgressStyle style_;
  platform::Clock& clock_;
  std::function<void(const std::string&)> out_;
  std::function<int()> width_;
  int range_first_ = 0;
  int range_span_ = 100;
  std::string label_;
  bool phase_known_ = false;
  line::UpdatePhase phase_ = line::UpdatePhase::StartChecks;
  int percent_ = -1;
  std::string image_;
  uint64_t written_ = 0;
  uint64_t total_ = 0;
  uint32_t image_start_ = 0;
  uint64_t image_start_bytes_ = 0;
  bool drawn_ = false;          // the bar line is on the screen
  std::string shown_;           // what the bar line shows
  uint32_t last_draw_ = 0;
  int shown_percent_ = -1;
  bool printed_plain_ = false;  // a plain progress line was written
  uint32_t last_plain_ = 0;
  int last_plain_percent_ = -1;
};

}  // namespace flotilla::cli
