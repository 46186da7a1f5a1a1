// The built programs in a real 80x25 terminal: the initializer's outcomes,
// the not-initialized notice, and a whole session of browsing, encrypting and
// decoding driven with real keys, with the terminal restored on every way out.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "tests/support/child_process.h"
#include "tests/support/samples.h"
#include "tests/support/screen_operation.h"
#include "tests/support/terminal_session.h"

namespace fs = std::filesystem;
using test_support::process_gone;
using test_support::run_operation;
using test_support::TmuxSession;

namespace {

const fs::path kBuild = QUARDEL_BUILD_DIR;

// Read in one piece: the large file is 128 MiB, which a sanitized build
// reads a byte at a time too slowly. Empty when the file cannot be read.
std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary | std::ios::ate);
  if (!in) return {};
  std::string bytes(static_cast<size_t>(in.tellg()), '\0');
  in.seekg(0);
  if (!in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()))) return {};
  return bytes;
}

void write_file(const fs::path& p, const std::string& bytes) {
  std::ofstream(p, std::ios::binary) << bytes;
}

// A plain text file of some 60 KB, and bytes that do not compress, so that a
// road on them takes a while.
std::string sample_text() {
  const test_support::SampleBytes text = test_support::text_sample(60890);
  return {text.begin(), text.end()};
}

std::string noise(size_t size) {
  const test_support::SampleBytes bytes = test_support::random_sample(size, 0x9E3779B9u);
  return {bytes.begin(), bytes.end()};
}

class Programs : public ::testing::Test {
 protected:
  void SetUp() override {
    // A valid 8.3 name of its own: a long one would show as an alias that
    // can change while other tests create and remove their directories.
    std::string name = (fs::temp_directory_path() / "qeXXXXXX").string();
    ASSERT_NE(mkdtemp(name.data()), nullptr);
    root_ = name;
    fs::create_directories(copy_dir());
    fs::create_directories(work_dir() / "sub");
    fs::copy_file(kBuild / "quardel.exe", copy_dir() / "quardel.exe");
    ::setenv("XDG_STATE_HOME", (root_ / "state").c_str(), 1);  // the programs' journal, removed with root_
  }
  void TearDown() override { fs::remove_all(root_); }

  fs::path copy_dir() const { return root_ / "copy"; }
  fs::path work_dir() const { return root_ / "work"; }
  std::string quardel() const { return (copy_dir() / "quardel.exe").string(); }

  // Runs the initializer in the copy's directory and returns its exit status.
  int initialize() const {
    std::string cmd = "cd '" + copy_dir().string() + "' && '" + (kBuild / "quarinit.exe").string() +
                      "' > init.out 2>&1";
    return WEXITSTATUS(std::system(cmd.c_str()));
  }

  // Starts the copy in the work directory and waits for the browser, whole
  // on the screen and waiting for a key.
  std::unique_ptr<TmuxSession> start_browser() const {
    auto session = std::make_unique<TmuxSession>(quardel(), work_dir().string());
    EXPECT_TRUE(session->wait_for_text("select a file to process"));
    EXPECT_TRUE(session->wait_until_keys_taken());
    return session;
  }
  // Writes big.dat, 128 MiB of noise, which takes long enough to encrypt on
  // one CPU to be interrupted (on every CPU of a large machine the road may
  // end before the keys arrive), and starts encrypting it in a browser held
  // to one CPU with a short escape delay, under way once it returns. `plain`
  // receives the file's bytes.
  std::unique_ptr<TmuxSession> start_encrypting_big_file(std::string& plain) const {
    plain = noise(size_t{128} << 20);
    write_file(work_dir() / "big.dat", plain);
    auto session = std::make_unique<TmuxSession>("ESCDELAY=25 taskset -c 0 " + quardel(), work_dir().string());
    EXPECT_TRUE(session->wait_for_text("select a file to process"));
    run_operation(*session, 'b', '1', "12345");
    EXPECT_TRUE(session->wait_for_text("compressing..."));
    return session;
  }
  // The work directory holds `name` and its "sub" directory, nothing else.
  void expect_nothing_beside(const std::string& name) const {
    for (const auto& entry : fs::directory_iterator(work_dir())) {
      EXPECT_TRUE(entry.path().filename() == name || entry.path().filename() == "sub")
          << "left behind: " << entry.path();
    }
  }


  fs::path root_;
};

