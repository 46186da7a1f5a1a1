// The installed command's test fixture.
#include "tests/launcher/support/launcher_fixture.h"

#include <sys/wait.h>

#include <fstream>
#include <iterator>
#include <sstream>

#include "tests/support/screen_operation.h"

namespace launcher_test {

using test_support::shell_quote;

// The paths below are built from this one while globals are initialized. Within one source file
// that happens from top to bottom, so this definition must stay above them.
const fs::path kBuild = QUARDEL_BUILD_DIR;
const fs::path kInstalled = kBuild / "install/quardel.exe";
const fs::path kBuilt = kBuild / "quardel.exe";
const fs::path kVariant = kBuild / "tests/launcher/quardel_variant.exe";
const std::string kNoTerminal = "quardel: needs a terminal to run in (standard input and output).\n";

// Read in one piece: a program is tens of megabytes, which a sanitized build
// reads a byte at a time too slowly.
Bytes read_bytes(const fs::path& p) {
  // Opening at the end lets tellg() give the size, so the buffer is allocated once; the read then
  // has to seek back to the start.
  std::ifstream in(p, std::ios::binary | std::ios::ate);
  EXPECT_TRUE(in) << p;
  // EXPECT_TRUE records the failure but goes on. Without this return, tellg() would give -1, which
  // as a size_t asks for an impossibly large buffer.
  if (!in) return {};
  Bytes bytes(static_cast<size_t>(in.tellg()));
  in.seekg(0);
  EXPECT_TRUE(in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()))) << p;
  return bytes;
}

std::string read_text(const fs::path& p) {
  const Bytes b = read_bytes(p);
  return {b.begin(), b.end()};
}

std::string q(const fs::path& p) { return shell_quote(p.string()); }

// getline drops the newline, so a line of exactly 80 bytes passes and one of 81 is reported.
std::vector<std::string> wide_lines(const std::string& text) {
  std::vector<std::string> wide;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    if (line.size() > 80) wide.push_back(line);
  }
  return wide;
}

std::map<std::string, Bytes> files_below(const fs::path& dir) {
  std::map<std::string, Bytes> files;
  if (!fs::exists(dir)) return files;
  for (const auto& e : fs::recursive_directory_iterator(dir)) {
    // Directories are entered too, with no bytes, so an empty directory added or removed also
    // changes the map.
    files[e.path().string()] = e.is_regular_file() ? read_bytes(e.path()) : Bytes{};
  }
  return files;
}

void Launcher::SetUp() {
  fs::create_directories(programs());
  fs::create_directories(root() / "bin");
  fs::create_directories(root() / "share/doc/quardel");
  fs::create_directories(work());
  fs::copy_file(kBuild / "install/quardel", root() / "bin/quardel");
  install_program(kInstalled);
  fs::copy_file(kBuild / "quarinit.exe", programs() / "quarinit.exe");
  ASSERT_EQ(std::system(("strip " + q(programs() / "quarinit.exe")).c_str()), 0);
  fs::copy_file(kBuild / "keyblock_carry", programs() / "keyblock_carry");
  fs::copy_file(kBuild / "tests/launcher/quick_lock", programs() / "keyblock_lock");
  fs::copy_file(fs::path(QUARDEL_SOURCE_DIR) / "README!.NOW", root() / "share/doc/quardel/README!.NOW");
}

void Launcher::install_program(const fs::path& exe) const {
  const fs::path to = programs() / "quardel.exe";
  // copy_file refuses an existing target, so the program SetUp installed goes first; on the first
  // install there is nothing to remove, which is no error.
  fs::remove(to);
  fs::copy_file(exe, to);
  // The mode is replaced as a whole by 0544: nobody has write permission, and only the owner may
  // execute.
  fs::permissions(to, fs::perms::owner_read | fs::perms::owner_exec | fs::perms::group_read |
                          fs::perms::others_read);
}

