// The subcommands of the built program: many files through the roads with
// the code from a descriptor or the terminal, a line on stderr for each, the
// check that changes nothing, no terminal needed, a file going both ways
// between the command line and the screens, and a batch ended by a signal
// or a crash leaving every file whole.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "replace/tempname.h"
#include "tests/quardel/support/program_run.h"
#include "tests/support/child_process.h"
#include "tests/support/screen_operation.h"
#include "tests/support/terminal_session.h"

namespace {

namespace fs = std::filesystem;
using namespace quardel::testing;
using test_support::ChildEnd;
using test_support::shell_quote;
using test_support::TmuxSession;

const fs::path kBuild = QUARDEL_BUILD_DIR;

// The program's copy in a temporary directory, run on files in its work
// directory.
class Batch : public ProgramTest {
 protected:
  Batch() : ProgramTest("qb") {}

  // Runs the program without a terminal on stdin, with `code_text` on
  // descriptor 3, `prefix` before it.
  Ran run(const std::string& args, const std::string& code_text = "", const std::string& prefix = "") {
    return run_program(args, code_text, exe(), prefix);
  }
  Ran run_program(const std::string& args, const std::string& code_text, const fs::path& program,
                  const std::string& prefix = "") {
    return run_command(command(args, "", program), code_text, std::nullopt, prefix);
  }
};

TEST_F(Batch, ManyFilesRoundTripByteForByteWithALineForEach) {
  fs::create_directories(work() / "sub dir");
  const std::vector<std::pair<std::string, std::string>> files = {
      {"notes.txt", text_of(3000, 1)},
      {"Notes for 2026.v2.txt", text_of(100, 2)},
      {"empty", ""},
      {"noise.bin", noise_of(200000, 3)},
      {"sub dir/deep.txt", text_of(50000, 4)},
      {"caf\xC3\xA9.txt", "caf\xC3\xA9\n"},
      // Large enough for threads, which the batch's roads take over from the file before.
      {"large.bin", noise_of(1 << 20, 5)},
      {"large.txt", text_of(700000, 6)},
      {"after.txt", text_of(5000, 7)},
  };
  std::string args = "encrypt --code-fd 3";
  std::string encrypted_lines, decoded_lines;
  for (const auto& [name, bytes] : files) {
    write_file(work() / name, bytes);
    args += ' ';
    args += shell_quote(name);  // appended apart: GCC 12 warns falsely on " " + a temporary
    encrypted_lines += "quardel.exe: " + name + ": encrypted, compatible\n";
    decoded_lines += "quardel.exe: " + name + ": decoded, compatible\n";
  }
  const std::vector<std::string> listing = names_in(work());

  const Ran encrypted = run(args, "k3y!Z\n");
  EXPECT_EQ(encrypted.status, 0);
  EXPECT_EQ(encrypted.err, encrypted_lines) << "no progress bar on a file";
  EXPECT_EQ(encrypted.out, "");
  for (const auto& [name, bytes] : files) {
    const std::string now = read_file(work() / name);
    EXPECT_EQ(now.substr(0, 5), kCompatibleSignature) << name;
    EXPECT_NE(now, bytes) << name;
  }
  EXPECT_EQ(names_in(work()), listing);
  EXPECT_EQ(names_in(work() / "sub dir"), std::vector<std::string>{"deep.txt"});

  std::string decode_args = args;
  decode_args.replace(0, 7, "decode --quiet");
  const Ran decoded = run(decode_args, "k3y!Z\n");
  EXPECT_EQ(decoded.status, 0);
  EXPECT_EQ(decoded.err, "") << "--quiet keeps only failures";
  for (const auto& [name, bytes] : files) EXPECT_EQ(read_file(work() / name), bytes) << name;
  EXPECT_EQ(names_in(work()), listing);
  EXPECT_TRUE(journal_empty());
}

TEST_F(Batch, AWrongCodeForOneOfSeveralLeavesItAndTheOthersGoOn) {
  const std::string a = text_of(500, 1), b = text_of(600, 2), c = text_of(700, 3);
  write_file(work() / "a.txt", a);
  write_file(work() / "b.txt", b);
  write_file(work() / "c.txt", c);
  write_file(work() / "plain.txt", "not encrypted\n");
  ASSERT_EQ(run("encrypt --code-fd 3 a.txt c.txt", "right\n").status, 0);
  ASSERT_EQ(run("encrypt --code-fd 3 b.txt", "other\n").status, 0);
  const std::string b_encrypted = read_file(work() / "b.txt");

  const Ran decoded = run("decode --code-fd 3 a.txt b.txt plain.txt missing.txt c.txt", "right\n");
  EXPECT_EQ(decoded.status, 4) << "a wrong code weighs more than a file not encrypted";
  EXPECT_EQ(decoded.err,
            "quardel.exe: plain.txt: not encrypted by Quardel; unchanged\n"
            "quardel.exe: missing.txt: No such file or directory\n"
            "quardel.exe: a.txt: decoded, compatible\n"
            "quardel.exe: b.txt: wrong code, or encrypted by another copy of Quardel; unchanged\n"
            "quardel.exe: c.txt: decoded, compatible\n")
      << "the files that cannot be worked are told before the code is asked";
  EXPECT_EQ(read_file(work() / "a.txt"), a);
  EXPECT_EQ(read_file(work() / "b.txt"), b_encrypted);
  EXPECT_EQ(read_file(work() / "c.txt"), c);
  EXPECT_EQ(read_file(work() / "plain.txt"), "not encrypted\n");

  const Ran quiet = run("decode -q --code-fd 3 b.txt", "right\n");
  EXPECT_EQ(quiet.status, 4);
  EXPECT_EQ(quiet.err, "quardel.exe: b.txt: wrong code, or encrypted by another copy of Quardel; unchanged\n")
      << "failures stay under --quiet";
  EXPECT_EQ(names_in(work()), (std::vector<std::string>{"a.txt", "b.txt", "c.txt", "plain.txt"}));
  EXPECT_TRUE(journal_empty());
}

TEST_F(Batch, CheckTellsAGoodAWrongCodeAndADamagedFileApartAndChangesNothing) {
  write_file(work() / "good.txt", text_of(20000, 1));
  write_file(work() / "cut.txt", text_of(20000, 2));
  write_file(work() / "flipped.txt", text_of(20000, 3));
  write_file(work() / "plain.txt", "plain\n");
  ASSERT_EQ(run("encrypt --code-fd 3 good.txt cut.txt flipped.txt", "k3y!Z\n").status, 0);
  std::string cut = read_file(work() / "cut.txt");
  write_file(work() / "cut.txt", cut.substr(0, cut.size() - 100));
  std::string flipped = read_file(work() / "flipped.txt");
  flipped[200] = static_cast<char>(flipped[200] ^ 0x5A);  // inside the first block's data
  write_file(work() / "flipped.txt", flipped);
  std::vector<std::pair<fs::path, std::string>> before;
  std::vector<fs::file_time_type> times;
  for (const auto& e : fs::directory_iterator(work())) {
    before.emplace_back(e.path(), read_file(e.path()));
    times.push_back(fs::last_write_time(e.path()));
  }

  const Ran all = run("check --code-fd 3 good.txt cut.txt flipped.txt plain.txt", "k3y!Z\n");
  EXPECT_EQ(all.status, 5) << "damage weighs most";
  EXPECT_EQ(all.err,
            "quardel.exe: plain.txt: not encrypted by Quardel\n"
            "quardel.exe: good.txt: right code, whole, compatible\n"
            "quardel.exe: cut.txt: damaged\n"
            "quardel.exe: flipped.txt: damaged\n");
  const Ran wrong = run("check --code-fd 3 good.txt", "k3y!z\n");
  EXPECT_EQ(wrong.status, 4);
  EXPECT_EQ(wrong.err, "quardel.exe: good.txt: wrong code, or encrypted by another copy of Quardel\n");
  const Ran good = run("check --code-fd 3 good.txt", "k3y!Z\n");
  EXPECT_EQ(good.status, 0);
  EXPECT_EQ(good.err, "quardel.exe: good.txt: right code, whole, compatible\n");

  for (size_t k = 0; k < before.size(); ++k) {
    EXPECT_EQ(read_file(before[k].first), before[k].second) << before[k].first;
    EXPECT_EQ(fs::last_write_time(before[k].first), times[k]) << before[k].first;
  }
  EXPECT_EQ(names_in(work()).size(), before.size());
  EXPECT_TRUE(journal_empty());

  // Links and special files are refused as the roads refuse them; a FIFO
  // does not stall the check.
  fs::create_symlink("good.txt", work() / "link.txt");
  ASSERT_EQ(::mkfifo((work() / "fifo").c_str(), 0600), 0);
  const Ran refused = run("check --code-fd 3 link.txt fifo good.txt", "k3y!Z\n");
  EXPECT_EQ(refused.status, 8);
  EXPECT_EQ(refused.err,
            "quardel.exe: link.txt: a symbolic link, not a regular file\n"
            "quardel.exe: fifo: a special file, not a regular file\n"
            "quardel.exe: good.txt: right code, whole, compatible\n");
}

constexpr char kModern[] = "QUARDEL_FORMAT=modern ";

// QUARDEL_FORMAT=modern writes the modern format; decoding and check read it
// without being told; a damaged modern file is refused and kept.
TEST_F(Batch, TheModernFormatChosenByTheEnvironmentRoundTripsAndItsDamageIsRefused) {
  const std::string text = text_of(20000, 1), noise = noise_of(150000, 2);
  write_file(work() / "a.txt", text);
  write_file(work() / "b.bin", noise);
  // Without recovery data (version 1), where any change is damage.
  const Ran encrypted = run("encrypt --recovery 0 --code-fd 3 a.txt b.bin", "k3y!Z\n", kModern);
  EXPECT_EQ(encrypted.status, 0);
  EXPECT_EQ(encrypted.err, "quardel.exe: a.txt: encrypted, modern\nquardel.exe: b.bin: encrypted, modern\n");
  for (const char* name : {"a.txt", "b.bin"}) {
    EXPECT_EQ(read_file(work() / name).substr(0, 8), kModernSignature) << name;
  }
  // A modern file is already encrypted, as the menu warns too: refused when
  // named, skipped when walked.
  const Ran again = run("encrypt --code-fd 3 a.txt", "k3y!Z\n");
  EXPECT_EQ(again.status, 8);
  EXPECT_EQ(again.err, "quardel.exe: a.txt: already encrypted; unchanged (--force encrypts it again)\n");
  const Ran walked = run("encrypt -r --code-fd 3 .", "k3y!Z\n");
  EXPECT_EQ(walked.status, 0);
  EXPECT_EQ(walked.err,
            "quardel.exe: ./a.txt: already encrypted; skipped\n"
            "quardel.exe: ./b.bin: already encrypted; skipped\n"
            "quardel.exe: 0 encrypted, 2 skipped, 0 failed\n");
  const Ran checked = run("check --code-fd 3 a.txt b.bin", "k3y!Z\n");
  EXPECT_EQ(checked.status, 0);
  EXPECT_EQ(checked.err,
            "quardel.exe: a.txt: right code, whole, modern\nquardel.exe: b.bin: right code, whole, modern\n");
  const Ran wrong = run("decode --code-fd 3 a.txt", "k3y!z\n");
  EXPECT_EQ(wrong.status, 4);
  EXPECT_EQ(wrong.err, "quardel.exe: a.txt: wrong code, or encrypted by another copy of Quardel; unchanged\n");

  std::string damaged = read_file(work() / "b.bin");
  damaged[damaged.size() / 2] = static_cast<char>(damaged[damaged.size() / 2] ^ 0x01);
  write_file(work() / "b.bin", damaged);
  const Ran refused = run("decode --code-fd 3 b.bin a.txt", "k3y!Z\n");
  EXPECT_EQ(refused.status, 5);
  EXPECT_EQ(refused.err, "quardel.exe: b.bin: damaged; unchanged\nquardel.exe: a.txt: decoded, modern\n");
  EXPECT_EQ(read_file(work() / "b.bin"), damaged);
  EXPECT_EQ(read_file(work() / "a.txt"), text);
  const Ran check_damaged = run("check --code-fd 3 b.bin", "k3y!Z\n");
  EXPECT_EQ(check_damaged.err, "quardel.exe: b.bin: damaged\n");
  EXPECT_EQ(check_damaged.status, 5);
  EXPECT_EQ(names_in(work()), (std::vector<std::string>{"a.txt", "b.bin"}));
  EXPECT_TRUE(journal_empty());
}

// A modern file carries recovery data: decode and check repair on the way
// and say so; repair rebuilds the file itself without the code; check
// --scrub lists each file's state without the code. A file beyond repair is
// damage (status 5) for check, repair and the scrub alike; a repair's file
// without recovery data is a file problem (8), the lesser.
TEST_F(Batch, RecoveryDataIsRepairedOnTheWayInPlaceAndScrubbed) {
  const std::string noise = noise_of(300000, 4);
  for (const char* name : {"a.bin", "b.bin", "c.bin"}) write_file(work() / name, noise);
  write_file(work() / "old.bin", noise);
  ASSERT_EQ(run("encrypt --format modern --code-fd 3 a.bin b.bin c.bin", "k3y!Z\n").status, 0);
  ASSERT_EQ(run("encrypt --format modern --recovery 0 --code-fd 3 old.bin", "k3y!Z\n").status, 0);
  const std::string intact = read_file(work() / "a.bin");
  std::string damaged = intact;
  std::fill_n(damaged.begin() + 60000, 4096, '\0');
  std::string lost = intact;
  lost.resize(lost.size() / 3);
  write_file(work() / "a.bin", damaged);
  write_file(work() / "c.bin", lost);

  const Ran checked = run("check --code-fd 3 a.bin c.bin", "k3y!Z\n");
  EXPECT_EQ(checked.status, 5);
  // The cut takes the last group's second table, its parity and most of its
  // data: the pieces its table names are lost from the first one cut off.
  const std::string loss = "214 KiB lost from byte 106496";
  EXPECT_EQ(checked.err,
            "quardel.exe: a.bin: right code, whole, modern; repaired 1 chunk in memory, the file is unchanged\n"
            "quardel.exe: c.bin: damaged (beyond repair: " + loss + ")\n");
  EXPECT_EQ(read_file(work() / "a.bin"), damaged);

  const Ran scrubbed = run("check --scrub -r .");
  EXPECT_EQ(scrubbed.status, 5);
  EXPECT_EQ(scrubbed.out.substr(0, scrubbed.out.find('\n')), "state                   size  file");
  EXPECT_NE(scrubbed.out.find("repairable"), std::string::npos) << scrubbed.out;
  EXPECT_NE(scrubbed.out.find("a.bin  1 damaged chunks to rebuild"), std::string::npos) << scrubbed.out;
  EXPECT_NE(scrubbed.out.find("beyond repair"), std::string::npos) << scrubbed.out;
  EXPECT_NE(scrubbed.out.find("no recovery data"), std::string::npos) << scrubbed.out;
  EXPECT_NE(scrubbed.out.find("quardel.exe: 4 files: 1 intact ("), std::string::npos) << scrubbed.out;
  EXPECT_NE(scrubbed.out.find(", 1 repairable ("), std::string::npos) << scrubbed.out;
  EXPECT_NE(scrubbed.out.find(", 1 beyond repair ("), std::string::npos) << scrubbed.out;
  EXPECT_NE(scrubbed.out.find(", 1 without recovery data ("), std::string::npos) << scrubbed.out;

  const Ran repaired = run("repair a.bin b.bin c.bin old.bin");
  EXPECT_EQ(repaired.status, 5);
  EXPECT_EQ(repaired.err,
            "quardel.exe: a.bin: repaired 1 chunk\n"
            "quardel.exe: b.bin: intact\n"
            "quardel.exe: c.bin: beyond repair: " + loss + "; unchanged\n"
            "quardel.exe: old.bin: has no recovery data; unchanged\n");
  EXPECT_EQ(run("repair old.bin").status, 8);
  EXPECT_EQ(read_file(work() / "a.bin"), intact);
  EXPECT_EQ(read_file(work() / "c.bin"), lost);
  EXPECT_EQ(run("check --scrub a.bin b.bin").status, 0);

  const Ran decoded = run("decode --code-fd 3 a.bin", "k3y!Z\n");
  EXPECT_EQ(decoded.status, 0);
  EXPECT_EQ(decoded.err, "quardel.exe: a.bin: decoded, modern\n");
  EXPECT_EQ(read_file(work() / "a.bin"), noise);
  write_file(work() / "b.bin", damaged);
  EXPECT_EQ(run("decode --code-fd 3 b.bin", "k3y!Z\n").err, "quardel.exe: b.bin: decoded, modern; repaired 1 chunk\n");
  EXPECT_EQ(read_file(work() / "b.bin"), noise);
  EXPECT_EQ(names_in(work()), (std::vector<std::string>{"a.bin", "b.bin", "c.bin", "old.bin"}));
  EXPECT_TRUE(journal_empty());
}

// recode changes the code in place: the result is the file a fresh program
// encrypting the plain text with the new code writes; a wrong old code
// leaves the file; each file keeps its format unless --format moves it.
TEST_F(Batch, RecodeGivesWhatAFreshEncryptionWithTheNewCodeGives) {
  const std::string text = text_of(30000, 5);
  write_file(work() / "a.txt", text);
  write_file(work() / "b.txt", text);
  write_file(work() / "plain.txt", "plain\n");
  ASSERT_EQ(run("encrypt --code-fd 3 a.txt", "0ld!1\n").status, 0);
  ASSERT_EQ(run("encrypt --code-fd 3 b.txt", "n3w!2\n").status, 0);
  const std::string old_bytes = read_file(work() / "a.txt");

  const Ran wrong = run("recode --code-fd 3 a.txt plain.txt", "0ld!X\nn3w!2\n");
  EXPECT_EQ(wrong.status, 4);
  EXPECT_EQ(wrong.err,
            "quardel.exe: plain.txt: not encrypted by Quardel; unchanged\n"
            "quardel.exe: a.txt: wrong code, or encrypted by another copy of Quardel; unchanged\n");
  EXPECT_EQ(read_file(work() / "a.txt"), old_bytes);

  const Ran recoded = run("recode --code-fd 3 a.txt", "0ld!1\nn3w!2\n");
  EXPECT_EQ(recoded.status, 0);
  EXPECT_EQ(recoded.err, "quardel.exe: a.txt: recoded, compatible\n");
  EXPECT_EQ(read_file(work() / "a.txt"), read_file(work() / "b.txt"));

  const Ran moved = run("recode --format modern --allow-compatible --code-fd 3 a.txt", "n3w!2\nm0d!3\n");
  EXPECT_EQ(moved.status, 0);
  EXPECT_EQ(moved.err, "quardel.exe: a.txt: recoded, modern\n");
  EXPECT_EQ(read_file(work() / "a.txt").substr(0, 8), kModernSignature);
  const Ran kept = run("recode --code-fd 3 a.txt", "m0d!3\nk3p!5\n");
  EXPECT_EQ(kept.err, "quardel.exe: a.txt: recoded, modern\n");
  EXPECT_EQ(read_file(work() / "a.txt").substr(0, 8), kModernSignature);
  const Ran back = run("recode --format compatible --code-fd 3 a.txt", "k3p!5\nc0m!4\n");
  EXPECT_EQ(back.status, 0);
  EXPECT_EQ(back.err, "quardel.exe: a.txt: recoded, compatible\n");
  EXPECT_EQ(read_file(work() / "a.txt").substr(0, 5), kCompatibleSignature);
  ASSERT_EQ(run("decode --code-fd 3 a.txt", "c0m!4\n").status, 0);
  EXPECT_EQ(read_file(work() / "a.txt"), text);
  EXPECT_EQ(names_in(work()), (std::vector<std::string>{"a.txt", "b.txt", "plain.txt"}));
  EXPECT_TRUE(journal_empty());

  const Ran one_line = run("recode --code-fd 3 b.txt", "n3w!2\n");
  EXPECT_EQ(one_line.status, 4);
  EXPECT_EQ(one_line.err, "quardel.exe: no code was given (file descriptor 3 ended); nothing was changed\n");
}

// While the modern format is chosen, a compatible file (which anyone holding
// the copy and some of a file's plain text can forge) is refused by decode,
// check and recode whatever its code, and read when --allow-compatible says
// so once; the modern files beside it go on.
TEST_F(Batch, UnderTheModernChoiceACompatibleFileIsRefusedUnlessAllowedOnce) {
  const std::string text = text_of(5000, 3);
  write_file(work() / "old.txt", text);
  write_file(work() / "new.txt", text);
  ASSERT_EQ(run("encrypt --code-fd 3 old.txt", "k3y!Z\n").status, 0);
  ASSERT_EQ(run("encrypt --code-fd 3 new.txt", "k3y!Z\n", kModern).status, 0);
  const std::string old_bytes = read_file(work() / "old.txt");
  const char* refusal =
      "quardel.exe: old.txt: in the compatible format, refused while the modern one is chosen (--allow-compatible reads it)";
  struct Case {
    std::string args;
    std::string code;
    std::string err;
  };
  const Case cases[] = {
      {"decode --code-fd 3 old.txt", "k3y!Z\n", std::string(refusal) + "; unchanged\n"},
      {"decode --code-fd 3 old.txt", "wr0ng\n", std::string(refusal) + "; unchanged\n"},
      {"check --code-fd 3 old.txt new.txt", "k3y!Z\n",
       std::string(refusal) + "\nquardel.exe: new.txt: right code, whole, modern\n"},
      {"recode --code-fd 3 old.txt", "k3y!Z\nn3w!2\n", std::string(refusal) + "; unchanged\n"},
      {"decode --stdout --code-fd 3 old.txt", "k3y!Z\n",
       "quardel.exe: old.txt: in the compatible format, refused while the modern one is chosen; nothing written\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args);
    const Ran refused = run(c.args, c.code, kModern);
    EXPECT_EQ(refused.status, 8);
    EXPECT_EQ(refused.err, c.err);
    EXPECT_TRUE(refused.out.empty());
    EXPECT_EQ(read_file(work() / "old.txt"), old_bytes);
  }
  const Ran allowed = run("decode --allow-compatible --code-fd 3 old.txt new.txt", "k3y!Z\n", kModern);
  EXPECT_EQ(allowed.status, 0);
  EXPECT_EQ(allowed.err, "quardel.exe: old.txt: decoded, compatible\nquardel.exe: new.txt: decoded, modern\n");
  EXPECT_EQ(read_file(work() / "old.txt"), text);
  // Without the modern choice nothing is refused.
  ASSERT_EQ(run("encrypt --code-fd 3 old.txt", "k3y!Z\n").status, 0);
  EXPECT_EQ(run("check --code-fd 3 old.txt", "k3y!Z\n").err, "quardel.exe: old.txt: right code, whole, compatible\n");
  EXPECT_TRUE(journal_empty());
}

// A compatible file's header gives its code's key number away to whoever
// holds the copy: moving it to the modern format needs a new code. A modern
// file may keep its code (a new salt), and each file keeps its format.
TEST_F(Batch, MovingAFileToTheModernFormatRefusesTheCodeItHad) {
  const std::string text = text_of(4000, 9);
  write_file(work() / "c.txt", text);
  write_file(work() / "m.txt", text);
  ASSERT_EQ(run("encrypt --code-fd 3 c.txt", "s4me!\n").status, 0);
  ASSERT_EQ(run("encrypt --format modern --code-fd 3 m.txt", "s4me!\n").status, 0);
  const std::string c_bytes = read_file(work() / "c.txt"), m_bytes = read_file(work() / "m.txt");
  const Ran same = run("recode --format modern --allow-compatible --code-fd 3 c.txt m.txt", "s4me!\ns4me!\n");
  EXPECT_EQ(same.status, 4) << "a code problem";
  EXPECT_EQ(same.err,
            "quardel.exe: c.txt: moved to the modern format, it needs a new code: the compatible header gives away the old "
            "code's key number, which would cut the search for the modern file's code 65,000-fold; unchanged\n"
            "quardel.exe: m.txt: recoded, modern\n");
  EXPECT_EQ(read_file(work() / "c.txt"), c_bytes);
  EXPECT_NE(read_file(work() / "m.txt"), m_bytes);
  // Kept in its own format, the compatible file may keep its code too.
  const Ran kept = run("recode --code-fd 3 c.txt", "s4me!\ns4me!\n");
  EXPECT_EQ(kept.err, "quardel.exe: c.txt: recoded, compatible\n");
  const Ran moved = run("recode --format modern --allow-compatible --code-fd 3 c.txt", "s4me!\nn3w!!\n");
  EXPECT_EQ(moved.err, "quardel.exe: c.txt: recoded, modern\n");
  ASSERT_EQ(run("decode --code-fd 3 c.txt", "n3w!!\n").status, 0);
  EXPECT_EQ(read_file(work() / "c.txt"), text);
  EXPECT_TRUE(journal_empty());
}

// Where the system refuses to lock memory (no lockable memory left, and as
// root without the right to lock beyond it), the command line says so once
// and goes on.
TEST_F(Batch, ARefusedMemoryLockIsToldOnceAndTheWorkGoesOn) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "AddressSanitizer makes every mlock succeed without locking";
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
  GTEST_SKIP() << "AddressSanitizer makes every mlock succeed without locking";
#endif
#endif
  if (std::system("command -v prlimit >/dev/null && command -v setpriv >/dev/null") != 0) {
    GTEST_SKIP() << "prlimit or setpriv is not installed";
  }
  const std::string no_lock = std::string(geteuid() == 0 ? "setpriv --bounding-set=-ipc_lock --inh-caps=-ipc_lock " : "") +
                              "prlimit --memlock=0:0 ";
  const std::string text = text_of(3000, 4);
  write_file(work() / "a.txt", text);
  write_file(work() / "b.txt", text);
  const Ran locked = run("encrypt --format modern --code-fd 3 a.txt b.txt", "k3y!Z\n", no_lock);
  EXPECT_EQ(locked.status, 0);
  EXPECT_EQ(locked.err,
            "quardel.exe: warning: the code and keys could not be locked in memory (RLIMIT_MEMLOCK); they may be "
            "written to swap\n"
            "quardel.exe: a.txt: encrypted, modern\nquardel.exe: b.txt: encrypted, modern\n");
  const Ran decoded = run("decode --code-fd 3 a.txt b.txt", "k3y!Z\n");
  EXPECT_EQ(decoded.err, "quardel.exe: a.txt: decoded, modern\nquardel.exe: b.txt: decoded, modern\n");
  EXPECT_EQ(read_file(work() / "a.txt"), text);
}

TEST_F(Batch, TheCodeFromADescriptorFollowsTheCodeEntrysRules) {
  const std::string plain = text_of(100, 1);
  write_file(work() / "f.txt", plain);
  struct Case {
    const char* label;
    std::string args;
    std::string code;
    int status;
    std::string err;
  };
  const std::vector<Case> refused = {
      {"four characters", "encrypt --code-fd 3 f.txt", "abcd\n", 4,
       "quardel.exe: the code must be exactly 5 characters long; nothing was changed\n"},
      {"six characters", "encrypt --code-fd 3 f.txt", "abcdef\n", 4,
       "quardel.exe: the code must be exactly 5 characters long; nothing was changed\n"},
      {"no glyph", "encrypt --code-fd 3 f.txt", "ab\xE2\x82\xAC" "de\n", 4,
       "quardel.exe: the code may hold only characters that code page 437 has (no Esc, "
       "Backspace, cursor or function keys); nothing was changed\n"},
      {"nothing on it", "encrypt --code-fd 3 f.txt", "", 4,
       "quardel.exe: no code was given (file descriptor 3 ended); nothing was changed\n"},
      {"not open", "encrypt --code-fd 7 f.txt", "abcde\n", 4,
       "quardel.exe: cannot read the code from file descriptor 7: Bad file descriptor; nothing "
       "was changed\n"},
      {"no file", "encrypt --code-fd 3", "abcde\n", 2,
       "quardel.exe: encrypt needs at least one file\nTry 'quardel.exe --help'.\n"},
      {"a code on the command line", "encrypt --code abcde f.txt", "", 2,
       "quardel.exe: unknown option '--code' for encrypt\nTry 'quardel.exe --help'.\n"},
  };
  for (const Case& c : refused) {
    SCOPED_TRACE(c.label);
    const Ran r = run(c.args, c.code);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.err.substr(0, c.err.size()), c.err);
    EXPECT_EQ(read_file(work() / "f.txt"), plain);
  }
  EXPECT_EQ(names_in(work()), std::vector<std::string>{"f.txt"});