TEST_F(Programs, DistributionCopyShowsTheNoticeUntilEscAndRestoresTheTerminal) {
  TmuxSession s(quardel(), work_dir().string());
  ASSERT_TRUE(s.wait_for_text("Press Esc to exit to DOS."));
  EXPECT_TRUE(s.screen_contains("Q U A R D E L"));
  EXPECT_TRUE(s.screen_contains("This copy of Quardel has not been initialized."));
  s.send_keys({"Enter", "q", "F10", "Space"});
  ASSERT_TRUE(s.wait_until_keys_taken());
  EXPECT_TRUE(s.screen_contains("Press Esc to exit to DOS."));
  s.send_keys({"Escape"});
  EXPECT_EQ(s.wait_for_exit(), 0);
  EXPECT_EQ(s.tty_modes(), s.initial_tty_modes());
}

TEST_F(Programs, InitializerOutcomes) {
  fs::remove(copy_dir() / "quardel.exe");
  EXPECT_EQ(initialize(), 1);
  EXPECT_NE(read_file(copy_dir() / "init.out").find("ERROR! Could not find or open the file QUARDEL.EXE."),
            std::string::npos);

  fs::copy_file(kBuild / "quardel.exe", copy_dir() / "quardel.exe");
  std::string before = read_file(copy_dir() / "quardel.exe");
  EXPECT_EQ(initialize(), 0);
  EXPECT_NE(read_file(copy_dir() / "init.out").find("has been successfully initialized"),
            std::string::npos);
  std::string initialized = read_file(copy_dir() / "quardel.exe");
  EXPECT_EQ(initialized.size(), before.size());
  EXPECT_NE(initialized, before);

  EXPECT_EQ(initialize(), 0);
  EXPECT_NE(read_file(copy_dir() / "init.out").find("has already been initialized"),
            std::string::npos);
  EXPECT_EQ(read_file(copy_dir() / "quardel.exe"), initialized);
}

TEST_F(Programs, EncryptsAndDecodesAFileByteForByte) {
  ASSERT_EQ(initialize(), 0);
  const std::string plain = sample_text();
  write_file(work_dir() / "notes.txt", plain);

  auto s = start_browser();
  EXPECT_TRUE(s->screen_contains("NOTES.TXT"));
  run_operation(*s, 'n', '1', "k3y!Z");
  ASSERT_TRUE(s->wait_for_text("select a file to process"));
  std::string encrypted = read_file(work_dir() / "notes.txt");
  ASSERT_GE(encrypted.size(), 57u);
  EXPECT_EQ(encrypted.substr(0, 5), std::string("\x3A\x2D\x28\x1A\x40"));
  EXPECT_LT(encrypted.size(), plain.size());

  run_operation(*s, 'n', '2', "k3y!Z");
  ASSERT_TRUE(s->wait_for_text("select a file to process"));
  EXPECT_EQ(read_file(work_dir() / "notes.txt"), plain);
  EXPECT_FALSE(fs::exists(work_dir() / "e$n$c$r$.tmp"));
  EXPECT_FALSE(fs::exists(work_dir() / "notes.$$$"));

  s->send_keys({"Escape"});
  EXPECT_EQ(s->wait_for_exit(), 0);
  EXPECT_EQ(s->tty_modes(), s->initial_tty_modes());
}

TEST_F(Programs, WrongCodeAndUnencryptedFileShowTheirNoticesAndChangeNothing) {
  ASSERT_EQ(initialize(), 0);
  write_file(work_dir() / "plain.txt", "nothing secret here\n");
  auto s = start_browser();

  run_operation(*s, 'p', '2', "abcde");
  ASSERT_TRUE(s->wait_for_text("This file was not encrypted by Quardel."));
  s->send_keys({"Enter"});
  ASSERT_TRUE(s->wait_until_keys_taken());
  EXPECT_TRUE(s->screen_contains("This file was not encrypted by Quardel."));
  s->send_keys({"Escape"});
  ASSERT_TRUE(s->wait_for_text("select a file to process"));
  EXPECT_EQ(read_file(work_dir() / "plain.txt"), "nothing secret here\n");

  run_operation(*s, 'p', '1', "right");
  ASSERT_TRUE(s->wait_for_text("select a file to process"));
  std::string encrypted = read_file(work_dir() / "plain.txt");
  run_operation(*s, 'p', '2', "wrong");
  ASSERT_TRUE(s->wait_for_text("Wrong code! Try again, and good luck."));
  s->send_keys({"Escape"});
  ASSERT_TRUE(s->wait_for_text("select a file to process"));
  EXPECT_EQ(read_file(work_dir() / "plain.txt"), encrypted);
  EXPECT_FALSE(fs::exists(work_dir() / "e$n$c$r$.tmp"));
  s->send_keys({"Escape"});
  EXPECT_EQ(s->wait_for_exit(), 0);
}

