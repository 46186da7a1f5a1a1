// The subcommands' progress: one line on stderr, redrawn in place, with the
// file's name, the step and a bar, for work on a file that takes longer than
// half a second, when stderr is a terminal.
#pragma once

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <string>

#include "replace/roads.h"

namespace quardel {

class ProgressBar final : public replace::Progress {
 public:
  using Clock = std::chrono::steady_clock;
  using Now = Clock::time_point (*)();

  // Work on the file `name` starts now. Draws to `out`, `width` columns
  // wide, only when `shown`; `now` is the clock (tests pass their own).
  ProgressBar(std::string name, std::FILE* out, bool shown, int width, Now now = Clock::now);
  // Clears the line when a bar was drawn.
  ~ProgressBar() override;
  ProgressBar(const ProgressBar&) = delete;
  ProgressBar& operator=(const ProgressBar&) = delete;

  void step(replace::Step step) override;
  // Draws the bar once the work has run for more than half a second, at
  // most ten times a second.
  void advance(uint64_t done, uint64_t total) override;
  // Takes the bar's line off the terminal, so that a message can take it.
  void clear();

  // Whether stderr is a terminal, and how wide it is (80 when it does not say).
  [[nodiscard]] static bool stderr_is_terminal();
  [[nodiscard]] static int stderr_width();

 private:
  void draw(uint64_t done, uint64_t total);

  std::string name_;
  std::FILE* out_;
  bool shown_;
  int width_;
  Now now_;
  Clock::time_point start_;
  Clock::time_point last_draw_{};
  const char* step_ = "";
  size_t drawn_ = 0;  // columns of the line on the terminal now
};

}  // namespace quardel
