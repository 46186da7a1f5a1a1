// The progress display over the code field: the step texts, and the
// percentage that long work shows and redraws four times a second.
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "quardel/cryptit.h"
#include "tests/quardel/support/fixture.h"

namespace quardel {
namespace {

using namespace std::chrono_literals;
using Clock = ProgressDisplay::Clock;
using plat::text_at;

Clock::time_point fake_now;
Clock::time_point read_fake_clock() { return fake_now; }
// Sets the fake clock to the operation's start and hands it over.
ProgressDisplay::Now started_clock() {
  fake_now = Clock::time_point{} + 1000s;
  return read_fake_clock;
}

class ProgressTest : public ::testing::Test {
 protected:
  ProgressTest() {
    // The code entry screen as getcode leaves it: the typed code in the field.
    con::set_window(1, 3, 80, 23);
    con::set_background(1);
    con::clear();
    con::set_text_color(15);
    con::set_background(3);
    con::move_to(57, 13);
    con::write("abcde");
    for (int row = 13; row <= 14; ++row) {  // the code box's right side
      con::move_to(75, row);
      con::put(0xB3);
    }
  }

  [[nodiscard]] const plat::Screen& screen() const { return console.screen(); }
  [[nodiscard]] std::string percent_cells() const { return text_at(screen(), 71, 16, 4); }

  plat::HeadlessConsole console;
  ProgressDisplay progress{started_clock()};
};

TEST_F(ProgressTest, StepTextsOverwriteTheFieldWhiteOnCyanAndAreFlushed) {
  const std::pair<cipher::Step, std::string> steps[] = {
      {cipher::Step::compressing, "compressing..."},
      {cipher::Step::encrypting, "encrypting...  "},
      {cipher::Step::decoding, "decoding..."},
      {cipher::Step::decompressing, "decompressing..."},
  };
  for (const auto& [step, text] : steps) {
    SCOPED_TRACE(text);
    con::set_window(1, 1, 80, 25);  // whatever the window, the text goes over the field
    const int presents = console.device.presents();
    progress.step(step);
    const int len = static_cast<int>(text.size());
    EXPECT_EQ(text_at(screen(), 57, 15, len), text);
    EXPECT_TRUE(plat::all_colours(screen(), 57, 15, len, 15, 3));
    EXPECT_EQ(console.device.presents(), presents + 1);
  }
  EXPECT_EQ(text_at(screen(), 57, 15, 19), "decompressing...  \xB3");
  EXPECT_EQ(screen().cell(56, 15).ch, ' ');
}

TEST_F(ProgressTest, NoPercentageDuringTheFirstHalfSecond) {
  progress.step(cipher::Step::compressing);
  for (auto t : {0ms, 100ms, 499ms, 500ms}) {
    fake_now = Clock::time_point{} + 1000s + t;
    progress.advance(40, 100);
  }
  EXPECT_EQ(percent_cells(), "    ");
}

TEST_F(ProgressTest, PercentageAppearsAfterHalfASecondAndIsRedrawnFourTimesASecond) {
  progress.step(cipher::Step::compressing);
  const int presents = console.device.presents();
  struct Tick {
    std::chrono::milliseconds at;
    uint64_t done;
    const char* shown;
  };
  const Tick ticks[] = {
      {600ms, 42, " 42%"},    // first update once past half a second
      {700ms, 50, " 42%"},    // too soon after the last one
      {849ms, 60, " 42%"},
      {850ms, 61, " 61%"},    // a quarter second later
      {1200ms, 61, " 61%"},   // unchanged, but shown (and flushed) again
      {1300ms, 7, " 61%"},    // too soon
      {1450ms, 7, "  7%"},    // a new step may start again from less
      {1700ms, 250, "100%"},  // more than the total counts as all of it
  };
  int updates = 0;
  for (const Tick& tick : ticks) {
    SCOPED_TRACE(tick.at.count());
    fake_now = Clock::time_point{} + 1000s + tick.at;
    progress.advance(tick.done, 100);
    EXPECT_EQ(percent_cells(), tick.shown);
    EXPECT_TRUE(plat::all_colours(screen(), 71, 16, 4, 15, 3));
    EXPECT_EQ(text_at(screen(), 75, 15, 1) + text_at(screen(), 75, 16, 1), "\xB3\xB3");
    if (tick.at != 700ms && tick.at != 849ms && tick.at != 1300ms) ++updates;
    EXPECT_EQ(console.device.presents(), presents + updates);
  }
  EXPECT_EQ(text_at(screen(), 57, 15, 14), "compressing...");
}

TEST_F(ProgressTest, NothingToMeasureShowsNoPercentage) {
  fake_now += 2s;
  progress.advance(0, 0);
  EXPECT_EQ(percent_cells(), "    ");
}

}  // namespace
}  // namespace quardel