TEST_F(Programs, MenuOopsAndEscapesLeaveTheFileAlone) {
  ASSERT_EQ(initialize(), 0);
  write_file(work_dir() / "keep.txt", "keep me\n");
  {
    auto s = start_browser();
    s->type("k");
    s->send_keys({"Enter"});
    ASSERT_TRUE(s->wait_for_text("OOPS! wrong file, try again."));
    s->send_keys({"M-n", "M-m"});  // Alt keys are no menu choices
    ASSERT_TRUE(s->wait_until_keys_taken());
    EXPECT_TRUE(s->screen_contains("Press the boxed key to make a selection"));
    s->type("3");
    ASSERT_TRUE(s->wait_for_text("select a file to process"));
    run_operation(*s, 'k', '1', "ab");
    s->send_keys({"Escape"});  // Esc in the code entry ends the program
    EXPECT_EQ(s->wait_for_exit(), 0);
    EXPECT_EQ(s->tty_modes(), s->initial_tty_modes());
  }
  {
    auto s = start_browser();
    s->type("k");
    s->send_keys({"Enter"});
    ASSERT_TRUE(s->wait_for_text("NOPE. just quit."));
    s->send_keys({"Escape"});  // Esc in the menu ends the program
    EXPECT_EQ(s->wait_for_exit(), 0);
  }
  EXPECT_EQ(read_file(work_dir() / "keep.txt"), "keep me\n");
}

TEST_F(Programs, EditingKeysAndAnAccentedLetterMakeTheSameCodeBothWays) {
  ASSERT_EQ(initialize(), 0);
  const std::string plain = sample_text();
  write_file(work_dir() / "edit.txt", plain);
  auto s = start_browser();

  // Encrypting: "Xbcdé", then Home, Insert (overwrite) and "a" give "abcdé".
  s->type("e");
  s->send_keys({"Enter"});
  ASSERT_TRUE(s->wait_for_text("Press the boxed key to make a selection"));
  s->type("1");
  ASSERT_TRUE(s->wait_for_text("The encryption code must be 5 characters long:"));
  s->type("Xbcd");
  s->send_keys({"\u00e9"});
  s->send_keys({"Home", "IC"});
  s->type("a");
  EXPECT_TRUE(s->wait_for_text("long: abcd\u00e9"));
  s->send_keys({"Enter"});
  ASSERT_TRUE(s->wait_for_text("select a file to process"));
  ASSERT_NE(read_file(work_dir() / "edit.txt"), plain);

  // Decoding: "abcdZ", Left, Delete, End and "é" give the same code.
  s->type("e");
  s->send_keys({"Enter"});
  ASSERT_TRUE(s->wait_for_text("Press the boxed key to make a selection"));
  s->type("2");
  ASSERT_TRUE(s->wait_for_text("The encryption code must be 5 characters long:"));
  s->type("abcdZ");
  s->send_keys({"Left", "DC", "End", "\u00e9", "Enter"});
  ASSERT_TRUE(s->wait_for_text("select a file to process"));
  EXPECT_EQ(read_file(work_dir() / "edit.txt"), plain);
  s->send_keys({"Escape"});
  EXPECT_EQ(s->wait_for_exit(), 0);
}

TEST_F(Programs, SpaceMarksAFileAndF10RefusesADriveThatIsNotThere) {
  ASSERT_EQ(initialize(), 0);
  write_file(work_dir() / "alpha.txt", "a\n");
  write_file(work_dir() / "beta.txt", "b\n");
  auto s = start_browser();
  s->send_keys({"Space"});
  EXPECT_TRUE(s->wait_for_text("\u2666 ALPHA.TXT"));
  s->send_keys({"F10"});
  ASSERT_TRUE(s->wait_for_text("Enter the new drive letter:"));
  s->type("d");
  s->send_keys({"Enter"});
  // The prompt goes, and the same directory is listed again, afresh: no
  // mark. ("select a file to process" stays on the screen all along.)
  ASSERT_TRUE(s->wait_until_gone("Enter the new drive letter:"));
  ASSERT_TRUE(s->wait_until_keys_taken());
  EXPECT_TRUE(s->screen_contains("ALPHA.TXT"));
  EXPECT_TRUE(s->screen_contains("select a file to process"));
  EXPECT_FALSE(s->screen_contains("\u2666"));
  s->send_keys({"Escape"});
  EXPECT_EQ(s->wait_for_exit(), 0);
}

