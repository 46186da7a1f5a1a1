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
    ProgressBar bar("notes.txt", out.file(), true, 80, read_fake_clock);
    bar.step(replace::Step::compressing);
    bar.advance(10, 100);
    fake_now += 500ms;
    bar.advance(20, 100);
    EXPECT_EQ(out.take(), "") << "half a second is not yet longer than half a second";

    fake_now += 1ms;
    bar.advance(25, 100);
    EXPECT_EQ(out.take(), "\rnotes.txt  compressing  [#####---------------]  25%");
    fake_now += 99ms;
    bar.advance(50, 100);
    EXPECT_EQ(out.take(), "");
    fake_now += 1ms;
    bar.step(replace::Step::encrypting);
    bar.advance(100, 100);
    // The shorter step word leaves the end of the longer line to be blanked.
    EXPECT_EQ(out.take(), "\rnotes.txt  encrypting  [####################] 100% ");
    bar.clear();
    EXPECT_EQ(out.take(), "\r" + std::string(51, ' ') + "\r");
    bar.clear();
    EXPECT_EQ(out.take(), "");
  }
  EXPECT_EQ(out.take(), "") << "a cleared line is not cleared again";
}

TEST(ProgressBar, ALongNameIsCutFromTheLeftAndNothingIsDrawnWhenNotShown) {
  BarOutput out;
  fake_now = Clock::time_point{} + 1000s;
  {
    ProgressBar bar("a/very/long/directory/name/\xC3\xA9t\xC3\xA9.txt", out.file(), true, 60,
                    read_fake_clock);
    bar.step(replace::Step::decoding);
    fake_now += 1s;
    bar.advance(1, 3);
    const std::string line = out.take();
    // 59 bytes: the last column stays free, whole characters kept.
    EXPECT_EQ(line, "\r...ry/name/\xC3\xA9t\xC3\xA9.txt  decoding  [######--------------]  33%");
  }
  EXPECT_EQ(out.take().back(), '\r') << "cleared when its work ends";
  {
    // Cut inside the last letter's two bytes: the letter goes whole.
    ProgressBar bar("name/\xC3\xA9t\xC3\xA9.txt", out.file(), true, 48, read_fake_clock);
    bar.step(replace::Step::decoding);
    fake_now += 1s;
    bar.advance(1, 3);
    EXPECT_EQ(out.take(), "\r....txt  decoding  [######--------------]  33%");
  }
  out.take();
  {
    ProgressBar hidden("x", out.file(), false, 80, read_fake_clock);
    fake_now += 2s;
    hidden.advance(1, 2);
  }
  EXPECT_EQ(out.take(), "");
}

}  // namespace
}  // namespace quardel