void Launcher::install_real_lock_helper() const {
  fs::copy_file(kBuild / "keyblock_lock", programs() / "keyblock_lock", fs::copy_options::overwrite_existing);
}

std::string Launcher::environment() const {
  // env takes its -u options before the assignments, so the homes set here hold while
  // XDG_STATE_HOME and QUARDEL_FORMAT stay unset. The trailing space lets a program's path be
  // appended directly.
  return "env -u XDG_DATA_HOME -u XDG_CONFIG_HOME -u XDG_STATE_HOME -u QUARDEL_FORMAT HOME=" + q(root() / "home") +
         " XDG_DATA_HOME=" + q(root() / "data") + " XDG_CONFIG_HOME=" + q(root() / "config") + " ";
}

std::string Launcher::command(const std::string& args) const {
  return environment() + q(root() / "bin/quardel") + " " + args;
}

// The output files lie beside the work directory, not in it, so a run adds nothing of its own
// there; each run overwrites the last one's.
Outcome Launcher::run(const std::string& args) const {
  const fs::path out = root() / "out.txt";
  const fs::path err = root() / "err.txt";
  const std::string cmd =
      "cd " + q(work()) + " && " + command(args) + " </dev/null >" + q(out) + " 2>" + q(err);
  const int status = std::system(cmd.c_str());
  const std::string said = read_text(out);
  // system() returns a wait status, not an exit code: exit 2 arrives encoded and WEXITSTATUS gives
  // back the 2. A shell that did not exit normally gives -1.
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, said + read_text(err), said};
}

std::string Launcher::fingerprint(const fs::path& exe) const {
  std::string print = test_support::run_and_capture(q(programs() / "keyblock_carry") + " fingerprint " + q(exe) +
                                                    " 2>/dev/null");
  if (!print.empty() && print.back() == '\n') print.pop_back();
  return print;
}

std::vector<std::string> Launcher::hidden_entries() const {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(data())) {
    if (e.path().filename().string().starts_with(".")) names.push_back(e.path().filename());
  }
  return names;
}

// `when` goes unquoted into a shell case pattern, matched against the program's first argument, so
// "a|b" means either. The real program finishes its work before the kill. Call restore() before
// using this again on the same program: otherwise the script would be moved to the real one's name
// and run itself endlessly.
void Launcher::kill_after(const std::string& program, const std::string& when) const {
  const fs::path real = root() / ("real-" + program);
  fs::rename(programs() / program, real);
  std::ofstream(programs() / program) << "#!/bin/sh\n"
                                      << q(real) << " \"$@\"\nstatus=$?\n"
                                      << "case $1 in " << when << ") kill -KILL $PPID ;; esac\nexit $status\n";
  fs::permissions(programs() / program, fs::perms::owner_all);
}

void Launcher::restore(const std::string& program) const {
  fs::rename(root() / ("real-" + program), programs() / program);
}

std::vector<std::string> Launcher::records() const {
  std::ifstream in(data() / "copies");
  std::vector<std::string> prints;
  // The first word of each line is kept: "ab12 x" gives "ab12", and a line without a space is kept
  // whole. A missing file gives no records.
  for (std::string line; std::getline(in, line);) prints.push_back(line.substr(0, line.find(' ')));
  return prints;
}

// The checks are EXPECTs because ASSERT needs a function returning void; a copy that was not made
// therefore yields empty bytes here.
Bytes Launcher::first_use() const {
  const Outcome first = run();
  EXPECT_NE(first.out.find("Your personal copy of Quardel is\n  " + copy().string() + "\n"), std::string::npos)
      << first.out;
  EXPECT_TRUE(fs::exists(copy())) << first.out;
  return fs::exists(copy()) ? read_bytes(copy()) : Bytes{};
}

void Launcher::operate(char letter, char choice, const std::string& code) const {
  test_support::TmuxSession s(command(""), work().string());
  test_support::operate_and_leave(s, letter, choice, code);
}

}  // namespace launcher_test