TEST_F(Programs, BrowsesIntoADirectoryAndBack) {
  ASSERT_EQ(initialize(), 0);
  write_file(work_dir() / "sub" / "inner.txt", "inside\n");
  auto s = start_browser();
  // Directory rows begin with a backslash; the first-character jump finds "\SUB"
  // by typing a backslash.
  s->type("\\");
  s->send_keys({"Down", "Enter"});
  ASSERT_TRUE(s->wait_for_text("INNER.TXT"));
  ASSERT_TRUE(s->wait_until_keys_taken());
  EXPECT_TRUE(s->screen_contains("\\SUB"));  // the Path line
  s->type("\\");
  s->send_keys({"Enter"});  // the parent row comes first
  // "\SUB" is on the screen all along; the listing of SUB must go.
  ASSERT_TRUE(s->wait_until_gone("INNER.TXT"));
  ASSERT_TRUE(s->wait_until_keys_taken());
  EXPECT_TRUE(s->screen_contains("\\SUB"));
  s->send_keys({"Escape"});
  EXPECT_EQ(s->wait_for_exit(), 0);
}

TEST_F(Programs, ATooSmallTerminalShowsAMessageAndComesBack) {
  ASSERT_EQ(initialize(), 0);
  auto s = start_browser();
  s->resize(60, 20);
  EXPECT_TRUE(s->wait_for_text("80x25"));
  s->resize(80, 25);
  EXPECT_TRUE(s->wait_for_text("select a file to process"));
  s->send_keys({"Escape"});
  EXPECT_EQ(s->wait_for_exit(), 0);
}

// At 80x24 the message takes the screen's place and no key reaches the
// screens behind it: the keys that would encrypt a file change nothing, and
// Esc leaves with the terminal put back.
TEST_F(Programs, NoKeyActsBehindTheTooSmallMessageAndEscLeaves) {
  ASSERT_EQ(initialize(), 0);
  write_file(work_dir() / "notes.txt", "keep me as I am\n");
  TmuxSession s(quardel(), work_dir().string(), 80, 24);
  ASSERT_TRUE(s.wait_for_text("this one is 80x24."));
  EXPECT_TRUE(s.screen_contains("resize -s 25 80"));
  EXPECT_TRUE(s.screen_contains("Esc leaves QUARDEL."));
  s.send_keys({"Enter"});
  s.type("1abcde");
  s.send_keys({"Enter"});
  ASSERT_TRUE(s.wait_until_keys_taken());
  EXPECT_TRUE(s.screen_contains("this one is 80x24."));
  EXPECT_EQ(read_file(work_dir() / "notes.txt"), "keep me as I am\n");
  s.send_keys({"Escape"});
  EXPECT_EQ(s.wait_for_exit(), 0);
  EXPECT_EQ(s.tty_modes(), s.initial_tty_modes());
  EXPECT_EQ(read_file(work_dir() / "notes.txt"), "keep me as I am\n");
}

// A terminal type that cannot show the screen is refused on stderr, naming
// the type and what to do, with status 1.
TEST_F(Programs, UnknownUnsetAndDumbTerminalTypesAreRefusedClearly) {
  struct Refusal {
    const char* setting;
    const char* says;
  };
  const Refusal refusals[] = {
      {"TERM=quardel-no-such-type", "the terminal type \"quardel-no-such-type\" is unknown here"},
      {"TERM=dumb", "the terminal type \"dumb\" cannot place the cursor"},
      {"TERM=", "the terminal type is not set"},
  };
  const fs::path err = work_dir() / "err.txt";
  for (const Refusal& r : refusals) {
    SCOPED_TRACE(r.setting);
    {
      TmuxSession s(std::string(r.setting) + " " + quardel() + " 2> " + err.string(),
                    work_dir().string());
      EXPECT_EQ(s.wait_for_exit(), 1);
      EXPECT_EQ(s.tty_modes(), s.initial_tty_modes());
    }
    const std::string text = read_file(err);
    EXPECT_NE(text.find(r.says), std::string::npos) << text;
    EXPECT_NE(text.find("start it again with TERM=xterm-256color before the command."), std::string::npos) << text;
    EXPECT_EQ(text.rfind("quardel.exe: ", 0), 0u) << text;
    EXPECT_EQ(text.find("quardel.exe", 1), std::string::npos) << "the advice names no program file: " << text;
    fs::remove(err);
  }
}