  // A line ended by CR LF, with a character that the locale turns into
  // code page 437, read from standard input as well.
  const Ran encrypted = run("encrypt --code-fd=0 f.txt 0<&3", "k\xC3\xA9y!Z\r\n");
  EXPECT_EQ(encrypted.status, 0) << encrypted.err;
  EXPECT_EQ(run("decode --code-fd 3 f.txt", "k\xC3\xA9y!Z\n").status, 0);
  EXPECT_EQ(read_file(work() / "f.txt"), plain);
}

TEST_F(Batch, NoTerminalAtAllIsNeededWithACodeFromADescriptor) {
  const std::string plain = text_of(1000, 1);
  write_file(work() / "f.txt", plain);
  // A session of its own: no controlling terminal; no TERM either.
  const std::string no_tty = "env -u TERM setsid -w ";
  const Ran asked = run("encrypt f.txt", "", no_tty);
  EXPECT_EQ(asked.status, 4);
  EXPECT_EQ(asked.err,
            "quardel.exe: there is no terminal to ask the code on (give it with --code-fd N); "
            "nothing was changed\n");
  EXPECT_EQ(read_file(work() / "f.txt"), plain);

  EXPECT_EQ(run("encrypt --code-fd 3 f.txt", "abcde\n", no_tty).err, "quardel.exe: f.txt: encrypted, compatible\n");
  EXPECT_EQ(run("check --code-fd 3 f.txt", "abcde\n", no_tty).err, "quardel.exe: f.txt: right code, whole, compatible\n");
  EXPECT_EQ(run("decode --code-fd 3 f.txt", "abcde\n", no_tty).status, 0);
  EXPECT_EQ(read_file(work() / "f.txt"), plain);
}

