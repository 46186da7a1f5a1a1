// The subcommands' progress line: nothing for the first half second or when
// not shown, then the name, the step, the bar and the percentage redrawn in
// place at most ten times a second, and the line cleared for the message.
#include "quardel/progress_bar.h"

#include <gtest/gtest.h>
#include <stdio.h>

#include <chrono>
#include <string>

namespace quardel {
namespace {

using namespace std::chrono_literals;
using Clock = ProgressBar::Clock;

Clock::time_point fake_now = Clock::time_point{} + 1000s;
Clock::time_point read_fake_clock() { return fake_now; }

// Everything the bar writes, to a memory stream.
class BarOutput {
 public:
  BarOutput() : out_(open_memstream(&text_, &size_)) {}
  ~BarOutput() {
    std::fclose(out_);
    std::free(text_);
  }
  BarOutput(const BarOutput&) = delete;
  BarOutput& operator=(const BarOutput&) = delete;
  [[nodiscard]] std::FILE* file() const { return out_; }
  // What was written since the last call.
  std::string take() {
    std::fflush(out_);
    std::string all(text_, size_);
    std::string fresh = all.substr(taken_);
    taken_ = all.size();
    return fresh;
  }

 private:
  char* text_ = nullptr;
  size_t size_ = 0;
  std::FILE* out_;
  size_t taken_ = 0;
};

TEST(ProgressBar, DrawsAfterHalfASecondAtMostTenTimesASecondAndClearsItsLine) {
  BarOutput out;
  fake_now = Clock::time_point{} + 1000s;
  {
    ProgressBar bar("notes.txt", "encrypting", out.file(), true, 80, std::nullopt, read_fake_clock);
    bar.step(replace::Step::compressing);
    bar.advance(10, 100);
    fake_now += 500ms;
    bar.advance(20, 100);
    EXPECT_EQ(out.take(), "") << "half a second is not yet longer than half a second";

    fake_now += 1ms;
    bar.advance(25, 100);
    EXPECT_EQ(out.take(), "\rnotes.txt  encrypting  [#####---------------]  25%");
    fake_now += 99ms;
    bar.advance(50, 100);
    EXPECT_EQ(out.take(), "");
    fake_now += 1ms;
    bar.step(replace::Step::encrypting);  // the road's next step keeps the label
    bar.advance(100, 100);
    EXPECT_EQ(out.take(), "\rnotes.txt  encrypting  [####################] 100%");
    bar.end_line();
    EXPECT_EQ(out.take(), "\r" + std::string(50, ' ') + "\r");
    bar.end_line();
    EXPECT_EQ(out.take(), "");
  }
  EXPECT_EQ(out.take(), "") << "a cleared line is not cleared again";
}

// The label names what is done to the file from its first draw to its last,
// whatever steps the road or the check reports between.
TEST(ProgressBar, TheLabelStaysTheSameThroughEveryStep) {
  BarOutput out;
  fake_now = Clock::time_point{} + 1000s;
  ProgressBar bar("big.bin", "decoding", out.file(), true, 80, std::nullopt, read_fake_clock);
  const replace::Step steps[] = {replace::Step::decoding, replace::Step::decompressing,
                                 replace::Step::compressing, replace::Step::encrypting};
  uint64_t done = 0;
  for (replace::Step step : steps) {
    bar.step(step);
    fake_now += 1s;
    done += 25;
    bar.advance(done, 100);
    const std::string line = out.take();
    EXPECT_EQ(line.substr(0, 20), "\rbig.bin  decoding  ") << line;
  }
}

TEST(ProgressBar, ALongNameIsCutFromTheLeftAndNothingIsDrawnWhenNotShown) {
  BarOutput out;
  fake_now = Clock::time_point{} + 1000s;
  {
    ProgressBar bar("a/very/long/directory/name/\xC3\xA9t\xC3\xA9.txt", "decoding", out.file(), true, 60,
                    std::nullopt, read_fake_clock);
    fake_now += 1s;
    bar.advance(1, 3);
    const std::string line = out.take();
    // 59 bytes: the last column stays free, whole characters kept.
    EXPECT_EQ(line, "\r...ry/name/\xC3\xA9t\xC3\xA9.txt  decoding  [######--------------]  33%");
  }
  EXPECT_EQ(out.take().back(), '\r') << "cleared when its work ends";
  {
    // Cut inside the last letter's two bytes: the letter goes whole.
    ProgressBar bar("name/\xC3\xA9t\xC3\xA9.txt", "decoding", out.file(), true, 48, std::nullopt,
                    read_fake_clock);
    fake_now += 1s;
    bar.advance(1, 3);
    EXPECT_EQ(out.take(), "\r....txt  decoding  [######--------------]  33%");
  }
  out.take();
  {
    ProgressBar hidden("x", "encrypting", out.file(), false, 80, std::nullopt, read_fake_clock);
    fake_now += 2s;
    hidden.advance(1, 2);
    hidden.end_line(true);
  }
  EXPECT_EQ(out.take(), "");
}

// In a batch the line adds the files begun, the bytes done over all of them
// and the time left at the pace so far; the half second counts from the
// batch's start, so a file of a batch under way draws at once.
TEST(ProgressBar, InABatchTheLineCountsFilesBytesAndTheTimeLeft) {
  BarOutput out;
  fake_now = Clock::time_point{} + 1000s;
  BatchPlace place;
  place.start = fake_now;
  place.file = 3;
  place.files = 4;
  place.bytes_before = 20u << 20;
  place.file_bytes = 20u << 20;
  place.bytes_total = 80u << 20;
  fake_now += 30s;  // 20 MiB took 30 s
  ProgressBar bar("c.db", "encrypting", out.file(), true, 100, place, read_fake_clock);
  bar.advance(0, 200);
  EXPECT_EQ(out.take(), "\rc.db  encrypting  [--------------------]   0%  3/4 files  20/80 MiB  1:30 left");
  fake_now += 30s;
  bar.advance(100, 200);  // half of this file's road: 30 MiB in 60 s
  EXPECT_EQ(out.take(), "\rc.db  encrypting  [##########----------]  50%  3/4 files  30/80 MiB  1:40 left");
}

// After an interruption the terminal may have echoed ^C beside the bar: the
// bar stays and the message goes on a line of its own.
TEST(ProgressBar, AfterAnInterruptionTheMessageStartsOnAFreshLine) {
  BarOutput out;
  fake_now = Clock::time_point{} + 1000s;
  {
    ProgressBar bar("big.bin", "encrypting", out.file(), true, 80, std::nullopt, read_fake_clock);
    fake_now += 1s;
    bar.advance(38, 100);
    out.take();
    bar.end_line(true);
    EXPECT_EQ(out.take(), "\n");
  }
  EXPECT_EQ(out.take(), "") << "the bar's line is left as it stands";
  ProgressBar early("big.bin", "encrypting", out.file(), true, 80, std::nullopt, read_fake_clock);
  early.end_line(true);
  EXPECT_EQ(out.take(), "\n") << "^C may stand on the line before any bar";
}

}  // namespace
}  // namespace quardel
