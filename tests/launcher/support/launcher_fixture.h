// The quardel command installed in a temporary tree, as the install rules
// and the package lay it out, with a data home and a settings home of its
// own: the fixture of the command's tests, and what they read back.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "tests/support/temp_dir.h"
#include "tests/support/terminal_session.h"

namespace launcher_test {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

extern const fs::path kBuild;
// The distribution copy as installed, and as built (with its debug
// information, as installs before this one had it).
extern const fs::path kInstalled;
extern const fs::path kBuilt;
extern const fs::path kVariant;
// All that a start without a terminal says when the command itself has
// nothing to say: the personal copy's refusal, under the name the user typed.
extern const std::string kNoTerminal;

[[nodiscard]] Bytes read_bytes(const fs::path& p);
[[nodiscard]] std::string read_text(const fs::path& p);
[[nodiscard]] std::string q(const fs::path& p);

struct Outcome {
  int status = -1;
  std::string out;     // standard output, then standard error
  std::string stdout;  // standard output alone
};

// The lines of `text` wider than a terminal's 80 columns (counted in bytes:
// everything the command says is ASCII).
[[nodiscard]] std::vector<std::string> wide_lines(const std::string& text);

// Every file below `dir` with its bytes: what an answer must leave as it
// found it. Empty when `dir` does not exist.
[[nodiscard]] std::map<std::string, Bytes> files_below(const fs::path& dir);

// An installed tree (bin/, libexec/quardel/, share/doc/quardel/) in a
// temporary directory, a data home for the personal copy, a settings home,
// and a work directory. The distribution copy is the one installed, without
// its debug information, and the initializer is stripped of everything, as
// the package strips it. The key block helper for locked copies is the
// tests' build of it, whose seals take Argon2id's smallest limits
// (tests/launcher/quick_lock.cpp), unless a test installs the real one.
class Launcher : public testing::Test {
 protected:
  void SetUp() override;

  [[nodiscard]] fs::path root() const { return dir_.path(); }
  [[nodiscard]] fs::path programs() const { return root() / QUARDEL_PROGRAM_DIR; }
  [[nodiscard]] fs::path data() const { return root() / "data/quardel"; }
  [[nodiscard]] fs::path copy() const { return data() / "quardel.exe"; }
  [[nodiscard]] fs::path settings() const { return root() / "config/quardel/settings"; }
  [[nodiscard]] fs::path work() const { return root() / "work"; }

  // Puts `exe` in place as the installed distribution copy, read-only.
  void install_program(const fs::path& exe) const;
  // Puts the real key block helper in place, which seals at the sensitive limits.
  void install_real_lock_helper() const;

  // The env(1) words that give a program the test's homes and nothing of
  // the caller's environment that the command or the copy reads.
  [[nodiscard]] std::string environment() const;
  // The command line that runs the command in that environment.
  [[nodiscard]] std::string command(const std::string& args) const;

  // Runs the command without a terminal: a copy it starts ends at once.
  [[nodiscard]] Outcome run(const std::string& args = "") const;

  // What the helper says of a file: its fingerprint, empty when it has none.
  [[nodiscard]] std::string fingerprint(const fs::path& exe) const;

  // The names in the data directory that begin with a dot: the staging
  // directories of a start that did not finish.
  [[nodiscard]] std::vector<std::string> hidden_entries() const;

  // Replaces the installed `program` by a script that runs it and then kills
  // the command that started it, as a power cut or a kill -9 would.
  void kill_after(const std::string& program, const std::string& when) const;
  void restore(const std::string& program) const;

  [[nodiscard]] std::vector<std::string> records() const;

  // Makes the first personal copy; returns its bytes.
  Bytes first_use() const;

  // Encrypts (choice '1') or decodes ('2') the file starting with `letter`
  // in the work directory through the command on a real terminal.
  void operate(char letter, char choice, const std::string& code) const;

 private:
  test_support::TempDir dir_;
};

}  // namespace launcher_test