// The files of a command line are looked at before the code is asked:
// those that cannot be worked are told at once and, when none is left, no
// code is asked at all (here it could not be: there is no terminal). Run
// as nobody when the tests run as root, whom no permission bit stops.
TEST_F(Batch, FilesThatCannotBeWorkedAreToldBeforeAnyCodeIsAsked) {
  fs::permissions(root_, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                             fs::perms::others_read | fs::perms::others_exec);
  fs::permissions(work(), fs::perms::all);
  fs::create_directories(work() / "locked");
  write_file(work() / "enc.txt", "to be encrypted\n");
  ASSERT_EQ(run("encrypt --code-fd 3 enc.txt", "k3y!Z\n").status, 0);
  const std::vector<std::pair<std::string, fs::perms>> files = {
      {"ro.txt", fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read},
      {"secret.txt", fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write},
      {"locked/f.txt", fs::perms::all & ~(fs::perms::owner_exec | fs::perms::group_exec | fs::perms::others_exec)},
      {"plain.txt", fs::perms::all & ~(fs::perms::owner_exec | fs::perms::group_exec | fs::perms::others_exec)},
  };
  for (const auto& [name, perms] : files) {
    write_file(work() / name, "plain\n");
    fs::permissions(work() / name, perms);
  }
  fs::permissions(work() / "enc.txt", fs::perms::all);
  fs::permissions(work() / "locked", fs::perms::all & ~(fs::perms::owner_write | fs::perms::group_write |
                                                         fs::perms::others_write));
  const std::string user = ::geteuid() == 0 ? "setpriv --reuid=65534 --regid=65534 --clear-groups " : "";
  const std::string no_tty = user + "env -u TERM setsid -w ";
  struct Case {
    const char* args;
    int status;
    std::string err;
  };
  const std::vector<Case> cases = {
      {"encrypt ro.txt secret.txt locked/f.txt enc.txt missing.txt nosuch/x", 8,
       "quardel.exe: ro.txt: no write permission on the file; unchanged\n"
       "quardel.exe: secret.txt: no read permission on the file; unchanged\n"
       "quardel.exe: locked/f.txt: no write permission on its directory, where the result is made; unchanged\n"
       "quardel.exe: enc.txt: already encrypted; unchanged (--force encrypts it again)\n"
       "quardel.exe: missing.txt: No such file or directory\n"
       "quardel.exe: nosuch/x: No such file or directory\n"},
      {"decode -q plain.txt ro.txt", 8,
       "quardel.exe: plain.txt: not encrypted by Quardel; unchanged\n"
       "quardel.exe: ro.txt: no write permission on the file; unchanged\n"},
      // A check only reads; a stream changes nothing in place.
      {"check ro.txt secret.txt", 8,
       "quardel.exe: ro.txt: not encrypted by Quardel\n"
       "quardel.exe: secret.txt: no read permission on the file\n"},
      {"decode --stdout secret.txt locked/f.txt", 8,
       "quardel.exe: secret.txt: no read permission on the file; nothing written\n"
       "quardel.exe: locked/f.txt: not encrypted by Quardel; nothing written\n"},
      // One file left to work: the code is asked, and its lack is a key problem.
      {"encrypt ro.txt plain.txt", 4,
       "quardel.exe: ro.txt: no write permission on the file; unchanged\n"
       "quardel.exe: there is no terminal to ask the code on (give it with --code-fd N); nothing was changed\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args);
    const Ran r = run(c.args, "", no_tty);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(r.out, "");
  }
  EXPECT_EQ(read_file(work() / "plain.txt"), "plain\n");
  EXPECT_TRUE(journal_empty());

  // A walk that finds nothing to do asks no code either.
  fs::create_directories(work() / "sealed");
  fs::copy_file(work() / "enc.txt", work() / "sealed/enc.txt");
  const Ran walked = run("encrypt -r sealed", "", "env -u TERM setsid -w ");
  EXPECT_EQ(walked.status, 0);
  EXPECT_EQ(walked.err,
            "quardel.exe: sealed/enc.txt: already encrypted; skipped\n"
            "quardel.exe: 0 encrypted, 1 skipped, 0 failed\n");
  fs::permissions(work() / "locked", fs::perms::all);
}

// No name can forge a line or drive the terminal: control characters and
// bytes that are not UTF-8 are shown escaped, whether the name was given or
// found by a walk.
TEST_F(Batch, NamesAreShownWithTheirControlCharactersEscaped) {
  fs::create_directories(work() / "tree");
  write_file(work() / "tree/fake: encrypted\nx", "one\n");
  write_file(work() / "tree/\x1b[31mred\t.txt", "two\n");
  write_file(work() / "tree/caf\xE9.txt", "three\n");
  const Ran walked = run("encrypt -r --code-fd 3 tree " + shell_quote("gone\r\x1b[2J"), "k3y!Z\n");
  EXPECT_EQ(walked.status, 8);
  EXPECT_EQ(walked.err,
            "quardel.exe: gone\\r\\x1b[2J: No such file or directory\n"
            "quardel.exe: tree/\\x1b[31mred\\t.txt: encrypted, compatible\n"
            "quardel.exe: tree/caf\\xe9.txt: encrypted, compatible\n"
            "quardel.exe: tree/fake: encrypted\\nx: encrypted, compatible\n"
            "quardel.exe: 3 encrypted, 0 skipped, 1 failed\n");
  const Ran named = run("check --code-fd 3 " + shell_quote("tree/fake: encrypted\nx"), "k3y!z\n");
  EXPECT_EQ(named.err, "quardel.exe: tree/fake: encrypted\\nx: wrong code, or encrypted by another copy of Quardel\n");
  ASSERT_EQ(run("decode -r --code-fd 3 tree", "k3y!Z\n").status, 0);
  EXPECT_EQ(read_file(work() / "tree/fake: encrypted\nx"), "one\n");
}

TEST_F(Batch, ADistributionCopyRefusesWithTheNotInitializedText) {
  write_file(work() / "f.txt", "plain\n");
  // The second command gives no code and has no terminal to ask on, yet it must get the same text:
  // the refusal comes before the code is asked for.
  for (const char* args : {"encrypt --code-fd 3 f.txt", "check f.txt"}) {
    // The built program is run directly, not the fixture's copy, which SetUp has initialized.
    const Ran r = run_program(args, "abcde\n", kBuild / "quardel.exe", "env -u TERM setsid -w ");
    EXPECT_EQ(r.status, 1) << args;
    EXPECT_NE(r.err.find("This copy of Quardel has not been initialized."), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("README!.NOW"), std::string::npos) << r.err;
  }
  EXPECT_EQ(read_file(work() / "f.txt"), "plain\n");
  // Stricter than journal_empty(): the directory must not even have been created.
  EXPECT_FALSE(fs::exists(journal()));
}

// The terminal's echo is off while the code is typed, so the code never
// shows; the two entries must match; a signal at the prompt puts the
// terminal back.
TEST_F(Batch, OnATerminalTheCodeIsAskedTwiceWithoutEchoAndAMismatchIsRefused) {
  const std::string plain = text_of(500, 1);
  write_file(work() / "notes.txt", plain);
  const std::string cmd = env() + quoted(exe()) + " encrypt notes.txt";
  {
    TmuxSession s(cmd, work().string());
    ASSERT_TRUE(s.wait_for_text("Code to encrypt with (5 characters):")) << s.screen_text();
    s.type("Secr3");
    s.send_keys({"Enter"});
    ASSERT_TRUE(s.wait_for_text("The same code again:")) << s.screen_text();
    s.type("Secr4");
    s.send_keys({"Enter"});
    EXPECT_EQ(s.wait_for_exit(), 4);
    EXPECT_TRUE(s.wait_for_text("quardel.exe: the two codes differ; nothing was changed")) << s.screen_text();
    EXPECT_FALSE(s.screen_contains("Secr")) << s.screen_text();
    EXPECT_EQ(s.tty_modes(), s.initial_tty_modes());
  }
  EXPECT_EQ(read_file(work() / "notes.txt"), plain);
  {
    TmuxSession s(cmd, work().string());
    ASSERT_TRUE(s.wait_for_text("Code to encrypt with (5 characters):")) << s.screen_text();
    s.type("Secr3");
    s.send_keys({"Enter"});
    ASSERT_TRUE(s.wait_for_text("The same code again:"));
    s.type("Secr3");
    s.send_keys({"Enter"});
    EXPECT_EQ(s.wait_for_exit(), 0);
    EXPECT_TRUE(s.wait_for_text("quardel.exe: notes.txt: encrypted, compatible")) << s.screen_text();
    EXPECT_FALSE(s.screen_contains("Secr")) << s.screen_text();
  }
  EXPECT_EQ(read_file(work() / "notes.txt").substr(0, 5), kCompatibleSignature);
  {
    TmuxSession s(env() + quoted(exe()) + " decode notes.txt", work().string());
    ASSERT_TRUE(s.wait_for_text("Code (5 characters):")) << s.screen_text();
    s.type("Sec");
    ASSERT_TRUE(s.wait_until_keys_taken());  // typed, the line not ended
    s.signal_program(SIGTERM);
    EXPECT_EQ(s.wait_for_exit(), 128 + SIGTERM);
    EXPECT_EQ(s.tty_modes(), s.initial_tty_modes()) << "the echo is back";
  }
  EXPECT_EQ(read_file(work() / "notes.txt").substr(0, 5), kCompatibleSignature);
  EXPECT_EQ(names_in(work()), std::vector<std::string>{"notes.txt"});
}

TEST_F(Batch, OnATerminalRecodeAsksTheOldCodeOnceAndTheNewCodeTwice) {
  const std::string plain = text_of(500, 1);
  write_file(work() / "notes.txt", plain);
  ASSERT_EQ(run("encrypt --code-fd 3 notes.txt", "Secr3\n").status, 0);
  {
    TmuxSession s(env() + quoted(exe()) + " recode notes.txt", work().string());
    ASSERT_TRUE(s.wait_for_text("Old code (5 characters):")) << s.screen_text();
    s.type("Secr3");
    s.send_keys({"Enter"});
    ASSERT_TRUE(s.wait_for_text("New code (5 characters):")) << s.screen_text();
    s.type("N3w!x");
    s.send_keys({"Enter"});
    ASSERT_TRUE(s.wait_for_text("The same new code again:")) << s.screen_text();
    s.type("N3w!x");
    s.send_keys({"Enter"});
    EXPECT_EQ(s.wait_for_exit(), 0);
    EXPECT_TRUE(s.wait_for_text("quardel.exe: notes.txt: recoded, compatible")) << s.screen_text();
    EXPECT_FALSE(s.screen_contains("Secr") || s.screen_contains("N3w")) << s.screen_text();
    EXPECT_EQ(s.tty_modes(), s.initial_tty_modes());
  }
  ASSERT_EQ(run("decode --code-fd 3 notes.txt", "N3w!x\n").status, 0);
  EXPECT_EQ(read_file(work() / "notes.txt"), plain);
}

TEST_F(Batch, AFileEncryptedHereDecodesInTheScreensAndTheOtherWayRound) {
  const std::string plain = text_of(2000, 9);
  write_file(work() / "notes.txt", plain);
  const std::string code = "k\xC3\xA9y!Z";  // é is one code page 437 byte both ways
  test_support::TerminalOptions terminal;
  terminal.locale = "C.UTF-8";
  auto in_the_screens = [&](char choice) {
    TmuxSession s(env() + quoted(exe()), work().string(), terminal);
    test_support::operate_and_leave(s, 'n', choice, code);
  };

  ASSERT_EQ(run("encrypt --code-fd 3 notes.txt", code + "\n").status, 0);
  in_the_screens('2');
  EXPECT_EQ(read_file(work() / "notes.txt"), plain);

  in_the_screens('1');
  ASSERT_EQ(read_file(work() / "notes.txt").substr(0, 5), kCompatibleSignature);
  const Ran decoded = run("decode --code-fd 3 notes.txt", code + "\n");
  EXPECT_EQ(decoded.err, "quardel.exe: notes.txt: decoded, compatible\n");
  EXPECT_EQ(read_file(work() / "notes.txt"), plain);
  EXPECT_EQ(names_in(work()), std::vector<std::string>{"notes.txt"});
}

// Encrypting twice would leave data that one decode cannot give back: an
// encrypted file is refused (the others go on) unless --force asks for it;
// a file named twice, by any path, is worked once.
TEST_F(Batch, EncryptRefusesAnEncryptedFileUnlessForcedAndWorksAFileNamedTwiceOnce) {
  const std::string f = text_of(300, 1), g = text_of(400, 2), h = text_of(500, 3);
  write_file(work() / "f.txt", f);
  write_file(work() / "g.txt", g);
  write_file(work() / "h.txt", h);
  fs::create_directories(work() / "sub");
  const Ran twice = run("encrypt --code-fd 3 f.txt ./f.txt sub/../f.txt " + quoted(work() / "f.txt") + " g.txt", "k3y!Z\n");
  EXPECT_EQ(twice.status, 0);
  EXPECT_EQ(twice.err,
            "quardel.exe: ./f.txt: the same file as f.txt; worked once\n"
            "quardel.exe: sub/../f.txt: the same file as f.txt; worked once\n"
            "quardel.exe: " + (work() / "f.txt").string() + ": the same file as f.txt; worked once\n"
            "quardel.exe: f.txt: encrypted, compatible\n"
            "quardel.exe: g.txt: encrypted, compatible\n");
  const std::string f_once = read_file(work() / "f.txt");
  ASSERT_EQ(f_once.substr(0, 5), kCompatibleSignature);

  const Ran again = run("encrypt --code-fd 3 f.txt h.txt g.txt", "k3y!Z\n");
  EXPECT_EQ(again.status, 8);
  EXPECT_EQ(again.err,
            "quardel.exe: f.txt: already encrypted; unchanged (--force encrypts it again)\n"
            "quardel.exe: g.txt: already encrypted; unchanged (--force encrypts it again)\n"
            "quardel.exe: h.txt: encrypted, compatible\n");
  EXPECT_EQ(read_file(work() / "f.txt"), f_once);
  const Ran refused = run("encrypt -q f.txt", "", "env -u TERM setsid -w ");
  EXPECT_EQ(refused.err, "quardel.exe: f.txt: already encrypted; unchanged (--force encrypts it again)\n")
      << "a refusal is a failure, shown under --quiet, and no code is asked for it";
  EXPECT_EQ(refused.status, 8);

  const Ran forced = run("encrypt --force --code-fd 3 f.txt", "k3y!Z\n");
  EXPECT_EQ(forced.status, 0);
  EXPECT_EQ(forced.err, "quardel.exe: f.txt: encrypted, compatible\n");
  ASSERT_EQ(run("decode --code-fd 3 f.txt", "k3y!Z\n").status, 0);
  EXPECT_EQ(read_file(work() / "f.txt"), f_once) << "one decode undoes one encryption";
  ASSERT_EQ(run("decode --code-fd 3 f.txt g.txt h.txt", "k3y!Z\n").status, 0);
  EXPECT_EQ(read_file(work() / "f.txt"), f);
  EXPECT_EQ(read_file(work() / "g.txt"), g);
  EXPECT_EQ(read_file(work() / "h.txt"), h);
  EXPECT_EQ(names_in(work()), (std::vector<std::string>{"f.txt", "g.txt", "h.txt", "sub"}));
  EXPECT_TRUE(journal_empty());
}

// Two batches over the same files at once: whether a file is already
// encrypted is decided on the bytes each road pins, so neither batch
// encrypts a file the other has just encrypted. One decoding gives every
// file back.
TEST_F(Batch, TwoBatchesOverTheSameFilesAtOnceEncryptNoFileTwice) {
  constexpr int kRuns = 30, kFiles = 12;
  // Names and commands appended piece by piece: GCC 12 warns falsely on a
  // literal + a temporary string.
  const auto file_name = [](int k) {
    std::string name = "f";
    name += std::to_string(k);
    name += ".txt";
    return name;
  };
  std::string names;
  for (int k = 0; k < kFiles; ++k) {
    names += ' ';
    names += file_name(k);
  }
  const std::string batch = command("encrypt --quiet --code-fd 3" + names);
  std::string both = "(";
  both += batch;
  both += ") & (";
  both += batch;
  both += "); wait";
  for (int run_no = 0; run_no < kRuns; ++run_no) {
    SCOPED_TRACE(run_no);
    for (int k = 0; k < kFiles; ++k) write_file(work() / file_name(k), text_of(200, k));
    (void)run_command(both, "k3y!Z\n", std::nullopt);
    ASSERT_EQ(run("decode --quiet --code-fd 3" + names, "k3y!Z\n").status, 0);
    for (int k = 0; k < kFiles; ++k) {
      EXPECT_TRUE(read_file(work() / file_name(k)) == text_of(200, k)) << file_name(k) << " was encrypted twice";
    }
  }
  EXPECT_TRUE(journal_empty());
}

// The walk of --recursive: regular files in name order, depth first; links,
// special files, hidden names and the roads' temporaries left alone; what
// is already as asked skipped; a summary line at the end.
TEST_F(Batch, RecursiveWorksEachRegularFileOfATreeInOrderAndSumsUp) {
  fs::create_directories(work() / "tree/b dir/inner");
  fs::create_directories(work() / "tree/.hidden dir");
  const std::vector<std::pair<std::string, std::string>> files = {
      {"tree/a.txt", text_of(200, 1)},
      {"tree/b dir/inner/deep.txt", text_of(300, 2)},
      {"tree/b dir/z.txt", text_of(100, 3)},
      {"tree/c.txt", text_of(50, 4)},
  };
  for (const auto& [name, bytes] : files) write_file(work() / name, bytes);
  const std::vector<std::pair<std::string, std::string>> left_alone = {
      {"tree/.profile", "hidden\n"},
      {"tree/.hidden dir/x.txt", "hidden too\n"},
      {"tree/old.$$$", "a temporary\n"},
      {"tree/e$n$c$r$.t07", "another\n"},
  };
  for (const auto& [name, bytes] : left_alone) write_file(work() / name, bytes);
  fs::create_symlink("a.txt", work() / "tree/link.txt");
  ASSERT_EQ(::mkfifo((work() / "tree/fifo").c_str(), 0600), 0);
  write_file(work() / "named.txt", "named\n");

  const Ran encrypted = run("encrypt -r --code-fd 3 tree named.txt", "k3y!Z\n");
  EXPECT_EQ(encrypted.status, 0);
  EXPECT_EQ(encrypted.err,
            "quardel.exe: tree/fifo: a special file; skipped\n"
            "quardel.exe: tree/link.txt: a symbolic link; skipped\n"
            "quardel.exe: tree/a.txt: encrypted, compatible\n"
            "quardel.exe: tree/b dir/inner/deep.txt: encrypted, compatible\n"
            "quardel.exe: tree/b dir/z.txt: encrypted, compatible\n"
            "quardel.exe: tree/c.txt: encrypted, compatible\n"
            "quardel.exe: named.txt: encrypted, compatible\n"
            "quardel.exe: 5 encrypted, 2 skipped, 0 failed\n");
  for (const auto& [name, bytes] : left_alone) EXPECT_EQ(read_file(work() / name), bytes) << name;
  EXPECT_EQ(fs::read_symlink(work() / "tree/link.txt"), "a.txt");

  write_file(work() / "tree/new.txt", "new\n");
  write_file(work() / "loose.txt", "loose\n");
  struct Case {
    const char* label;
    std::string args;
    std::string code;
    int status;
    std::string err;
  };
  const std::vector<Case> cases = {
      {"a directory without -r", "encrypt --code-fd 3 tree", "k3y!Z\n", 8,
       "quardel.exe: tree: a directory; unchanged (--recursive works through it)\n"},
      {"check skips what is not encrypted", "check -r --code-fd 3 tree loose.txt", "k3y!Z\n", 8,
       "quardel.exe: tree/fifo: a special file; skipped\n"
       "quardel.exe: tree/link.txt: a symbolic link; skipped\n"
       "quardel.exe: tree/new.txt: not encrypted; skipped\n"
       "quardel.exe: loose.txt: not encrypted by Quardel\n"
       "quardel.exe: tree/a.txt: right code, whole, compatible\n"
       "quardel.exe: tree/b dir/inner/deep.txt: right code, whole, compatible\n"
       "quardel.exe: tree/b dir/z.txt: right code, whole, compatible\n"
       "quardel.exe: tree/c.txt: right code, whole, compatible\n"
       "quardel.exe: 4 checked, 3 skipped, 1 failed\n"},
      {"encrypt skips what is encrypted", "encrypt --recursive --quiet --code-fd 3 tree/", "k3y!Z\n", 0, ""},
      {"a wrong code fails each file", "decode -r --code-fd 3 tree/b\\ dir", "k3y!z\n", 4,
       "quardel.exe: tree/b dir/inner/deep.txt: wrong code, or encrypted by another copy of Quardel; unchanged\n"
       "quardel.exe: tree/b dir/z.txt: wrong code, or encrypted by another copy of Quardel; unchanged\n"
       "quardel.exe: 0 decoded, 0 skipped, 2 failed\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const Ran r = run(c.args, c.code);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.err, c.err);
  }
  EXPECT_EQ(read_file(work() / "tree/new.txt").substr(0, 5), kCompatibleSignature) << "the quiet walk encrypted it";
  write_file(work() / "tree/plain.txt", "plain\n");

  const Ran decoded = run("decode -r --code-fd 3 tree", "k3y!Z\n");
  EXPECT_EQ(decoded.status, 0);
  EXPECT_EQ(decoded.err,
            "quardel.exe: tree/fifo: a special file; skipped\n"
            "quardel.exe: tree/link.txt: a symbolic link; skipped\n"
            "quardel.exe: tree/plain.txt: not encrypted; skipped\n"
            "quardel.exe: tree/a.txt: decoded, compatible\n"
            "quardel.exe: tree/b dir/inner/deep.txt: decoded, compatible\n"
            "quardel.exe: tree/b dir/z.txt: decoded, compatible\n"
            "quardel.exe: tree/c.txt: decoded, compatible\n"
            "quardel.exe: tree/new.txt: decoded, compatible\n"
            "quardel.exe: 5 decoded, 3 skipped, 0 failed\n");
  for (const auto& [name, bytes] : files) EXPECT_EQ(read_file(work() / name), bytes) << name;
  EXPECT_EQ(read_file(work() / "tree/new.txt"), "new\n");
  EXPECT_TRUE(journal_empty());
}

// A file system mounted inside the tree is not entered (it takes a mount,
// so only where the tests may make one).
TEST_F(Batch, RecursiveDoesNotEnterAnotherFileSystem) {
  fs::create_directories(work() / "tree/mounted");
  write_file(work() / "tree/here.txt", "here\n");
  const std::string mount = "mount -t tmpfs quardel-test " + quoted(work() / "tree/mounted") + " 2>/dev/null";
  if (::geteuid() != 0 || std::system(mount.c_str()) != 0) GTEST_SKIP() << "no tmpfs can be mounted here";
  write_file(work() / "tree/mounted/there.txt", "there\n");
  const Ran r = run("encrypt -r --code-fd 3 tree", "k3y!Z\n");
  EXPECT_EQ(r.err,
            "quardel.exe: tree/mounted: on another file system; skipped\n"
            "quardel.exe: tree/here.txt: encrypted, compatible\n"
            "quardel.exe: 1 encrypted, 1 skipped, 0 failed\n");
  EXPECT_EQ(read_file(work() / "tree/mounted/there.txt"), "there\n");
  EXPECT_EQ(std::system(("umount " + quoted(work() / "tree/mounted")).c_str()), 0);
}

// Encrypting the file that holds the key material would lose every file it
// encrypted: the program's own file and the personal copy are refused.
TEST_F(Batch, TheProgramsOwnFileAndThePersonalCopyAreRefusedSayingWhy) {
  const std::string program = read_file(exe());
  fs::create_directories(root_ / "data/quardel");
  fs::copy_file(exe(), root_ / "data/quardel/quardel.exe");
  const std::string personal = " XDG_DATA_HOME=" + quoted(root_ / "data");
  const std::string copy = quoted(root_ / "data/quardel/quardel.exe");
  const Ran r = run("encrypt --code-fd 3 " + quoted(exe()) + " ../copy/quardel.exe " + copy, "k3y!Z\n",
                    "env" + personal + " ");
  EXPECT_EQ(r.status, 8);
  EXPECT_EQ(r.err,
            "quardel.exe: " + exe().string() + ": this is the program that holds your key material; encrypting "
            "it would lose every file it encrypted; unchanged\n"
            "quardel.exe: ../copy/quardel.exe: the same file as " + exe().string() + "; worked once\n" +
                "quardel.exe: " + (root_ / "data/quardel/quardel.exe").string() +
                ": this is your personal copy of Quardel, which holds your key material; encrypting it "
                "would lose every file it encrypted; unchanged\n");
  const Ran decoding = run("decode --code-fd 3 ../copy/quardel.exe", "k3y!Z\n");
  EXPECT_EQ(decoding.err,
            "quardel.exe: ../copy/quardel.exe: this is the program that holds your key material, not a file "
            "it encrypted; unchanged\n");
  EXPECT_EQ(read_file(exe()), program);
  EXPECT_EQ(read_file(root_ / "data/quardel/quardel.exe"), program);
}

// SIGTERM once the third of five files is under way: the first two are
// encrypted, the third holds its original or its complete result, the last
// two keep theirs, and the program ends as the signal asks. The fourth may
// have begun its road while the third's original was being wiped: it is
// then rolled back and says so; the fifth is never begun.
TEST_F(Batch, ASigtermDuringTheThirdOfFiveFilesLeavesEachFileOriginalOrResult) {
  std::vector<std::string> plain;
  std::string args = "encrypt --code-fd 3";
  for (int k = 1; k <= 5; ++k) {
    plain.push_back(k == 3 ? text_of(600000, k) : text_of(2000, k));  // the third takes a while
    std::string name = "f";  // piece by piece: GCC 12 warns falsely of "literal" + string in Release
    name += std::to_string(k);
    name += ".txt";
    write_file(work() / name, plain.back());
    args += ' ';
    args += name;
  }
  bool third_started = false;
  const ChildEnd end = run_while(args, "k3y!Z\n", [&](pid_t pid) {
    third_started = wait_for_file(work() / "f3.$$$");
    ::kill(pid, SIGTERM);
  });
  ASSERT_TRUE(third_started) << end;
  ASSERT_TRUE(end.signalled()) << end;
  EXPECT_EQ(end.code, SIGTERM);

  const std::string err = read_file(root_ / "err");
  EXPECT_EQ(err.rfind("quardel.exe: f1.txt: encrypted, compatible\nquardel.exe: f2.txt: encrypted, compatible\nquardel.exe: f3.txt: ", 0), 0u)
      << err;
  const size_t fourth = err.find("f4.txt");
  EXPECT_TRUE(fourth == std::string::npos || err.substr(fourth) == "f4.txt: interrupted; unchanged\n") << err;
  EXPECT_EQ(err.find("f5.txt"), std::string::npos) << err;
  for (int k : {1, 2}) EXPECT_EQ(read_file(work() / ("f" + std::to_string(k) + ".txt")).substr(0, 5), kCompatibleSignature);
  for (int k : {4, 5}) EXPECT_EQ(read_file(work() / ("f" + std::to_string(k) + ".txt")), plain[static_cast<size_t>(k - 1)]);
  const std::string third = read_file(work() / "f3.txt");
  if (third != plain[2]) {
    EXPECT_NE(err.find("f3.txt: encrypted"), std::string::npos) << err;
    ASSERT_EQ(run("decode --code-fd 3 f3.txt", "k3y!Z\n").status, 0);
    EXPECT_EQ(read_file(work() / "f3.txt"), plain[2]);
  } else {
    EXPECT_NE(err.find("f3.txt: interrupted; unchanged"), std::string::npos) << err;
  }
  EXPECT_EQ(names_in(work()), (std::vector<std::string>{"f1.txt", "f2.txt", "f3.txt", "f4.txt", "f5.txt"}));
  EXPECT_TRUE(journal_empty());
}

// A hang-up (SIGHUP) while a large file is encrypted rolls it back, or
// finishes it once past the commit, and ends the program as the signal asks,
// leaving no temporary and no journal record.
TEST_F(Batch, AHangUpDuringAFileLeavesItOriginalOrResultAndNothingBeside) {
  const std::string big = text_of(3000000, 7);
  write_file(work() / "big.txt", big);
  bool started = false;
  const ChildEnd end = run_while("encrypt --code-fd 3 big.txt", "k3y!Z\n", [&](pid_t pid) {
    started = wait_for_file(work() / "big.$$$");
    ::kill(pid, SIGHUP);
  });
  ASSERT_TRUE(started) << end;
  ASSERT_TRUE(end.signalled()) << end;
  EXPECT_EQ(end.code, SIGHUP);
  EXPECT_EQ(names_in(work()), std::vector<std::string>{"big.txt"});
  EXPECT_TRUE(journal_empty());
  if (read_file(work() / "big.txt") != big) {
    ASSERT_EQ(run("decode --code-fd 3 big.txt", "k3y!Z\n").status, 0);
    EXPECT_EQ(read_file(work() / "big.txt"), big);
  }
}

// A journal directory that other users may write in is refused with a line
// on stderr, even when quiet; the records in it stay as they are.
TEST_F(Batch, AJournalDirectoryOthersMayWriteInIsRefusedWithALine) {
  fs::create_directories(journal());
  fs::permissions(journal(), fs::perms::all);
  write_file(journal() / "record-0000000000000001", "planted\n");
  write_file(work() / "small.txt", "small\n");
  const Ran ran = run("encrypt --code-fd 3 small.txt", "k3y!Z\n");
  EXPECT_EQ(ran.err.rfind("quardel.exe: " + journal().string() +
                              ": the journal directory was refused (other users may write in it); nothing was touched\n",
                          0),
            0u)
      << ran.err;
  EXPECT_TRUE(fs::exists(journal() / "record-0000000000000001"));
  EXPECT_NE(ran.status, 0) << "the road cannot write its own record there either";
}

// A batch killed outright leaves its journal; the next batch finishes or
// rolls back what it left before its own files, and says so on stderr.
TEST_F(Batch, ABatchCutShortIsRecoveredByTheNextOneWithALine) {
  const std::string big = text_of(600000, 1);
  write_file(work() / "big.txt", big);
  write_file(work() / "small.txt", "small\n");
  bool started = false;
  const ChildEnd end = run_while("encrypt --code-fd 3 big.txt", "k3y!Z\n", [&](pid_t pid) {
    started = wait_for_file(work() / "big.$$$");
    ::kill(pid, SIGKILL);
  });
  ASSERT_TRUE(started) << end;
  ASSERT_TRUE(end.killed_by(SIGKILL)) << end;
  ASSERT_FALSE(journal_empty()) << "a road cut short keeps its record";

  const Ran next = run("encrypt --code-fd 3 small.txt", "k3y!Z\n");
  EXPECT_EQ(next.status, 0);
  const std::string recovered = "quardel.exe: " + (work() / "big.txt").string() + ": an encryption was cut short";
  EXPECT_EQ(next.err.rfind(recovered, 0), 0u) << next.err;
  EXPECT_NE(next.err.find("\nquardel.exe: small.txt: encrypted, compatible\n"), std::string::npos) << next.err;
  EXPECT_EQ(names_in(work()), (std::vector<std::string>{"big.txt", "small.txt"}));
  EXPECT_TRUE(journal_empty());
  if (read_file(work() / "big.txt") != big) {
    ASSERT_EQ(run("decode --code-fd 3 big.txt", "k3y!Z\n").status, 0);
    EXPECT_EQ(read_file(work() / "big.txt"), big);
  }
}

// A name of NAME_MAX bytes, whose ".$$$" temporary and second name would not
// fit beside it: encrypt, recode and decode each work on it in either
// format, and nothing else is left in its directory.
TEST_F(Batch, ANameOfTheLongestLengthRoundTripsInEitherFormat) {
  const std::string name = std::string(251, 'L') + "\xC3\xA9\xC3\xA9";  // 255 bytes
  const std::string text = text_of(20000, 3);
  write_file(work() / name, text);
  for (const char* format : {"modern", "compatible"}) {
    SCOPED_TRACE(format);
    const std::string& file = name;  // no character the shell would read
    Ran ran = run(std::string("encrypt --format ") + format + " --code-fd 3 " + file, "k3y!Z\n");
    EXPECT_EQ(ran.status, 0) << ran.err;
    EXPECT_NE(read_file(work() / name), text);
    ran = run(std::string("recode --format ") + format + " --code-fd 3 " + file, "k3y!Z\nn3w!Z\n");
    EXPECT_EQ(ran.status, 0) << ran.err;
    ran = run("decode --code-fd 3 " + file, "n3w!Z\n");
    EXPECT_EQ(ran.status, 0) << ran.err;
    EXPECT_EQ(read_file(work() / name), text);
    EXPECT_EQ(names_in(work()), std::vector<std::string>{name});
  }
}

// A road on such a name killed once its shortened temporary exists: the
// journal names the temporaries as they were made, and the next start
// finishes or rolls back and leaves no temporary.
TEST_F(Batch, ARoadOnTheLongestNameCutShortIsRecovered) {
  const std::string name = std::string(255, 'K');
  const std::string big = text_of(600000, 1);
  write_file(work() / name, big);
  const std::string temporary = replace::compfle_name(name);
  ASSERT_LE(temporary.size(), 255u);
  bool started = false;
  const ChildEnd end = run_while("encrypt --code-fd 3 " + name, "k3y!Z\n", [&](pid_t pid) {
    started = wait_for_file(work() / temporary);
    ::kill(pid, SIGKILL);
  });
  ASSERT_TRUE(started) << end;
  ASSERT_TRUE(end.killed_by(SIGKILL)) << end;
  write_file(work() / "small.txt", "small\n");
  const Ran next = run("encrypt --code-fd 3 small.txt", "k3y!Z\n");
  EXPECT_EQ(next.status, 0);
  EXPECT_EQ(next.err.rfind("quardel.exe: " + (work() / name).string() + ": an encryption was cut short", 0), 0u)
      << next.err;
  EXPECT_EQ(names_in(work()), (std::vector<std::string>{name, "small.txt"}));
  EXPECT_TRUE(journal_empty());
  if (read_file(work() / name) != big) {
    ASSERT_EQ(run("decode --code-fd 3 " + name, "k3y!Z\n").status, 0);
    EXPECT_EQ(read_file(work() / name), big);
  }
}

}  // namespace
