// The pipeline end to end on real files in a temporary drive C:, driven by
// scripted keys: every road from the menu to the notices and back.
#include "quardel/cryptit.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <string>
#include <vector>

#include "compress/container.h"
#include "cipher/modern_file.h"
#include "platform/dos.h"
#include "platform/file.h"
#include "platform/keycodes.h"
#include "platform/process.h"
#include "quardel/format_choice.h"
#include "tests/quardel/support/fixture.h"
#include "tests/support/child_process.h"
#include "tests/support/file_faults.h"
#include "tests/support/samples.h"
#include "tests/support/state_home.h"
#include "tests/support/temp_drives.h"
#include "tests/support/test_keys.h"

namespace quardel {
namespace {

using ::testing::ElementsAre;
using plat::text_at;
namespace keys = plat::keys;
namespace qt = quardel::testing;

const std::vector<uint8_t> kSignature = {0x3A, 0x2D, 0x28, 0x1A, 0x40};

// A headless device that also records each new progress text shown over the
// code field whenever the screen is presented. Its scripted keys are typed
// when the program waits for a key; keys typed during the work come through
// type_during_work. With `too_small` it reads Esc as the terminal does while
// it is too small to show the screen: as the wish to leave.
class RecordingDevice : public plat::HeadlessDevice {
 public:
  RecordingDevice() { set_script_typed_ahead(false); }
  uint16_t read_key(const plat::Screen& s) override {
    const uint16_t key = HeadlessDevice::read_key(s);
    if (too_small && key == keys::kEscape) throw plat::LeaveProgram{};
    return key;
  }
  void present(const plat::Screen& s) override {
    HeadlessDevice::present(s);
    const std::string field = text_at(s, 57, 15, 16);
    for (const char* text : {"compressing...", "encrypting...  ", "decoding...", "decompressing..."}) {
      const std::string shown(text);
      if (field.compare(0, shown.size(), shown) == 0 && (texts.empty() || texts.back() != shown)) {
        texts.push_back(shown);
      }
    }
  }
  std::vector<std::string> texts;
  bool too_small = false;
};

class CryptitTest : public ::testing::Test {
 protected:
  CryptitTest() { set_key_material(keys_.material()); }

  // One pass of the main loop on `fname`: the browser's screen, then cryptit
  // with `script` as the keys; every key must be used.
  int run(const char* fname, std::string_view script) {
    qt::draw_browser_screen();
    for (char c : script) {
      device.push(c == '\x1b' ? keys::kEscape : keys::key_for_char(static_cast<uint8_t>(c)));
    }
    const int status = cryptit(fname);
    EXPECT_EQ(device.keys_left(), 0u);
    return status;
  }
  [[nodiscard]] const plat::Screen& screen() const { return plat::screen(); }

