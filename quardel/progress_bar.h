// The subcommands' progress: one line on stderr, redrawn in place, with the
// file's name, what is done to it, a bar over its whole road and, in a batch
// of several files, the files and bytes done and the time left, once the
// work has taken longer than half a second, when stderr is a terminal.
#pragma once

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>

#include "replace/road_result.h"

namespace quardel {

// Where one file stands in a batch of several: the total the bar shows
// beside the file's own.
struct BatchPlace {
  size_t file = 1;             // this file's number, from 1
  size_t files = 1;            // files in the batch
  uint64_t bytes_before = 0;   // the sizes of the files before this one
  uint64_t file_bytes = 0;     // this file's size
  uint64_t bytes_total = 0;    // the sizes of all the files
  std::chrono::steady_clock::time_point start;  // when the batch began
};

class ProgressBar final : public replace::Progress {
 public:
  using Clock = std::chrono::steady_clock;
  using Now = Clock::time_point (*)();

  // Work on the file `name` starts now; `label` says what is done to it
  // ("encrypting") and stays from 0 to 100 %. Draws to `out`, `width`
  // columns wide, only when `shown`; `batch` places the file in a batch of
  // several (the half second then counts from the batch's start); `now` is
  // the clock (tests pass their own).
  ProgressBar(std::string name, std::string label, std::FILE* out, bool shown, int width,
              std::optional<BatchPlace> batch = std::nullopt, Now now = Clock::now);
  // Clears the line when a bar was drawn.
  ~ProgressBar() override;
  ProgressBar(const ProgressBar&) = delete;
  ProgressBar& operator=(const ProgressBar&) = delete;

  // The road's steps leave the label as it is: the bar counts the whole road.
  void step(replace::Step) override {}
  // Draws the bar once the work has run for more than half a second, at
  // most ten times a second; `done` of `total` counts the whole road.
  void advance(uint64_t done, uint64_t total) override;
  // Takes the bar's line off the terminal, so that a message can take it.
  // After an interruption the terminal may have echoed the signal's key
  // (^C) beside the bar: the message then starts on a fresh line instead.
  void end_line(bool interrupted = false);

  // Whether stderr is a terminal, and how wide it is (80 when it does not say).
  [[nodiscard]] static bool stderr_is_terminal();
  [[nodiscard]] static int stderr_width();

 private:
  void draw(uint64_t done, uint64_t total, Clock::time_point now);
  [[nodiscard]] std::string batch_text(uint64_t done, uint64_t total, Clock::time_point now) const;

  std::string name_;
  std::string label_;
  std::FILE* out_;
  bool shown_;
  int width_;
  std::optional<BatchPlace> batch_;
  Now now_;
  Clock::time_point start_;
  Clock::time_point last_draw_{};
  size_t drawn_ = 0;  // columns of the line on the terminal now
};

}  // namespace quardel
