// Running the built program as a user does, for the tests of its
// subcommands: an initialized copy, a work directory and a journal of its
// own in one temporary directory; the shell command that starts it; a run
// without a terminal, in a watched child or on a terminal of its own; and the
// files, names and sample texts those tests compare.
#pragma once

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/child_process.h"

namespace quardel::testing {

// The first bytes of a file in each format.
inline const std::string kCompatibleSignature = "\x3A\x2D\x28\x1A\x40";
inline const std::string kModernSignature = "\x89QDM\r\n\x1A\n";

// A host file's bytes (empty when it cannot be read), and a file written
// whole with `bytes`.
[[nodiscard]] std::string read_file(const std::filesystem::path& p);
void write_file(const std::filesystem::path& p, const std::string& bytes);

// `p` quoted for the shell.
[[nodiscard]] std::string quoted(const std::filesystem::path& p);

// `lines` numbered lines of text that differ with `seed`: compresses well.
[[nodiscard]] std::string text_of(size_t lines, int seed);
// `size` random bytes drawn from `seed`: incompressible.
[[nodiscard]] std::string noise_of(size_t size, uint32_t seed);
// The names in a directory, sorted, dot files included.
[[nodiscard]] std::vector<std::string> names_in(const std::filesystem::path& dir);

// How a run without a terminal ended and what it wrote.
struct Ran {
  int status = -1;  // the exit status, or 128 + the signal that ended it
  std::string err;  // what it wrote to stderr
  std::string out;  // and to stdout
};

// An initialized copy of the built program, a work directory and a journal
// of their own, all in one temporary directory removed afterwards.
class ProgramTest : public ::testing::Test {
 protected:
  // `temp_prefix` starts the temporary directory's name: at most 2
  // characters, so that the name is a valid 8.3 one.
  explicit ProgramTest(std::string temp_prefix) : temp_prefix_(std::move(temp_prefix)) {}

  void SetUp() override;
  void TearDown() override;

  [[nodiscard]] std::filesystem::path work() const { return root_ / "work"; }
  [[nodiscard]] std::filesystem::path exe() const { return root_ / "copy/quardel.exe"; }
  [[nodiscard]] std::filesystem::path journal() const { return root_ / "state/quardel"; }
  [[nodiscard]] bool journal_empty() const;
  // The environment every run has: its own journal, a UTF-8 locale.
  [[nodiscard]] std::string env() const;

  // The shell command that runs `program` with `args` in the work
  // directory, root/code open as descriptor 3, `extra_env` (NAME=value ...)
  // added to its environment; its standard streams are the caller's to give.
  [[nodiscard]] std::string command(const std::string& args, const std::string& extra_env = "") const;
  [[nodiscard]] std::string command(const std::string& args, const std::string& extra_env,
                                    const std::filesystem::path& program) const;

  // Runs the shell command `cmd` without a terminal, `code_text` in
  // root/code and `input` on standard input (/dev/null when none), `prefix`
  // (a command such as "setsid -w ") before the shell that runs it.
  Ran run_command(const std::string& cmd, const std::string& code_text, const std::optional<std::string>& input,
                  const std::string& prefix = "");

  // Runs the program with `args` in a child, `code_text` on descriptor 3,
  // stdin /dev/null and stderr in root/err, calling `while_running` on its
  // process id while it runs; how it ended.
  test_support::ChildEnd run_while(const std::string& args, const std::string& code_text,
                                   const test_support::WhileRunning& while_running);

  // Runs the shell command `cmd` on a new 80 x 25 terminal: its standard
  // output and input are the terminal; what it wrote there, its stderr (in
  // root/err) and how it ended.
  test_support::ChildEnd run_on_terminal(const std::string& cmd);

  // Waits until `path` exists (a road's temporary), at most 30 s.
  static bool wait_for_file(const std::filesystem::path& path);

  std::filesystem::path root_;

 private:
  std::string temp_prefix_;
};

// Replaces the calling process with the shell running `cmd`; returns 127
// only when that cannot start, for a child's body.
int exec_shell(const std::string& cmd);

}  // namespace quardel::testing