  test_support::TestKeys keys_ = test_support::seeded_keys(41);
  test_support::StateHome state_;
  test_support::TempDrives drive;
  RecordingDevice device;
  plat::ConsoleScope scope{device};
};

TEST_F(CryptitTest, EncryptsAndDecodesBackByteForByte) {
  for (size_t size : {size_t{0}, size_t{1}, size_t{40000}}) {
    SCOPED_TRACE(size);
    const std::vector<uint8_t> plain = test_support::text_sample(size);
    drive.write("DATA.TXT", plain);
    device.texts.clear();

    ASSERT_EQ(run("C:\\DATA.TXT", "1abcde\r"), 3);
    const std::vector<uint8_t> encrypted = drive.read("DATA.TXT");
    ASSERT_GE(encrypted.size(), 57u);
    EXPECT_TRUE(std::equal(kSignature.begin(), kSignature.end(), encrypted.begin()));
    EXPECT_NE(encrypted, plain);
    EXPECT_THAT(drive.names(), ElementsAre("DATA.TXT"));
    EXPECT_THAT(device.texts, ElementsAre("compressing...", "encrypting...  "));
    EXPECT_FALSE(plat::find_text(screen(), "abcde"));

    device.texts.clear();
    ASSERT_EQ(run("C:\\DATA.TXT", "2abcde\r"), 3);
    EXPECT_EQ(drive.read("DATA.TXT"), plain);
    EXPECT_THAT(drive.names(), ElementsAre("DATA.TXT"));
    EXPECT_THAT(device.texts, ElementsAre("decoding...", "decompressing..."));
    EXPECT_TRUE(plat::all_colours(screen(), 57, 15, 16, 15, 3));
    EXPECT_FALSE(plat::find_text(screen(), "abcde"));
  }
}

// With the modern format chosen, the screens write it and read it back;
// the compatible format's files still decode.
TEST_F(CryptitTest, TheChosenModernFormatRoundTripsThroughTheScreens) {
  choose_format(cipher::WriteFormat::modern);
  const std::vector<uint8_t> plain = test_support::text_sample(40000);
  drive.write("DATA.TXT", plain);
  ASSERT_EQ(run("C:\\DATA.TXT", "1abcde\r"), 3);
  const std::vector<uint8_t> encrypted = drive.read("DATA.TXT");
  EXPECT_EQ(cipher::file_format(encrypted), cipher::FileFormat::modern);
  EXPECT_THAT(drive.names(), ElementsAre("DATA.TXT"));
  EXPECT_THAT(device.texts, ElementsAre("compressing...", "encrypting...  "));
  device.texts.clear();
  ASSERT_EQ(run("C:\\DATA.TXT", "2abcde\r"), 3);
  EXPECT_EQ(drive.read("DATA.TXT"), plain);
  EXPECT_THAT(device.texts, ElementsAre("decoding...", "decompressing..."));

  forget_format_choice();
  ASSERT_EQ(run("C:\\DATA.TXT", "1abcde\r"), 3);
  EXPECT_EQ(cipher::file_format(drive.read("DATA.TXT")), cipher::FileFormat::compatible);
  choose_format(cipher::WriteFormat::modern);
  ASSERT_EQ(run("C:\\DATA.TXT", "2abcde\r"), 3);
  EXPECT_EQ(drive.read("DATA.TXT"), plain);
  EXPECT_THAT(drive.names(), ElementsAre("DATA.TXT"));
}

// A damaged modern file gets its own notice and returns to the browser; a
// wrong code on one gets the wrong-code notice.
TEST_F(CryptitTest, AModernFilesDamageAndWrongCodeGetTheirNotices) {
  choose_format(cipher::WriteFormat::modern);
  drive.write("DATA.TXT", test_support::text_sample(3000));
  ASSERT_EQ(run("C:\\DATA.TXT", "1abcde\r"), 3);
  std::vector<uint8_t> encrypted = drive.read("DATA.TXT");

  ASSERT_EQ(run("C:\\DATA.TXT", "2abcdf\r\x1b"), 3);
  EXPECT_EQ(text_at(screen(), 17, 11, 15), "!! Y I K E S !!");
  EXPECT_EQ(text_at(screen(), 17, 12, 37), "Wrong code! Try again, and good luck.");
  EXPECT_EQ(drive.read("DATA.TXT"), encrypted);

  // Cut inside its parity: more than its recovery data can rebuild.
  encrypted.resize(2 * 4096 + 100);
  drive.write("DATA.TXT", encrypted);
  ASSERT_EQ(run("C:\\DATA.TXT", "2abcde\r\r\x1b"), 3);  // Enter is ignored by the notice
  EXPECT_EQ(text_at(screen(), 17, 11, 14), "!! C:\\DATA.TXT");
  EXPECT_EQ(text_at(screen(), 17, 12, 31), "Damaged. The file is unchanged.");
  EXPECT_EQ(text_at(screen(), 17, 13, 22), "Press Esc to continue.");
  EXPECT_EQ(drive.read("DATA.TXT"), encrypted);
  EXPECT_THAT(drive.names(), ElementsAre("DATA.TXT"));
}

// While the modern format is chosen and compatible files are refused, a
// compatible file is not decoded whatever its code: the failure notice says
// why, and the file stays as it was.
TEST_F(CryptitTest, UnderTheModernChoiceACompatibleFileIsRefusedWithTheFailureNotice) {
  drive.write("DATA.TXT", test_support::text_sample(3000));
  ASSERT_EQ(run("C:\\DATA.TXT", "1abcde\r"), 3);  // compatible
  const std::vector<uint8_t> encrypted = drive.read("DATA.TXT");
  choose_format(cipher::WriteFormat::modern);
  choose_compatible_refused(true);
  ASSERT_EQ(run("C:\\DATA.TXT", "2abcde\r\x1b"), 3);
  EXPECT_EQ(text_at(screen(), 17, 11, 40), "!! Compatible format refused; start with");
  EXPECT_EQ(text_at(screen(), 17, 12, 36), "   --allow-compatible to read it.   ");
  EXPECT_EQ(text_at(screen(), 17, 13, 22), "The file is unchanged.");
  EXPECT_EQ(drive.read("DATA.TXT"), encrypted);
  EXPECT_THAT(drive.names(), ElementsAre("DATA.TXT"));
  // Allowed (--allow-compatible), it decodes.
  choose_compatible_refused(false);
  ASSERT_EQ(run("C:\\DATA.TXT", "2abcde\r"), 3);
  EXPECT_EQ(drive.read("DATA.TXT"), test_support::text_sample(3000));
}

TEST_F(CryptitTest, EmptyFileEncryptsToFiftySevenBytes) {
  drive.write("EMPTY", {});
  ASSERT_EQ(run("C:\\EMPTY", "1zzzzz\r"), 3);
  EXPECT_EQ(drive.read("EMPTY").size(), 57u);
  ASSERT_EQ(run("C:\\EMPTY", "2zzzzz\r"), 3);
  EXPECT_TRUE(drive.read("EMPTY").empty());
  EXPECT_THAT(drive.names(), ElementsAre("EMPTY"));
}

TEST_F(CryptitTest, WrongCodeShowsYikesAndLeavesTheFileAsItWas) {
  drive.write("DATA.TXT", test_support::text_sample(3000));
  ASSERT_EQ(run("C:\\DATA.TXT", "1abcde\r"), 3);
  const std::vector<uint8_t> encrypted = drive.read("DATA.TXT");

  ASSERT_EQ(run("C:\\DATA.TXT", "2abcdf\r\r\x1b"), 3);  // Enter is ignored by the notice
  EXPECT_EQ(text_at(screen(), 17, 11, 15), "!! Y I K E S !!");
  EXPECT_EQ(text_at(screen(), 17, 12, 37), "Wrong code! Try again, and good luck.");
  EXPECT_EQ(drive.read("DATA.TXT"), encrypted);
  EXPECT_THAT(drive.names(), ElementsAre("DATA.TXT"));
}

TEST_F(CryptitTest, DecodingAPlainFileShowsWarncryptAndLeavesItAsItWas) {
  const std::vector<uint8_t> plain = test_support::text_sample(500);
  drive.write("PLAIN.TXT", plain);
  ASSERT_EQ(run("C:\\PLAIN.TXT", "2abcde\r\x1b"), 3);
  EXPECT_EQ(text_at(screen(), 17, 11, 15), "!! C:\\PLAIN.TXT");
  EXPECT_EQ(text_at(screen(), 17, 12, 39), "This file was not encrypted by Quardel.");
  EXPECT_EQ(drive.read("PLAIN.TXT"), plain);
  EXPECT_THAT(drive.names(), ElementsAre("PLAIN.TXT"));
}

// A user's own file named like the cipher pass's temporary is not touched by
// a refused decoding.
TEST_F(CryptitTest, RefusedDecodingKeepsAUsersFileNamedLikeTheTemporary) {
  drive.write("DATA.TXT", test_support::text_sample(800));
  ASSERT_EQ(run("C:\\DATA.TXT", "1abcde\r"), 3);
  const std::vector<uint8_t> theirs = {'m', 'i', 'n', 'e'};
  drive.write("e$n$c$r$.tmp", theirs);
  drive.write("PLAIN.TXT", test_support::text_sample(10));
  ASSERT_EQ(run("C:\\DATA.TXT", "2xxxxx\r\x1b"), 3);
  ASSERT_EQ(run("C:\\PLAIN.TXT", "2xxxxx\r\x1b"), 3);
  EXPECT_EQ(drive.read("e$n$c$r$.tmp"), theirs);
}

TEST_F(CryptitTest, MenuChoicesThatDoNoWorkTouchNothing) {
  struct Road {
    const char* script;
    int status;
  };
  const std::vector<uint8_t> plain = test_support::text_sample(100);
  for (const Road& road : {Road{"3", 3}, Road{"\x1b", 4}, Road{"1ab\x1b", 4}, Road{"2abcd\r\x1b", 4}}) {
    SCOPED_TRACE(road.script);
    drive.write("DATA.TXT", plain);
    EXPECT_EQ(run("C:\\DATA.TXT", road.script), road.status);
    EXPECT_EQ(drive.read("DATA.TXT"), plain);
    EXPECT_THAT(drive.names(), ElementsAre("DATA.TXT"));
  }
}

// The journal's first three records (the operation, the planned and the
// created temporary) are the first writes of a road; the next is the data's.
constexpr int kFirstDataWrite = 4;

// The first data write of a decoding is its one pass's: failing it stops
// the road with the failure notice, and the encrypted file stays as it was.
TEST_F(CryptitTest, EngineFailureShowsItsNoticeAndLeavesTheFileAsItWas) {
  drive.write("DATA.TXT", test_support::text_sample(5000));
  ASSERT_EQ(run("C:\\DATA.TXT", "1abcde\r"), 3);
  const std::vector<uint8_t> encrypted = drive.read("DATA.TXT");

  plat::fault::fail_nth(plat::FileOp::write, kFirstDataWrite);
  ASSERT_EQ(run("C:\\DATA.TXT", "2abcde\r\r\x1b"), 3);
  SCOPED_TRACE(plat::dump(screen()));
  EXPECT_EQ(text_at(screen(), 17, 11, 16), "!! cannot write ");
  EXPECT_EQ(text_at(screen(), 17, 12, 9), "   device");  // the reason, wrapped
  EXPECT_EQ(text_at(screen(), 17, 13, 22), "The file is unchanged.");
  EXPECT_EQ(text_at(screen(), 17, 14, 22), "Press Esc to continue.");
  EXPECT_EQ(screen().cell(15, 9).ch, 0xDA);
  EXPECT_EQ(drive.read("DATA.TXT"), encrypted);
  EXPECT_THAT(drive.names(), ElementsAre("DATA.TXT"));
}

// The death tests run in gtest's default style: the child is forked at the
// statement and shares the parent's drive, which the parent then removes. A
// re-executed child would make a drive of its own and, ending by exit or
// signal, leave it and its file behind.
using CryptitDeathTest = CryptitTest;

// The first read after the menu's signature test is the container layer's,
// of the plaintext: failing it ends the program with status 1, and the
// plaintext is still there with nothing beside it.
TEST_F(CryptitDeathTest, ContainerFailureEndsTheProgramWithStatusOne) {
  const std::vector<uint8_t> plain = test_support::text_sample(5000);
  drive.write("DATA.TXT", plain);
  EXPECT_EXIT(
      {
        plat::fault::fail_nth(plat::FileOp::read, 2);
        static_cast<void>(run("C:\\DATA.TXT", "1abcde\r"));
      },
      ::testing::ExitedWithCode(1), "");
  EXPECT_EQ(drive.read("DATA.TXT"), plain);
  EXPECT_THAT(drive.names(), ElementsAre("DATA.TXT"));
}

// A termination request that arrives before the road starts ends the program
// as the signal asks, with the file untouched.
TEST_F(CryptitDeathTest, TerminationRequestEndsTheProgramAsTheSignalWould) {
  const std::vector<uint8_t> plain = test_support::text_sample(5000);
  drive.write("DATA.TXT", plain);
  EXPECT_EXIT(
      {
        plat::install_termination_handlers();
        std::raise(SIGTERM);
        static_cast<void>(run("C:\\DATA.TXT", "1abcde\r"));
      },
      ::testing::KilledBySignal(SIGTERM), "");
  EXPECT_EQ(drive.read("DATA.TXT"), plain);
  EXPECT_THAT(drive.names(), ElementsAre("DATA.TXT"));
}

std::string g_appended_to;
// Another program appends to the chosen file just before the commit.
void append_before_commit(plat::FileOp op) {
  if (op != plat::FileOp::link || g_appended_to.empty()) return;
  const int fd = ::open(g_appended_to.c_str(), O_WRONLY | O_APPEND);
  if (fd >= 0 && ::write(fd, "!", 1) == 1) g_appended_to.clear();
  if (fd >= 0) ::close(fd);
}

// A full disk while the container is written is a failure notice, not the
// end of the program.
TEST_F(CryptitTest, AFullDiskWhileCompressingShowsTheFailureNotice) {
  const std::vector<uint8_t> plain = test_support::text_sample(5000);
  drive.write("DATA.TXT", plain);
  plat::fault::fail_nth(plat::FileOp::write, kFirstDataWrite);
  ASSERT_EQ(run("C:\\DATA.TXT", "1abcde\r\x1b"), 3);
  SCOPED_TRACE(plat::dump(screen()));
  EXPECT_EQ(text_at(screen(), 17, 11, 32), "!! cannot write C:\\e$n$c$r$.tmp:");
  EXPECT_EQ(text_at(screen(), 17, 13, 22), "The file is unchanged.");
  EXPECT_EQ(drive.read("DATA.TXT"), plain);
  EXPECT_THAT(drive.names(), ElementsAre("DATA.TXT"));
}

TEST_F(CryptitTest, AFileChangedMeanwhileShowsItsNoticeAndKeepsTheChange) {
  std::vector<uint8_t> plain = test_support::text_sample(20000);
  drive.write("DATA.TXT", plain);
  g_appended_to = drive.host("DATA.TXT").string();
  plat::fault::set_observer(append_before_commit);
  const int status = run("C:\\DATA.TXT", "1abcde\r\x1b");
  plat::fault::set_observer(nullptr);
  ASSERT_EQ(status, 3);
  SCOPED_TRACE(plat::dump(screen()));
  EXPECT_EQ(text_at(screen(), 17, 11, 41), "!! C:\\DATA.TXT changed while it was being");
  EXPECT_EQ(text_at(screen(), 17, 12, 12), "   encrypted");
  EXPECT_EQ(text_at(screen(), 17, 13, 42), "QUARDEL left it as it is; nothing is lost.");
  EXPECT_EQ(text_at(screen(), 17, 14, 22), "Press Esc to continue.");
  plain.push_back('!');
  EXPECT_EQ(drive.read("DATA.TXT"), plain);
  EXPECT_THAT(drive.names(), ElementsAre("DATA.TXT"));
}

// A road killed just before its commit leaves temporaries; the next start
// rolls it back and says so, naming the file and what it removed.
TEST_F(CryptitTest, RecoveryAtStartNamesTheFileAndWhatItCleanedUp) {
  const std::vector<uint8_t> plain = test_support::text_sample(20000);
  drive.write("DATA.TXT", plain);
  const test_support::ChildEnd end = test_support::run_child([this] {
    plat::fault::set_observer([](plat::FileOp op) {
      if (op == plat::FileOp::rename) ::_exit(0);
    });
    static_cast<void>(run("C:\\DATA.TXT", "1abcde\r"));
    return 1;
  });
  ASSERT_TRUE(end.exited_with(0)) << end;
  ASSERT_THAT(drive.names(), ElementsAre("DATA.$$$", "DATA.TXT", "e$n$c$r$.tmp"));

  device.push(keys::kEscape);
  recover_interrupted();
  EXPECT_EQ(device.keys_left(), 0u);
  SCOPED_TRACE(plat::dump(screen()));
  const std::string path = drive.host("DATA.TXT").string();
  ASSERT_LE(path.size(), 45u);
  EXPECT_EQ(text_at(screen(), 17, 11, static_cast<int>(path.size()) + 3), "!! " + path);
  EXPECT_EQ(text_at(screen(), 17, 12, 44), "An encryption was cut short and rolled back.");
  EXPECT_EQ(text_at(screen(), 17, 13, 34), "Cleaned up: e$n$c$r$.tmp, DATA.$$$");
  EXPECT_EQ(text_at(screen(), 17, 14, 22), "Press Esc to continue.");
  EXPECT_EQ(drive.read("DATA.TXT"), plain);
  EXPECT_THAT(drive.names(), ElementsAre("DATA.TXT"));

  device.push(keys::kEscape);
  recover_interrupted();  // nothing is left to recover: no notice waits for a key
  EXPECT_EQ(device.keys_left(), 1u);
}

// A road killed before its commit, then the chosen name given a new file:
// the start keeps the temporaries and the record, and says once in a second
// notice how to drop it; the start after says nothing of it.
TEST_F(CryptitTest, AKeptRecordIsToldOnceWithTheCommandThatDropsIt) {
  drive.write("DATA.TXT", test_support::text_sample(20000));
  const test_support::ChildEnd end = test_support::run_child([this] {
    plat::fault::set_observer([](plat::FileOp op) {
      if (op == plat::FileOp::rename) ::_exit(0);
    });
    static_cast<void>(run("C:\\DATA.TXT", "1abcde\r"));
    return 1;
  });
  ASSERT_TRUE(end.exited_with(0)) << end;
  ASSERT_EQ(::unlink(drive.host("DATA.TXT").c_str()), 0);
  drive.write("DATA.TXT", test_support::text_sample(10));
  const std::vector<std::string> records = state_.records();
  ASSERT_EQ(records.size(), 1u);
  const std::string id = records[0].substr(records[0].size() - 16);

  std::vector<std::string> told;  // the second and third line of each notice
  device.on_read([&told](const plat::Screen& shown) {
    told.push_back(text_at(shown, 17, 12, 47) + "|" + text_at(shown, 17, 13, 48));
  });
  device.push(keys::kEscape);
  device.push(keys::kEscape);
  recover_interrupted();
  device.on_read({});
  EXPECT_EQ(device.keys_left(), 0u) << "not two notices";
  ASSERT_EQ(told.size(), 2u);
  EXPECT_EQ(told[0], "An encryption was cut short; it changed since. |Left untouched: e$n$c$r$.tmp (kept), DATA.$$$...");
  SCOPED_TRACE(plat::dump(screen()));
  const std::string path = drive.host("DATA.TXT").string();
  ASSERT_LE(path.size(), 45u);
  EXPECT_EQ(text_at(screen(), 17, 11, static_cast<int>(path.size()) + 3), "!! " + path);
  EXPECT_EQ(text_at(screen(), 17, 12, 47), "Its record is kept, not told again; to drop it:");
  EXPECT_EQ(text_at(screen(), 17, 13, 48), "quardel.exe check --drop-record " + id);
  EXPECT_THAT(drive.names(), ElementsAre("DATA.$$$", "DATA.TXT", "e$n$c$r$.tmp"));
  EXPECT_EQ(state_.records(), std::vector<std::string>{"held-" + id});

  device.push(keys::kEscape);
  recover_interrupted();
  EXPECT_EQ(device.keys_left(), 1u) << "the kept record is told again";
}

// A journal directory that other users may write in is not trusted: the
// start names it and why in a notice of the same frame, and touches nothing.
TEST_F(CryptitTest, RecoveryAtStartNamesAJournalDirectoryItRefusesAndWhy) {
  ASSERT_EQ(::mkdir(state_.journal().c_str(), 0777), 0);
  ASSERT_EQ(::chmod(state_.journal().c_str(), 0777), 0);
  std::ofstream(state_.journal() + "/record-0000000000000001") << "planted\n";
  device.push(keys::kEscape);
  recover_interrupted();
  EXPECT_EQ(device.keys_left(), 0u);
  SCOPED_TRACE(plat::dump(screen()));
  const std::string& path = state_.journal();
  ASSERT_LE(path.size(), 45u);
  EXPECT_EQ(text_at(screen(), 17, 11, static_cast<int>(path.size()) + 3), "!! " + path);
  EXPECT_EQ(text_at(screen(), 17, 12, 47), "Journal directory refused; nothing was touched.");
  EXPECT_EQ(text_at(screen(), 17, 13, 28), "Other users may write in it.");
  EXPECT_EQ(text_at(screen(), 17, 14, 22), "Press Esc to continue.");
  EXPECT_EQ(state_.records(), std::vector<std::string>{"record-0000000000000001"});
}

// A journal that cannot be written in a state directory whose name holds a
// blank: the notice keeps the journal's path one word, cut from the left,
// and the file is unchanged.
TEST_F(CryptitTest, AJournalPathWithABlankStaysWholeInTheFailureNotice) {
  const std::string state = state_.path() + "/s t";
  ASSERT_EQ(::mkdir(state.c_str(), 0700), 0);
  std::ofstream(state + "/quardel") << "not a directory\n";
  ASSERT_EQ(::setenv("XDG_STATE_HOME", state.c_str(), 1), 0);  // put back by state_
  const std::vector<uint8_t> plain = test_support::text_sample(1000);
  drive.write("DATA.TXT", plain);
  EXPECT_EQ(run("C:\\DATA.TXT", "1abcde\r\x1b"), 3);
  SCOPED_TRACE(plat::dump(screen()));
  const std::string journal = state + "/quardel";
  EXPECT_EQ(text_at(screen(), 17, 11, 48), "!! cannot write the journal in ..." + journal.substr(journal.size() - 13) + ":");
  EXPECT_EQ(text_at(screen(), 17, 12, 3 + 15), "   Not a directory");
  EXPECT_EQ(drive.read("DATA.TXT"), plain);
}

// Keys typed while a road runs. The file is large enough for many blocks;
// each road asks for a stop before every block until its commit, and once
// more afterwards the typed keys are dropped: a key that arrives at the last
// question comes after the commit.
constexpr size_t kManyBlocks = 2 << 20;

class StopKeyTest : public CryptitTest {
 protected:
  // How many times a road on DATA.TXT as it is now polls the keys, from a
  // run on a copy of it; the copy is gone afterwards.
  int polls_of(char road) {
    drive.write("COPY.TXT", drive.read("DATA.TXT"));
    const int before = device.polls();
    EXPECT_EQ(run("C:\\COPY.TXT", std::string(1, road) + "abcde\r"), 3);
    std::filesystem::remove(drive.host("COPY.TXT"));
    return device.polls() - before;
  }
  // The stop notice's rows.
  [[nodiscard]] std::string notice_rows() const {
    return text_at(screen(), 17, 11, 14) + "|" + text_at(screen(), 17, 12, 31) + "|" +
           text_at(screen(), 17, 13, 22);
  }
};

TEST_F(StopKeyTest, KeysTypedDuringAnOperationAreDroppedAndActOnNothingLater) {
  const std::vector<uint8_t> plain = test_support::text_sample(kManyBlocks);
  drive.write("DATA.TXT", plain);
  for (const char* road : {"1", "2"}) {
    SCOPED_TRACE(road);
    // Enter would close nothing, '4' or Alt+] choose nothing: the next
    // screen's own keys follow, and none of these is left over for it.
    for (int at : {0, 5}) {
      device.type_during_work({keys::key_for_char('4'), keys::kEnter, keys::kF10, qt::kAltRightBracket}, at);
    }
    ASSERT_EQ(run("C:\\DATA.TXT", std::string(road) + "abcde\r"), 3);
    EXPECT_THAT(drive.names(), ElementsAre("DATA.TXT"));
  }
  EXPECT_EQ(drive.read("DATA.TXT"), plain);
}

// An Esc that arrives by the road's last question stops it: the file is as it
// was, no temporary is left, the notice says so and waits for Esc. One that
// arrives after it is too late: the road finishes and the Esc is dropped.
TEST_F(StopKeyTest, EscStopsARoadUntilItsCommitAndIsDroppedAfterIt) {
  const std::vector<uint8_t> plain = test_support::text_sample(kManyBlocks);
  drive.write("DATA.TXT", plain);
  for (char road : {'1', '2'}) {
    SCOPED_TRACE(road);
    const std::vector<uint8_t> before = drive.read("DATA.TXT");
    const int polls = polls_of(road);
    ASSERT_GT(polls, 10);
    for (int at : {0, polls / 2, polls - 2}) {
      SCOPED_TRACE(at);
      device.type_during_work({'x', keys::kEscape, 'y'}, at);
      ASSERT_EQ(run("C:\\DATA.TXT", std::string(1, road) + "abcde\r\r\x1b"), 3);
      SCOPED_TRACE(plat::dump(screen()));
      EXPECT_EQ(notice_rows(), "!! C:\\DATA.TXT|Stopped. The file is unchanged.|Press Esc to continue.");
      EXPECT_EQ(drive.read("DATA.TXT"), before);
      EXPECT_THAT(drive.names(), ElementsAre("DATA.TXT"));
    }
    device.type_during_work({keys::kEscape}, polls - 1);
    ASSERT_EQ(run("C:\\DATA.TXT", std::string(1, road) + "abcde\r"), 3);
    EXPECT_NE(drive.read("DATA.TXT"), before);
    EXPECT_THAT(drive.names(), ElementsAre("DATA.TXT"));
  }
  EXPECT_EQ(drive.read("DATA.TXT"), plain);
}

RecordingDevice* g_typing_device = nullptr;
// Esc typed as the road renames its result onto the chosen name.
void type_esc_at_rename(plat::FileOp op) {
  if (op == plat::FileOp::rename && g_typing_device != nullptr) {
    g_typing_device->type_during_work({plat::keys::kEscape});
    g_typing_device = nullptr;
  }
}

TEST_F(StopKeyTest, EscDuringTheCommitIsTooLateAndTheRoadFinishes) {
  const std::vector<uint8_t> plain = test_support::text_sample(kManyBlocks);
  drive.write("DATA.TXT", plain);
  g_typing_device = &device;
  plat::fault::set_observer(type_esc_at_rename);
  const int status = run("C:\\DATA.TXT", "1abcde\r");
  plat::fault::set_observer(nullptr);
  ASSERT_EQ(status, 3);
  EXPECT_EQ(g_typing_device, nullptr);
  const std::vector<uint8_t> encrypted = drive.read("DATA.TXT");
  EXPECT_TRUE(std::equal(kSignature.begin(), kSignature.end(), encrypted.begin()));
  EXPECT_THAT(drive.names(), ElementsAre("DATA.TXT"));
}

// While the terminal is too small, Esc leaves the program; during a road it
// first stops it (or, after the commit, lets it finish), and only then does
// the program leave, with no notice to wait for.
TEST_F(StopKeyTest, EscWhileTheTerminalIsTooSmallLeavesOnceTheRoadIsSafe) {
  const std::vector<uint8_t> plain = test_support::text_sample(kManyBlocks);
  drive.write("DATA.TXT", plain);
  qt::draw_browser_screen();
  device.push_text("1abcde\r");
  device.type_during_work({keys::kEscape}, 3);
  device.too_small = true;
  EXPECT_THROW(static_cast<void>(cryptit("C:\\DATA.TXT")), plat::LeaveProgram);
  EXPECT_EQ(device.keys_left(), 0u);
  EXPECT_EQ(drive.read("DATA.TXT"), plain);
  EXPECT_THAT(drive.names(), ElementsAre("DATA.TXT"));

  g_typing_device = &device;
  plat::fault::set_observer(type_esc_at_rename);
  device.push_text("1abcde\r");
  EXPECT_THROW(static_cast<void>(cryptit("C:\\DATA.TXT")), plat::LeaveProgram);
  plat::fault::set_observer(nullptr);
  const std::vector<uint8_t> encrypted = drive.read("DATA.TXT");
  EXPECT_TRUE(std::equal(kSignature.begin(), kSignature.end(), encrypted.begin()));
  EXPECT_THAT(drive.names(), ElementsAre("DATA.TXT"));
}

// The pick is resolved once, before the menu: a file that has gone by then
// gets the failure notice at once, and nothing asks for a code.
TEST_F(CryptitTest, APickWhoseFileHasGoneGetsTheFailureNoticeBeforeTheMenu) {
  drive.write("DATA.TXT", test_support::text_sample(100));
  ASSERT_EQ(run("C:\\GONE.TXT", "\x1b"), 3);
  SCOPED_TRACE(plat::dump(screen()));
  EXPECT_EQ(text_at(screen(), 17, 11, 27), "!! cannot find C:\\GONE.TXT:");
  EXPECT_FALSE(plat::find_text(screen(), "ENCRYPT the file"));
  EXPECT_FALSE(plat::find_text(screen(), "The encryption code must be"));
  EXPECT_THAT(drive.names(), ElementsAre("DATA.TXT"));
  EXPECT_TRUE(state_.records().empty());
}

// A file behind an alias is worked on under its real name, and its
// temporaries are named from that name, shown beside the picked path.
TEST_F(CryptitTest, AFileBehindAnAliasKeepsItsRealNameAndNamesItsTemporariesAfterIt) {
  const std::vector<uint8_t> plain = test_support::text_sample(5000);
  drive.write("Notes for 2026.txt", plain);
  const std::optional<std::string> picked = dos::dos_path_of(drive.host("Notes for 2026.txt").string());
  ASSERT_TRUE(picked);
  ASSERT_EQ(run(picked->c_str(), "1abcde\r"), 3);
  EXPECT_THAT(drive.names(), ElementsAre("Notes for 2026.txt"));
  plat::fault::fail_nth(plat::FileOp::write, kFirstDataWrite);
  ASSERT_EQ(run(picked->c_str(), "2abcde\r\x1b"), 3);
  SCOPED_TRACE(plat::dump(screen()));
  EXPECT_TRUE(plat::find_text(screen(), "!! cannot write C:\\Notes for 2026.$$$:"));
  EXPECT_THAT(drive.names(), ElementsAre("Notes for 2026.txt"));
  plat::fault::clear();
  ASSERT_EQ(run(picked->c_str(), "2abcde\r"), 3);
  EXPECT_EQ(drive.read("Notes for 2026.txt"), plain);
}

TEST_F(CryptitTest, WithoutKeyMaterialItRefusesWithTheFailureNotice) {
  clear_key_material();
  drive.write("DATA.TXT", test_support::text_sample(100));
  ASSERT_EQ(run("C:\\DATA.TXT", "\x1b"), 3);
  EXPECT_EQ(text_at(screen(), 17, 11, 31), "!! The key block is not loaded.");
  EXPECT_EQ(text_at(screen(), 17, 12, 22), "The file is unchanged.");
  EXPECT_EQ(drive.read("DATA.TXT"), test_support::text_sample(100));
}

}  // namespace
}  // namespace quardel
