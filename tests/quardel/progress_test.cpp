// The progress display over the code field: the step texts, the percentage
// that long work shows and redraws four times a second, and the keys typed
// meanwhile, of which only Esc stops the work.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/keycodes.h"
#include "platform/process.h"
#include "quardel/cryptit.h"
#include "tests/quardel/support/fixture.h"

namespace quardel {
namespace {

using namespace std::chrono_literals;
using Clock = ProgressDisplay::Clock;
using plat::text_at;
namespace keys = plat::keys;
namespace qt = quardel::testing;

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
  const std::pair<replace::Step, std::string> steps[] = {
      {replace::Step::compressing, "compressing..."},
      {replace::Step::encrypting, "encrypting...  "},
      {replace::Step::decoding, "decoding..."},
      {replace::Step::decompressing, "decompressing..."},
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
  progress.step(replace::Step::compressing);
  for (auto t : {0ms, 100ms, 499ms, 500ms}) {
    fake_now = Clock::time_point{} + 1000s + t;
    progress.advance(40, 100);
  }
  EXPECT_EQ(percent_cells(), "    ");
}

TEST_F(ProgressTest, PercentageAppearsAfterHalfASecondAndIsRedrawnFourTimesASecond) {
  progress.step(replace::Step::compressing);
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

// Keys typed while the work runs: each question takes what is waiting
// without blocking; Esc among them stops the work, every other key is gone.
class StopKeyTest : public ProgressTest {
 protected:
  StopKeyTest() { console.device.set_script_typed_ahead(false); }
};

TEST_F(StopKeyTest, EscAmongTheTypedKeysStopsAndEveryKeyIsTaken) {
  struct Case {
    const char* label;
    std::vector<uint16_t> typed;
    bool stops;
  };
  const Case cases[] = {
      {"nothing typed", {}, false},
      {"characters, Enter, extended keys", {'x', keys::kEnter, '4', keys::kF10, keys::kUp}, false},
      // Alt+] reads as 0 and then a scan code equal to Esc's character code
      {"Alt+]", {qt::kAltRightBracket}, false},
      {"Esc among others", {'x', keys::kEscape, keys::kDown, 'y'}, true},
      {"Esc alone", {keys::kEscape}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    ProgressDisplay display{started_clock()};
    for (uint16_t key : c.typed) console.device.type_during_work({key});
    EXPECT_EQ(display.stop_requested(), c.stops);
    EXPECT_EQ(console.device.keys_left(), 0u);
    EXPECT_EQ(display.stop_requested(), c.stops);  // a stop, once asked for, stays
    EXPECT_FALSE(display.end_of_work());
  }
}

TEST_F(StopKeyTest, AQuestionWithNothingTypedReadsNoKey) {
  console.device.push(keys::kEscape);  // typed at the next screen, not now
  for (int i = 0; i < 3; ++i) EXPECT_FALSE(progress.stop_requested());
  EXPECT_FALSE(progress.end_of_work());
  EXPECT_EQ(console.device.reads(), 0);
  EXPECT_EQ(console.device.keys_left(), 1u);
}

TEST_F(StopKeyTest, AnEscTypedLaterStopsAtTheNextQuestion) {
  // Polls: the first question's, the second's two (the 'a', then none),
  // the third's; the Esc arrives at the fourth question's.
  console.device.type_during_work({'a'}, 1);
  console.device.type_during_work({keys::kEscape}, 4);
  EXPECT_FALSE(progress.stop_requested());
  EXPECT_FALSE(progress.stop_requested());  // takes the 'a'
  EXPECT_EQ(console.device.keys_left(), 1u);
  EXPECT_FALSE(progress.stop_requested());
  EXPECT_TRUE(progress.stop_requested());
  EXPECT_EQ(console.device.keys_left(), 0u);
}

TEST_F(StopKeyTest, AfterTheWorkKeysAndALateEscAreDropped) {
  console.device.type_during_work({'q', keys::kEscape, keys::kEnter});
  EXPECT_FALSE(progress.end_of_work());
  EXPECT_EQ(console.device.keys_left(), 0u);
}

// The terminal device while it is too small to show the screen: it keeps
// only Esc, and its key read reports that as the wish to leave.
class TooSmallDevice : public plat::HeadlessDevice {
 public:
  uint16_t read_key(const plat::Screen& s) override {
    const uint16_t key = HeadlessDevice::read_key(s);
    if (key == keys::kEscape) throw plat::LeaveProgram{};
    return key;
  }
};

TEST(StopKeyTooSmall, EscStopsTheWorkAndAsksToLeaveAfterIt) {
  for (bool during_work : {true, false}) {
    SCOPED_TRACE(during_work ? "before the last question" : "after it");
    TooSmallDevice device;
    device.set_script_typed_ahead(false);
    plat::ConsoleScope scope(device);
    ProgressDisplay display{started_clock()};
    EXPECT_FALSE(display.stop_requested());
    device.type_during_work({'z', keys::kEscape});
    if (during_work) {
      EXPECT_TRUE(display.stop_requested());
    }
    EXPECT_TRUE(display.end_of_work());
    EXPECT_EQ(device.keys_left(), 0u);
  }
}

// A termination request is the road's to see first: the display reads no
// key then, since the key read would end the program before the road rolls
// back.
TEST(StopKeyDeathTest, NoKeyIsReadWhileATerminationRequestWaits) {
  EXPECT_EXIT(
      {
        plat::HeadlessConsole console;
        console.device.set_script_typed_ahead(false);
        ProgressDisplay display{started_clock()};
        plat::install_termination_handlers();
        std::raise(SIGTERM);
        console.device.type_during_work({keys::kEscape});
        const bool stopped = display.stop_requested();
        std::_Exit(!stopped && console.device.keys_left() == 1 ? 0 : 2);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace quardel