// Under the C locale the screen keeps to ASCII and the terminal's
// line-drawing set: the triple bars of the banner become '='.
TEST_F(Programs, TheCLocaleGetsPlainStandIns) {
  ASSERT_EQ(initialize(), 0);
  write_file(work_dir() / "notes.txt", "x\n");
  TmuxSession s("LC_ALL=C LANG=C " + quardel(), work_dir().string());
  ASSERT_TRUE(s.wait_for_text("select a file to process"));
  ASSERT_TRUE(s.wait_until_keys_taken());
  EXPECT_TRUE(s.screen_contains("====  Q U A R D E L  ===="));
  EXPECT_TRUE(s.screen_contains("NOTES.TXT"));
  EXPECT_FALSE(s.screen_contains("\u2261"));
  s.send_keys({"Escape"});
  EXPECT_EQ(s.wait_for_exit(), 0);
}

// An arrow key whose bytes arrive over 100 ms apart (a slow remote link) is
// still the arrow; an Esc that ends the program takes a tail arriving later
// with it instead of leaving it for the shell. The escape delay is half a
// second: the arrow's bytes come well within it, the late tail well after
// it and well before the program stops listening, twice the delay after the
// Esc, however slowly the busy machine delivers them.
TEST_F(Programs, SplitArrowIsAnArrowAndALateTailNeverReachesTheShell) {
  ASSERT_EQ(initialize(), 0);
  write_file(work_dir() / "alpha.txt", "a\n");
  write_file(work_dir() / "beta.txt", "b\n");
  const fs::path leaked = work_dir() / "leaked.txt";
  // After the program, the shell reads for a second whatever the terminal
  // still holds, without waiting for a line end.
  const std::string after = "; m=$(stty -g); stty -icanon min 0 time 10; dd bs=64 count=1 of=" +
                            leaked.string() + " 2>/dev/null; stty \"$m\"";
  TmuxSession s("ESCDELAY=500 " + quardel() + after, work_dir().string());
  ASSERT_TRUE(s.wait_for_text("select a file to process"));
  s.send_keys({"Escape"});
  std::this_thread::sleep_for(std::chrono::milliseconds(60));
  s.type("[B");
  s.send_keys({"Enter"});  // the bar went down: BETA.TXT is picked
  ASSERT_TRUE(s.wait_for_text("ENCRYPT the file C:"));
  EXPECT_TRUE(s.screen_contains("BETA.TXT"));
  s.send_keys({"3"});
  ASSERT_TRUE(s.wait_for_text("select a file to process"));
  s.send_keys({"Escape"});
  std::this_thread::sleep_for(std::chrono::milliseconds(650));
  s.type("[B");
  EXPECT_EQ(s.wait_for_exit(), 0);
  EXPECT_EQ(read_file(leaked), "");
}

// Line feed (Ctrl+J) and bell (Ctrl+G) are characters of a code, not Enter.
TEST_F(Programs, LineFeedAndBellAreCharactersOfACode) {
  ASSERT_EQ(initialize(), 0);
  const std::string plain = sample_text();
  write_file(work_dir() / "lf.txt", plain);
  auto s = start_browser();
  run_operation(*s, 'l', '1', "ab");
  // run_operation typed "ab" and Enter: too short, refused with the bell.
  s->type("a");
  s->send_keys({"C-j", "C-g"});
  s->type("cd");
  s->send_keys({"Enter"});
  ASSERT_TRUE(s->wait_for_text("select a file to process"));
  ASSERT_NE(read_file(work_dir() / "lf.txt"), plain);
  s->type("l");
  s->send_keys({"Enter"});
  ASSERT_TRUE(s->wait_for_text("Press the boxed key to make a selection"));
  s->type("2");
  ASSERT_TRUE(s->wait_for_text("The encryption code must be 5 characters long:"));
  s->type("a");
  s->send_keys({"C-j", "C-g"});
  s->type("cd");
  s->send_keys({"Enter"});
  ASSERT_TRUE(s->wait_for_text("select a file to process"));
  EXPECT_EQ(read_file(work_dir() / "lf.txt"), plain);
  s->send_keys({"Escape"});
  EXPECT_EQ(s->wait_for_exit(), 0);
}

