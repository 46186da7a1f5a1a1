// The subcommands in a pipe, run as the built program: encrypt - and
// decode - in both formats, decode --stdout over files that checks each
// first, a file going between a pipe and the in-place road and the screens
// byte for byte, damaged streams that say the output is incomplete, the
// refusal of encrypted bytes for a terminal, the code never read from
// standard input, memory that does not grow with the stream, and nothing
// on disk created or changed.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "pass/seal_stage.h"
#include "tests/quardel/support/program_run.h"
#include "tests/support/child_process.h"
#include "tests/support/screen_operation.h"
#include "tests/support/terminal_session.h"

namespace {

namespace fs = std::filesystem;
using namespace quardel::testing;
using test_support::shell_quote;

// The program's copy in a temporary directory, run with a stream on its
// standard input.
class Pipe : public ProgramTest {
 protected:
  Pipe() : ProgramTest("qp") {}

  // Runs the program with `args`, `input` on standard input, `code_text` on
  // descriptor 3 and `env` added to its environment, without a terminal.
  Ran run(const std::string& args, const std::string& code_text, const std::string& input = "",
          const std::string& env = "") {
    // `args` ends up as text of a shell command, so paths built from the temporary directory go
    // through quoted(), and an empty option in the middle only leaves an extra blank.
    return run_command(command(args, env), code_text, input);
  }
};

// Each case goes through three runs: encrypt, decode with the right code, decode with a wrong one.
// The decode runs get neither --format nor the environment setting, so the program has to tell the
// format from the stream itself.
TEST_F(Pipe, EncryptAndDecodeInAPipeGiveBackEveryByteInEitherFormat) {
  struct Case {
    const char* name;
    std::string plain;
    std::string format_args;  // how the format is chosen
    std::string env;
    // A reference, not a copy: it has to be bound to a std::string that outlives the cases. A
    // constant of another type would bind it to a temporary that is gone before the loop reads it.
    const std::string& signature;
  };
  // The second row sets modern in the environment and asks for compatible on the command line, and
  // the option must win. Rows with neither expect the compatible format, the default.
  const std::vector<Case> cases = {
      {"empty", "", "", "", kCompatibleSignature},
      {"text", text_of(20000, 1), "--format compatible", "QUARDEL_FORMAT=modern", kCompatibleSignature},
      {"noise", noise_of(300000, 2), "", "", kCompatibleSignature},
      {"empty modern", "", "--format modern", "", kModernSignature},
      {"text modern by the setting", text_of(20000, 3), "", "QUARDEL_FORMAT=modern", kModernSignature},
      {"noise modern, many chunks", noise_of(300000, 4), "--format=modern", "", kModernSignature},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Ran encrypted = run("encrypt " + c.format_args + " --code-fd 3 -", "p1p3!\n", c.plain, c.env);
    EXPECT_EQ(encrypted.status, 0) << encrypted.err;
    EXPECT_EQ(encrypted.err, "");
    EXPECT_EQ(encrypted.out.substr(0, c.signature.size()), c.signature);
    // The first 64 bytes of the plain text must not appear in the encrypted output. An empty plain
    // text makes an empty search string, which find() reports at position 0, hence the two
    // expected values.
    EXPECT_EQ(encrypted.out.find(c.plain.substr(0, 64)), c.plain.empty() ? 0 : std::string::npos);

    const Ran decoded = run("decode --code-fd 3 -", "p1p3!\n", encrypted.out);
    EXPECT_EQ(decoded.status, 0) << decoded.err;
    EXPECT_EQ(decoded.err, "");
    // Comparing inside EXPECT_TRUE keeps a failure down to the two sizes; EXPECT_EQ would print
    // both strings, up to 300000 bytes of noise.
    EXPECT_TRUE(decoded.out == c.plain) << decoded.out.size() << " bytes of " << c.plain.size();

    // The code differs in its last character only. Status 4 with empty output means that the code
    // is checked before the first plain byte is written, also for the modern format and for an
    // empty plain text.
    const Ran wrong = run("decode --code-fd 3 -", "p1p3?\n", encrypted.out);
    EXPECT_EQ(wrong.status, 4);
    EXPECT_EQ(wrong.err,
              "quardel.exe: standard input: wrong code, or encrypted by another copy of Quardel; nothing written\n");
    EXPECT_EQ(wrong.out, "");
  }
  EXPECT_EQ(names_in(work()), std::vector<std::string>{});
  EXPECT_TRUE(journal_empty());
}

// The compatible format: a stream encrypted in a pipe is the very file the
// in-place road writes, and each decodes the other's.
TEST_F(Pipe, AFileMadeInAPipeDecodesInPlaceAndAFileEncryptedInPlaceDecodesInAPipe) {
  const std::string plain = text_of(30000, 5) + noise_of(70000, 6);
  write_file(work() / "notes.txt", plain);
  // The same text and code now take three roads: standard input, a named file with --stdout, and
  // the file replaced in place. The byte comparisons further down hold only while the compatible
  // format stores nothing that differs between these runs, such as a random value, a time or the
  // file's name, which the pipe does not know.
  const Ran piped = run("encrypt --code-fd 3 -", "k3y!Z\n", plain);
  ASSERT_EQ(piped.status, 0) << piped.err;
  const Ran by_name = run("encrypt --stdout --code-fd 3 notes.txt", "k3y!Z\n");
  ASSERT_EQ(by_name.status, 0) << by_name.err;
  EXPECT_EQ(read_file(work() / "notes.txt"), plain) << "--stdout leaves the file as it was";

  ASSERT_EQ(run("encrypt --code-fd 3 notes.txt", "k3y!Z\n").status, 0);
  const std::string in_place = read_file(work() / "notes.txt");
  EXPECT_TRUE(piped.out == in_place) << "the pipe writes the in-place road's bytes";
  EXPECT_TRUE(by_name.out == in_place);

  // By now notes.txt is the encrypted file, so this run must print the plain text and yet leave
  // the encrypted bytes on disk.
  const Ran out = run("decode --stdout --code-fd 3 notes.txt", "k3y!Z\n");
  EXPECT_EQ(out.status, 0) << out.err;
  EXPECT_TRUE(out.out == plain);
  EXPECT_EQ(read_file(work() / "notes.txt"), in_place);

  // The opposite direction: the pipe's output becomes a file and is decoded in place. Without
  // --stdout the run reports its success on stderr, where the pipe runs stay silent.
  write_file(work() / "piped.txt", piped.out);
  const Ran decoded = run("decode --code-fd 3 piped.txt", "k3y!Z\n");
  EXPECT_EQ(decoded.err, "quardel.exe: piped.txt: decoded, compatible\n");
  EXPECT_TRUE(read_file(work() / "piped.txt") == plain);
  EXPECT_TRUE(journal_empty());
}

TEST_F(Pipe, AFileMadeInAPipeDecodesInTheScreensAndOneEncryptedThereDecodesInAPipe) {
  const std::string plain = text_of(2000, 7);
  const std::string code = "k\xC3\xA9y!Z";  // é is one code page 437 byte both ways
  test_support::TerminalOptions terminal;
  terminal.locale = "C.UTF-8";
  // Each call starts the program without arguments in a terminal session of its own, with the
  // state directory under root_. Choice '2' decodes and '1' encrypts, as the file's contents after
  // each call show; the same UTF-8 code is typed that the pipe runs read from descriptor 3.
  auto in_the_screens = [&](char choice) {
    test_support::TmuxSession s("env XDG_STATE_HOME=" + quoted(root_ / "state") + " " + quoted(exe()), work().string(),
                                terminal);
    test_support::operate_and_leave(s, 'n', choice, code);
  };
  const Ran piped = run("encrypt --code-fd 3 -", code + "\n", plain);
  ASSERT_EQ(piped.status, 0) << piped.err;
  write_file(work() / "notes.txt", piped.out);
  in_the_screens('2');
  EXPECT_EQ(read_file(work() / "notes.txt"), plain);

  in_the_screens('1');
  const Ran decoded = run("decode --stdout --code-fd 3 notes.txt", code + "\n");
  EXPECT_EQ(decoded.status, 0) << decoded.err;
  EXPECT_EQ(decoded.out, plain);
  // Checked after the decode to standard output, this shows two things: the screens wrote the
  // compatible format, and --stdout did not replace the file.
  EXPECT_EQ(read_file(work() / "notes.txt").substr(0, 5), kCompatibleSignature);
}

TEST_F(Pipe, DecodeToStandardOutputWritesOnlyFilesWhoseCodeIsRightAndChangesNothing) {
  const std::string a = text_of(3000, 1), b = text_of(4000, 2), m = noise_of(100000, 3);
  write_file(work() / "a.txt", a);
  write_file(work() / "b.txt", b);
  write_file(work() / "plain.txt", "not encrypted\n");
  ASSERT_EQ(run("encrypt --code-fd 3 a.txt", "right\n").status, 0);
  ASSERT_EQ(run("encrypt --code-fd 3 b.txt", "other\n").status, 0);
  const Ran modern = run("encrypt --format modern --code-fd 3 -", "right\n", m);
  ASSERT_EQ(modern.status, 0) << modern.err;
  write_file(work() / "m.bin", modern.out);
  std::vector<std::pair<std::string, std::string>> before;
  std::vector<fs::file_time_type> times;
  // The snapshot has to come after the encryptions above, so that it holds the encrypted bytes and
  // their times. `before` and `times` are filled together and share an index, which the loop at
  // the end of the test relies on.
  for (const std::string& name : names_in(work())) {
    before.emplace_back(name, read_file(work() / name));
    times.push_back(fs::last_write_time(work() / name));
  }

  // b.txt stands before plain.txt and missing.txt on the command line, but its message comes last:
  // it fails only once a code has been tried. The refusal does not stop the run, so m.bin after it
  // is still decoded. The status is the wrong code's 4, although two other files were refused for
  // other reasons.
  const Ran out = run("decode --stdout --code-fd 3 a.txt b.txt plain.txt missing.txt m.bin", "right\n");
  EXPECT_EQ(out.status, 4);
  EXPECT_EQ(out.err,
            "quardel.exe: plain.txt: not encrypted by Quardel; nothing written\n"
            "quardel.exe: missing.txt: No such file or directory\n"
            "quardel.exe: b.txt: wrong code, or encrypted by another copy of Quardel; nothing written\n")
      << "the files that cannot be read are told before the code is asked";
  EXPECT_TRUE(out.out == a + m) << "each file whole, in order, the refused ones left out";

  // The two files are of different formats and now in the opposite order: one run handles both,
  // and the output follows the command line.
  const Ran all_right = run("decode --stdout --code-fd 3 m.bin a.txt", "right\n");
  EXPECT_EQ(all_right.status, 0);
  EXPECT_EQ(all_right.err, "");
  EXPECT_TRUE(all_right.out == m + a);

  // Links and special files are refused as the roads refuse them; a FIFO
  // does not stall the run.
  fs::create_symlink("a.txt", work() / "link.txt");
  // Nothing writes to this FIFO, so a plain blocking open for reading would wait forever. The
  // program has to learn the file's type without such an open.
  ASSERT_EQ(::mkfifo((work() / "fifo").c_str(), 0600), 0);
  const Ran refused = run("decode --stdout --code-fd 3 link.txt fifo a.txt", "right\n");
  EXPECT_EQ(refused.status, 8);
  EXPECT_EQ(refused.err,
            "quardel.exe: link.txt: a symbolic link, not a regular file; nothing written\n"
            "quardel.exe: fifo: a special file, not a regular file; nothing written\n");
  EXPECT_TRUE(refused.out == a);
  // Both entries were made after the snapshot, so they must go before the directory is compared
  // with it.
  fs::remove(work() / "link.txt");
  fs::remove(work() / "fifo");

  for (size_t k = 0; k < before.size(); ++k) {
    EXPECT_EQ(read_file(work() / before[k].first), before[k].second) << before[k].first;
    EXPECT_EQ(fs::last_write_time(work() / before[k].first), times[k]) << before[k].first;
  }
  // The loop above finds files that changed or vanished; the count finds files that were added.
  EXPECT_EQ(names_in(work()).size(), before.size());
  EXPECT_TRUE(journal_empty());
}

// -o sends the stream to a file instead of standard output, and never onto
// one of its own inputs.
TEST_F(Pipe, DashOWritesTheStreamToAFileThatIsNotAnInput) {
  const std::string plain = text_of(3000, 5);
  write_file(work() / "notes.txt", plain);
  const Ran encrypted = run("encrypt -o notes.qd --code-fd=3 notes.txt", "k3y!Z\n");
  EXPECT_EQ(encrypted.status, 0) << encrypted.err;
  EXPECT_EQ(encrypted.out, "");
  EXPECT_EQ(read_file(work() / "notes.qd").substr(0, 5), kCompatibleSignature);
  EXPECT_EQ(read_file(work() / "notes.txt"), plain);

  write_file(work() / "old.txt", "an older text, longer than nothing\n");
  const Ran decoded = run("decode --output=old.txt --code-fd 3 notes.qd", "k3y!Z\n");
  EXPECT_EQ(decoded.status, 0) << decoded.err;
  EXPECT_TRUE(read_file(work() / "old.txt") == plain) << "emptied first, as > FILE would";
  const Ran piped = run("encrypt --format modern -o - --code-fd 3 -", "k3y!Z\n", plain);
  EXPECT_EQ(piped.out.substr(0, 8), kModernSignature) << "-o - is standard output";
  EXPECT_TRUE(run("decode -o back.txt --code-fd 3 -", "k3y!Z\n", piped.out).status == 0);
  EXPECT_TRUE(read_file(work() / "back.txt") == plain);

  // An output that is also an input must be noticed before it is opened for writing, since
  // emptying it would destroy the input. Status 2 is expected, and the files are compared
  // afterwards to show that they survived.
  struct Case {
    std::string args;
    std::string err;
  };
  // The rows go from plain to hidden: the same name; the same file spelled ./notes.qd and given as
  // the second input; and the file behind standard input, where the only input named is "-".
  // Comparing the names as text would miss the last two.
  const std::vector<Case> refused = {
      {"encrypt -o notes.txt --code-fd 3 notes.txt",
       "quardel.exe: notes.txt: the output (-o) is also an input; nothing written\n"},
      {"decode -o ./notes.qd --code-fd 3 back.txt notes.qd",
       "quardel.exe: ./notes.qd: the output (-o) is also an input; nothing written\n"},
      {"decode -o " + quoted(root_ / "in") + " --code-fd 3 -",
       "quardel.exe: " + (root_ / "in").string() + ": the output (-o) is also an input; nothing written\n"},
  };
  // Kept from before the refused runs, it serves as their standard input, which only the row with
  // "-" names as an input, and later as the proof that notes.qd is unchanged.
  const std::string stream = read_file(work() / "notes.qd");
  for (const Case& c : refused) {
    SCOPED_TRACE(c.args);
    const Ran r = run(c.args, "k3y!Z\n", stream);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(r.out, "");
  }
  EXPECT_EQ(read_file(work() / "notes.txt"), plain);
  EXPECT_EQ(read_file(work() / "notes.qd"), stream);
  EXPECT_EQ(names_in(work()), (std::vector<std::string>{"back.txt", "notes.qd", "notes.txt", "old.txt"}));
  EXPECT_TRUE(journal_empty());
}

// With -r a file that is not encrypted is skipped without a message and the status stays 0,
// whereas the same kind of file named on the command line is reported. The output also fixes the
// order of the walk: dir/a.txt before dir/sub/c.txt.
TEST_F(Pipe, DecodeToStandardOutputOfAWalkPassesByFilesNotEncrypted) {
  fs::create_directories(work() / "dir/sub");
  write_file(work() / "dir/a.txt", text_of(100, 1));
  write_file(work() / "dir/sub/c.txt", text_of(200, 2));
  write_file(work() / "dir/b.txt", "plain\n");
  ASSERT_EQ(run("encrypt --code-fd 3 dir/a.txt dir/sub/c.txt", "right\n").status, 0);
  const Ran out = run("decode --stdout -r --code-fd 3 dir", "right\n");
  EXPECT_EQ(out.status, 0) << out.err;
  EXPECT_EQ(out.err, "");
  EXPECT_EQ(out.out, text_of(100, 1) + text_of(200, 2));
  EXPECT_EQ(read_file(work() / "dir/b.txt"), "plain\n");
}

// What was written before the damage stays; the verdict comes last.
TEST_F(Pipe, ADamagedStreamSaysTheOutputIsIncompleteAndKeepsWhatWasWritten) {
  const std::string plain = noise_of(400000, 8) + text_of(20000, 8);
  const std::string compatible = run("encrypt --code-fd 3 -", "right\n", plain).out;
  // A modern stream without recovery data (version 1), where any change is damage.
  const std::string modern = run("encrypt --format modern --recovery 0 --code-fd 3 -", "right\n", plain).out;
  // The two encrypt runs above are used without a look at their status. These checks stop the test
  // before an empty stream is cut up, where size() - 2 would wrap round to a huge number.
  ASSERT_EQ(compatible.substr(0, 5), kCompatibleSignature);
  ASSERT_EQ(modern.substr(0, 8), kModernSignature);
  // Takes its own copy, so the cases do not damage each other's stream. The xor changes exactly
  // one bit whatever the byte was. `at` must lie inside the stream, as operator[] does not check
  // it.
  auto flipped = [](std::string bytes, size_t at) {
    bytes[at] = static_cast<char>(bytes[at] ^ 0x10);
    return bytes;
  };
  struct Case {
    const char* name;
    std::string stream;
    std::string says;  // the whole line on stderr
    // Whether plain bytes came out before the damage was found. It is false for both header cases,
    // though their messages differ: the compatible one says the output is incomplete, the modern
    // one that nothing was written.
    bool some_written;
  };
  // In the modern stream 94 + 2 * (65536 + 17) = 131200 is the end of the second chunk. Cutting
  // there leaves only whole chunks, so the missing end alone must give the damage away; adding 100
  // puts the flipped bit at 131300, in the third chunk. The plain text must stay long enough, and
  // compress badly enough, for the stream to reach that far.
  const std::vector<Case> cases = {
      {"compatible cut short", compatible.substr(0, compatible.size() / 2),
       "quardel.exe: standard input: damaged; the output is incomplete\n", true},
      {"compatible without its end marker", compatible.substr(0, compatible.size() - 2),
       "quardel.exe: standard input: damaged; the output is incomplete\n", true},
      {"compatible header only", compatible.substr(0, 55), "quardel.exe: standard input: damaged; the output is incomplete\n",
       false},
      {"modern cut at a chunk's end", modern.substr(0, 94 + 2 * (65536 + 17)),
       "quardel.exe: standard input: damaged; the output is incomplete\n", true},
      {"modern cut inside a chunk", modern.substr(0, modern.size() - 5),
       "quardel.exe: standard input: damaged; the output is incomplete\n", true},
      {"modern with a bit flipped in its third chunk", flipped(modern, 94 + 2 * (65536 + 17) + 100),
       "quardel.exe: standard input: damaged; the output is incomplete\n", true},
      {"modern with bytes after its end", modern + "x", "quardel.exe: standard input: damaged; the output is incomplete\n", true},
      {"modern with a bit flipped in its header", flipped(modern, 20), "quardel.exe: standard input: damaged; nothing written\n",
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Ran r = run("decode --code-fd 3 -", "right\n", c.stream);
    EXPECT_EQ(r.status, 5);
    EXPECT_EQ(r.err, c.says);
    // Strictly less, even for the stream with one byte too many, whose own bytes are all intact:
    // the last of the plain text is held back until the stream has ended properly.
    EXPECT_LT(r.out.size(), plain.size());
    EXPECT_TRUE(plain.compare(0, r.out.size(), r.out) == 0) << "what was written is the plain text's start";
    EXPECT_EQ(!r.out.empty(), c.some_written) << r.out.size();
  }
}

// A modern stream with recovery data: damage it can rebuild gives the whole
// plain text and a line saying what was repaired (status 0); damage beyond
// it gives the start of the plain text, never a wrong byte, and the loss.
TEST_F(Pipe, RecoveryDataRepairsADamagedStreamOrNamesTheLoss) {
  const std::string plain = noise_of(400000, 9) + text_of(20000, 9);
  const std::string modern = run("encrypt --format modern --code-fd 3 -", "right\n", plain).out;
  ASSERT_EQ(modern.substr(0, 8), kModernSignature);
  // No --recovery option was given, so this byte and the next check show that recovery data is
  // written by default. Without it the repairs below could not work.
  ASSERT_EQ(modern[8], '\x02');
  ASSERT_EQ(modern[18], '\x01');  // the recovery flag
  // Starts from the whole stream each time and keeps its length. at + len must stay within the
  // stream, because fill_n does not check; the furthest case below ends at byte 278528.
  auto zeroed = [&](size_t at, size_t len) {
    std::string bytes = modern;
    std::fill_n(bytes.begin() + static_cast<ptrdiff_t>(at), len, '\0');
    return bytes;
  };
  struct Case {
    const char* name;
    std::string stream;
    int status;
    // Left empty for damage beyond repair, where the message carries a varying part in brackets
    // and is checked by its start and end instead.
    std::string says;
  };
  const size_t data_at = 3 * 4096;  // lead, table and the first parity piece at least
  // With data_at = 12288 the single sector starts at 12288 + 40 * 4096 = 176128, and the run of 64
  // covers 16384 up to 278528, more than can be rebuilt. Zeroing the first 4096 bytes also wipes
  // the signature and the recovery flag, so decode has to recognise the stream by what follows.
  // That case and the short cut at the end count as repaired recovery data, not as a repaired
  // chunk.
  const std::vector<Case> cases = {
      {"a zeroed sector", zeroed(data_at + 40 * 4096, 4096), 0, "quardel.exe: standard input: repaired 1 chunk\n"},
      {"the zeroed header", zeroed(0, 4096), 0, "quardel.exe: standard input: repaired its recovery data\n"},
      {"1 KiB cut off", modern.substr(0, modern.size() - 1024), 0, "quardel.exe: standard input: repaired its recovery data\n"},
      {"a bit flipped", zeroed(data_at + 100000, 1), 0, "quardel.exe: standard input: repaired 1 chunk\n"},
      {"a run of 64 sectors", zeroed(data_at + 4096, 64 * 4096), 5, ""},
      {"cut in half", modern.substr(0, modern.size() / 2), 5, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Ran r = run("decode --code-fd 3 -", "right\n", c.stream);
    EXPECT_EQ(r.status, c.status);
    // A repaired stream must give the complete plain text, so the checks for a partial output
    // after this block do not apply to it.
    if (c.status == 0) {
      EXPECT_EQ(r.err, c.says);
      EXPECT_EQ(r.out, plain);
      continue;
    }
    EXPECT_TRUE(r.err.starts_with("quardel.exe: standard input: damaged (beyond repair: ")) << r.err;
    EXPECT_TRUE(r.err.ends_with("; the output is incomplete\n") || r.err.ends_with("; nothing written\n")) << r.err;
    EXPECT_LT(r.out.size(), plain.size());
    EXPECT_TRUE(plain.compare(0, r.out.size(), r.out) == 0) << "what was written is the plain text's start";
  }
}

TEST_F(Pipe, EncryptedBytesGoToATerminalOnlyWhenForcedAndPlainTextAlways) {
  const std::string plain = "a short plain text\n";
  write_file(work() / "plain.txt", plain);
  write_file(root_ / "code", "right\n");
  // Standard input is redirected from a file, so the refusal can only be about standard output.
  // The messages are read from a file too, which leaves `output` with just what reached the
  // terminal.
  const auto refused = run_on_terminal(command("encrypt --code-fd 3 - <plain.txt"));
  EXPECT_TRUE(refused.exited_with(1)) << refused;
  EXPECT_EQ(read_file(root_ / "err"),
            "quardel.exe: standard output: a terminal; nothing written\n"
            "quardel.exe: encrypted bytes go to a terminal only with --force\n");
  EXPECT_EQ(refused.output, "");

  const auto forced = run_on_terminal(command("encrypt --force --code-fd 3 - <plain.txt"));
  EXPECT_TRUE(forced.exited_with(0)) << forced;
  // Only the start is compared: the terminal turns line feeds among the later bytes into two
  // characters, so the whole stream would not match.
  EXPECT_EQ(forced.output.substr(0, 5), kCompatibleSignature);

  // Replaces plain.txt with its encrypted form, so it has to come after the two runs that read it
  // as plain text.
  ASSERT_EQ(run("encrypt --code-fd 3 plain.txt", "right\n").status, 0);
  const auto shown = run_on_terminal(command("decode --stdout --code-fd 3 plain.txt"));
  EXPECT_TRUE(shown.exited_with(0)) << shown;
  EXPECT_EQ(shown.output, "a short plain text\r\n") << "the terminal turns the line end";
}

// A writer that goes silent does not keep a termination request waiting:
// the program ends as the signal asks, saying the output is incomplete.
TEST_F(Pipe, ATerminationWhileStandardInputIsSilentEndsTheProgramAtOnce) {
  const std::string plain = noise_of(1 << 20, 9);
  const std::string encrypted = run("encrypt --code-fd 3 -", "right\n", plain).out;
  // Only half of the stream is sent below. This makes that half more than 256 KiB, so that there
  // is enough input for some output to appear.
  ASSERT_GT(encrypted.size(), plain.size() / 2);
  write_file(root_ / "code", "right\n");
  // The parent keeps the write end open until the child has ended. The program therefore sees no
  // end of file after the half stream, and its next read blocks, which is the state the signal has
  // to break.
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  const std::string cmd = command("decode --code-fd 3 -") + " >" + quoted(root_ / "out") + " 2>" + quoted(root_ / "err");
  const auto end = test_support::run_child(
      [&] {
        ::close(fds[1]);
        ::dup2(fds[0], STDIN_FILENO);
        return exec_shell(cmd);
      },
      [&](pid_t pid) {
        ::close(fds[0]);
        const std::string part = encrypted.substr(0, encrypted.size() / 2);
        // A pipe holds far less than this, so a write can block until the program reads and can
        // take only part of the data; the loop goes on from where the last write stopped.
        for (size_t done = 0; done < part.size();) {
          const ssize_t n = ::write(fds[1], part.data() + done, part.size() - done);
          if (n <= 0) break;
          done += static_cast<size_t>(n);
        }
        std::error_code none;
        // Waits for the first output byte, for at least 30 seconds if none comes. On an error
        // file_size returns the largest value, and adding 1 wraps it to 0, so a file not yet there
        // (0) and an empty one (1) both keep waiting, while one byte gives 2 and ends the loop.
        for (int i = 0; i < 30000 && fs::file_size(root_ / "out", none) + 1 <= 1; ++i) ::usleep(1000);
        ::kill(pid, SIGTERM);
      });
  ::close(fds[1]);
  // The program has to die of the signal itself, not exit with a status of its own, and still get
  // its message out first.
  EXPECT_TRUE(end.killed_by(SIGTERM)) << end;
  EXPECT_EQ(read_file(root_ / "err"), "quardel.exe: standard input: interrupted; the output is incomplete\n");
  const std::string out = read_file(root_ / "out");
  EXPECT_GT(out.size(), 0u);
  EXPECT_TRUE(plain.compare(0, out.size(), out) == 0);
}

// Standard input holds the stream: the code comes from the terminal or
// --code-fd, and without either there is none.
TEST_F(Pipe, TheCodeNeverComesFromStandardInput) {
  const std::string encrypted = run("encrypt --code-fd 3 -", "right\n", "plain\n").out;
  // The right code is the first line of standard input, so a program that looked for it there
  // would find it. With no terminal and no --code-fd it must fail with status 4 instead.
  const Ran no_terminal = run("decode -", "", "right\n" + encrypted);
  EXPECT_EQ(no_terminal.status, 4);
  EXPECT_NE(no_terminal.err.find("; nothing was written\n"), std::string::npos) << no_terminal.err;
  EXPECT_EQ(no_terminal.out, "");
  // Naming descriptor 0 outright is a usage error, status 2, even though the right code could be
  // read from it.
  const Ran fd0 = run("decode --code-fd 0 -", "", "right\n" + encrypted);
  EXPECT_EQ(fd0.status, 2);
  EXPECT_NE(fd0.err.find("the code cannot come from standard input"), std::string::npos) << fd0.err;
}

TEST_F(Pipe, AnUnknownFormatIsAUsageError) {
  struct Case {
    std::string args;
    std::string env;
  };
  // The first two rows name no subcommand, the way the screens are started, so a bad format is
  // refused there as well and not only by encrypt.
  const std::vector<Case> cases = {
      {"--format new", ""},
      {"", "QUARDEL_FORMAT=new"},
      {"encrypt --code-fd 3 -", "QUARDEL_FORMAT=new"},
      {"encrypt --format=new --code-fd 3 -", ""},
  };
  for (const Case& c : cases) {
    const Ran r = run(c.args, "right\n", "plain\n", c.env);
    EXPECT_EQ(r.status, 2) << c.args << " " << c.env;
    EXPECT_NE(r.err.find("modern or compatible, not 'new'"), std::string::npos) << r.err;
    EXPECT_EQ(r.out, "");
  }
}

// The peak memory of a run over 8 MiB and over 96 MiB of text: the stream
// passes through buffers of a fixed size.
TEST_F(Pipe, MemoryDoesNotGrowWithTheStream) {
  write_file(root_ / "code", "right\n");
  // The peak of the measured program itself, exec'd by the child.
  auto peak_kib = [](const std::string& measured) {
    // The commands use <( ), which bash understands and a plain sh may not, so bash is named
    // outright. If it cannot be started the child returns 127, and the check below fails.
    const auto end = test_support::run_child([&measured] {
      ::execl("/bin/bash", "bash", "-c", measured.c_str(), static_cast<char*>(nullptr));
      return 127;
    });
    EXPECT_TRUE(end.exited_with(0)) << end << ": " << measured;
    return end.peak_rss_kib;
  };
  const fs::path stage = root_ / "stage";
  for (const std::string format : {"compatible", "modern"}) {
    const std::string encrypt = command("encrypt --format " + format + " --code-fd 3 -");
    long encrypt_kib[2] = {}, decode_kib[2] = {};
    for (int k = 0; k < 2; ++k) {
      // The text is generated while it is read, so neither the test nor the disk has to hold the
      // 96 MiB.
      const std::string text = "<(yes 'a line of text that repeats, 0123456789' | head -c " +
                               std::string(k == 0 ? "8M" : "96M") + ")";
      encrypt_kib[k] = peak_kib(encrypt + " < " + text + " >/dev/null");
      // A second, unmeasured encryption, since the measured one threw its output away. std::system
      // uses sh, so the line is quoted and handed to bash. The stage file is overwritten in each
      // round and is what decode reads next.
      ASSERT_EQ(std::system(("bash -c " + shell_quote(encrypt + " < " + text + " >" + quoted(stage))).c_str()), 0);
      decode_kib[k] = peak_kib(command("decode --code-fd 3 -") + " <" + quoted(stage) + " >/dev/null");
    }
    // While a modern key is drawn (slower in a sanitizer's build), up to
    // pass::kMostWaitingForKey bytes of compressed text wait to be sealed: a
    // bound of its own, whatever the stream's size, which a long stream
    // reaches where a short one ends first.
    const long waiting_kib = format == "modern" ? static_cast<long>(pass::kMostWaitingForKey >> 10) : 0;
    // The second run reads 88 MiB more text, yet its peak must stay less than 8 MiB (8 * 1024 KiB)
    // above the first one's. Only encrypting in the modern format gets the extra allowance;
    // decoding gets none.
    EXPECT_LT(encrypt_kib[1], encrypt_kib[0] + 8 * 1024 + waiting_kib)
        << format << ": " << encrypt_kib[0] << " KiB, then " << encrypt_kib[1];
    EXPECT_LT(decode_kib[1], decode_kib[0] + 8 * 1024) << format << ": " << decode_kib[0] << " KiB, then " << decode_kib[1];
  }
  fs::remove(stage);
}

}  // namespace
