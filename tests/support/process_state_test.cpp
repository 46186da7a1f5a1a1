// The reset every test starts from: each layer's process-wide state, set
// the way a test would leave it, is back as at program start afterwards.
#include "tests/support/process_state.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <climits>
#include <memory>
#include <string>
#include <vector>

#include "compress/container.h"
#include "tests/support/memory_stream.h"
#include "platform/console.h"
#include "platform/cpus.h"
#include "platform/dos.h"
#include "platform/file.h"
#include "platform/keycodes.h"
#include "quardel/cmdline.h"
#include "quardel/cryptit.h"
#include "quardel/entry.h"
#include "tests/support/cpu_count.h"
#include "tests/support/file_faults.h"
#include "tests/support/headless.h"
#include "tests/support/temp_dir.h"
#include "textui/browser.h"
#include "textui/frame.h"

namespace {

// Leaves a mark in one layer after another, resets, and then looks for each mark, mostly by using
// the layer rather than by reading its variables. The second test resets while a console is still
// installed. This counter belongs to the disk observer: if the reset left the observer in place, a
// later removal would raise it.
int g_announced = 0;
void count_announcement(plat::FileOp) { ++g_announced; }

std::string host_cwd() {
  char buf[PATH_MAX];
  return ::getcwd(buf, sizeof buf) == nullptr ? std::string() : std::string(buf);
}

TEST(ProcessState, ResetPutsEveryLayerBackAsAtProgramStart) {
  const std::string start = host_cwd();
  test_support::TempDir dir;
  ASSERT_TRUE(dos::map_drives({{'D', dir.path(), ""}}));
  quardel::record_start();
  plat::fault::fail_nth(plat::FileOp::open, 1);
  plat::fault::set_observer(count_announcement);
  const std::vector<uint8_t> text(100, 'a');
  test_support::MemorySource source(text);
  test_support::MemorySink sink;
  ASSERT_EQ(compress::do_compress(source, sink), compress::ContainerResult::ok);
  {
    plat::HeadlessConsole console;
    textui::curoff();
  }
  const std::array<uint8_t, 51> check{};
  const std::array<uint8_t, 10000> mutate{};
  quardel::set_key_material({check, mutate});
  const unsigned system_cpus = plat::usable_cpus();
  const auto cpus = std::make_unique<test_support::CpuCount>(system_cpus + 1);

  ASSERT_TRUE(test_support::reset_process_state());

  EXPECT_EQ(dos::current_drive(), 2);
  EXPECT_EQ(host_cwd(), start);
  EXPECT_EQ(quardel::defaultdrv, 0);
  EXPECT_EQ(quardel::defaultpth[0], '\0');
  EXPECT_TRUE(plat::File::open(dir / "none", plat::FileMode::write));
  EXPECT_EQ(plat::fault::count(plat::FileOp::open), 1);
  g_announced = 0;
  EXPECT_TRUE(plat::remove_file(dir / "none"));
  EXPECT_EQ(g_announced, 0);
  EXPECT_TRUE(std::all_of(std::begin(compress::hash_tbl), std::end(compress::hash_tbl),
                          [](compress::HashEntry e) { return e == compress::kNoPosition; }));
  EXPECT_EQ(textui::curs, 1);
  EXPECT_EQ(plat::usable_cpus(), system_cpus);

  plat::HeadlessConsole console;
  console.device.push(plat::keys::kEscape);
  EXPECT_EQ(quardel::cryptit("D:\\NONE"), 3);
  EXPECT_TRUE(plat::find_text(console.screen(), "The key block is not loaded."));
}

// The browser's notes and the messages' name, set as a run of the program
// sets them, are gone after the reset: the next listing shows neither note.
TEST(ProcessState, ResetForgetsTheBrowsersNotesAndTheMessagesName) {
  test_support::TempDir dir;
  quardel::set_message_name("quardel");
  textui::set_done_note("Encrypted", plat::ChosenFile{"C:\\A.TXT", "C:\\", dir / "a.txt", dir.path(), "a.txt", false});
  textui::set_format_note("Format \xC4\xC4\x10 modern");

  ASSERT_TRUE(test_support::reset_process_state());

  EXPECT_EQ(quardel::message_name(), "quardel.exe");
  ASSERT_TRUE(plat::File::open(dir / "a.txt", plat::FileMode::write));
  ASSERT_TRUE(dos::map_drives({{'C', dir.path(), ""}}));
  plat::HeadlessConsole console;
  console.device.push(plat::keys::kEscape);
  std::vector<plat::Screen> shots;
  console.device.on_read([&shots](const plat::Screen& s) { shots.push_back(s); });
  EXPECT_EQ(textui::wrkfile(2, 1, 15, 1, 11, 3, 0), "");
  ASSERT_EQ(shots.size(), 1u);
  EXPECT_TRUE(plat::blank_area(shots[0], 41, 7, 80, 7, 1)) << "the done note's row";
  EXPECT_TRUE(plat::blank_area(shots[0], 41, 9, 80, 9, 1)) << "the format note's row";
}

// A console still installed when the state is reset is gone from the stack,
// and its end later leaves the console installed after the reset in place.
TEST(ProcessState, ResetUninstallsConsolesAndALaterScopeEndRemovesNothing) {
  // Held by pointer so that its scope can end after the newer console is installed, an order that
  // plain locals would not allow.
  auto stale = std::make_unique<plat::HeadlessConsole>();
  ASSERT_TRUE(test_support::reset_process_state());
  plat::HeadlessConsole fresh;
  stale.reset();
  con::flush();
  EXPECT_EQ(fresh.device.presents(), 1);
}

}  // namespace