// A long real name behind an alias shows in the browser, the menu and the
// code entry; after the operation the browser says what was done to it
// until the next key.
TEST_F(Programs, RealNamesBehindAliasesAndTheDoneNote) {
  ASSERT_EQ(initialize(), 0);
  write_file(work_dir() / "Invoice March 2024.pdf", sample_text());
  auto s = start_browser();
  EXPECT_TRUE(s->screen_contains("Name \u2500\u2500\u25ba Invoice March 2024.pdf"));
  s->type("i");
  s->send_keys({"Enter"});
  ASSERT_TRUE(s->wait_for_text("Press the boxed key to make a selection"));
  EXPECT_TRUE(s->screen_contains("Name \u2500\u2500\u25ba Invoice March 2024.pdf"));
  s->type("1");
  ASSERT_TRUE(s->wait_for_text("The encryption code must be 5 characters long:"));
  EXPECT_TRUE(s->screen_contains("Name \u2500\u2500\u25ba Invoice March 2024.pdf"));
  s->type("12345");
  s->send_keys({"Enter"});
  ASSERT_TRUE(s->wait_for_text("Encrypted \u2500\u2500\u25ba Invoice March 2024.pdf"));
  s->send_keys({"Down"});
  EXPECT_TRUE(s->wait_until_gone("Encrypted"));
  s->send_keys({"Escape"});
  EXPECT_EQ(s->wait_for_exit(), 0);
}

// Under a Latin-1 locale the typed byte 0xFC is u umlaut: the same character
// of a code as u umlaut typed in a UTF-8 locale.
TEST_F(Programs, ALatinOneLocaleReadsTypedCharactersInItsOwnSet) {
  ASSERT_EQ(initialize(), 0);
  const fs::path locales = root_ / "locales";
  fs::create_directories(locales);
  const std::string build = "localedef -i de_DE -f ISO-8859-1 " +
                            (locales / "de_DE.ISO-8859-1").string() + " >/dev/null 2>&1";
  if (std::system(build.c_str()) != 0) {
    GTEST_SKIP() << "localedef cannot build a Latin-1 locale: it needs the package locales "
                    "(scripts/setup-debian --test installs it)";
  }
  const std::string plain = sample_text();
  write_file(work_dir() / "umlaut.txt", plain);
  const auto choose = [](TmuxSession& s, char choice) {
    ASSERT_TRUE(s.wait_for_text("select a file to process"));
    s.type("u");
    s.send_keys({"Enter"});
    ASSERT_TRUE(s.wait_for_text("Press the boxed key to make a selection"));
    s.type(std::string(1, choice));
    ASSERT_TRUE(s.wait_for_text("The encryption code must be 5 characters long:"));
    s.type("abcd");
  };
  {
    TmuxSession s("LOCPATH=" + locales.string() + " LC_ALL=de_DE.ISO-8859-1 " + quardel(),
                  work_dir().string());
    choose(s, '1');
    s.send_bytes("fc");
    s.send_keys({"Enter"});
    ASSERT_TRUE(s.wait_for_text("select a file to process"));
    s.send_keys({"Escape"});
    EXPECT_EQ(s.wait_for_exit(), 0);
  }
  ASSERT_NE(read_file(work_dir() / "umlaut.txt"), plain);
  auto s = start_browser();
  choose(*s, '2');
  s->send_keys({"\u00fc", "Enter"});
  ASSERT_TRUE(s->wait_for_text("select a file to process"));
  EXPECT_EQ(read_file(work_dir() / "umlaut.txt"), plain);
  s->send_keys({"Escape"});
  EXPECT_EQ(s->wait_for_exit(), 0);
}

// Esc while a large file is encrypted stops the road: the notice says the
// file is unchanged, it is byte for byte as it was with nothing beside it,
// and the Esc does not reach the browser that comes back. The file takes
// more than a second to encrypt here; a short escape delay lets the Esc
// arrive well within that.
TEST_F(Programs, EscDuringAnEncryptionStopsItAndLeavesTheFileAsItWas) {
  ASSERT_EQ(initialize(), 0);
  std::string plain;
  const auto session = start_encrypting_big_file(plain);
  ASSERT_FALSE(HasFailure());
  TmuxSession& s = *session;
  s.send_keys({"Down", "Escape"});
  ASSERT_TRUE(s.wait_for_text("Stopped. The file is unchanged.")) << s.screen_text();
  ASSERT_TRUE(s.wait_until_keys_taken());
  EXPECT_TRUE(s.screen_contains("Press Esc to continue."));
  EXPECT_TRUE(read_file(work_dir() / "big.dat") == plain);  // no 128 MiB dump on a failure
  expect_nothing_beside("big.dat");
  s.send_keys({"Escape"});
  ASSERT_TRUE(s.wait_for_text("select a file to process"));
  ASSERT_TRUE(s.wait_until_keys_taken());
  EXPECT_FALSE(s.screen_contains("Encrypted"));
  s.send_keys({"Escape"});
  EXPECT_EQ(s.wait_for_exit(), 0);
  EXPECT_EQ(s.tty_modes(), s.initial_tty_modes());
}

// Esc while the terminal has become too small during an encryption stops it
// too, and the program then leaves as the message says, the file as it was.
TEST_F(Programs, EscBehindTheTooSmallMessageStopsAnEncryptionAndLeaves) {
  ASSERT_EQ(initialize(), 0);
  std::string plain;
  const auto session = start_encrypting_big_file(plain);
  ASSERT_FALSE(HasFailure());
  TmuxSession& s = *session;
  s.resize(80, 24);
  ASSERT_TRUE(s.wait_for_text("this one is 80x24.")) << s.screen_text();
  s.send_keys({"Escape"});
  EXPECT_EQ(s.wait_for_exit(), 0);
  EXPECT_EQ(s.tty_modes(), s.initial_tty_modes());
  EXPECT_TRUE(read_file(work_dir() / "big.dat") == plain);  // no 128 MiB dump on a failure
  expect_nothing_beside("big.dat");
}

// Closing the terminal while a large file is encrypted (a real hang-up: the
// pane goes, and with it the terminal) rolls the road back and ends the
// program, leaving the file as it was with nothing beside it and no journal
// record; the program does not hang on output to the lost terminal.
TEST_F(Programs, ClosingTheTerminalDuringAnEncryptionRollsItBackAndEnds) {
  ASSERT_EQ(initialize(), 0);
  for (int run = 1; run <= 2; ++run) {
    SCOPED_TRACE("run " + std::to_string(run));
    std::string plain;
    const auto session = start_encrypting_big_file(plain);
    ASSERT_FALSE(HasFailure());
    const pid_t pid = session->program_pid();
    ASSERT_GT(pid, 0);
    session->hang_up();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!process_gone(pid) && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_TRUE(process_gone(pid)) << "the program is still running after the hang-up";
    EXPECT_TRUE(read_file(work_dir() / "big.dat") == plain);  // no 128 MiB dump on a failure
    expect_nothing_beside("big.dat");
    EXPECT_TRUE(!fs::exists(root_ / "state/quardel") || fs::is_empty(root_ / "state/quardel"))
        << "a journal record is left";
  }
}

TEST_F(Programs, TerminationSignalsRestoreTheTerminal) {
  ASSERT_EQ(initialize(), 0);
  for (int signo : {SIGTERM, SIGHUP, SIGINT}) {
    auto s = start_browser();
    s->signal_program(signo);
    EXPECT_EQ(s->wait_for_exit(), 128 + signo) << "signal " << signo;
    EXPECT_EQ(s->tty_modes(), s->initial_tty_modes()) << "signal " << signo;
  }
}

TEST_F(Programs, ADamagedEncryptedFileEndsWithStatusOneAndKeepsTheFile) {
  ASSERT_EQ(initialize(), 0);
  write_file(work_dir() / "cut.txt", sample_text());
  auto s = start_browser();
  run_operation(*s, 'c', '1', "12345");
  ASSERT_TRUE(s->wait_for_text("select a file to process"));
  // Cutting the encrypted file leaves the check block intact but the
  // container without its end.
  fs::resize_file(work_dir() / "cut.txt", 200);
  std::string damaged = read_file(work_dir() / "cut.txt");
  run_operation(*s, 'c', '2', "12345");
  EXPECT_EQ(s->wait_for_exit(), 1);
  EXPECT_EQ(s->tty_modes(), s->initial_tty_modes());
  EXPECT_EQ(read_file(work_dir() / "cut.txt"), damaged);
  expect_nothing_beside("cut.txt");
}

}  // namespace
