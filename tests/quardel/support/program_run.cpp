// Running the built program for the subcommands' tests: the temporary copy,
// its command line and the ways it is run.
#include "tests/quardel/support/program_run.h"

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <thread>

#include "tests/support/samples.h"
#include "tests/support/terminal_session.h"

namespace quardel::testing {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {
const fs::path kBuild = QUARDEL_BUILD_DIR;
}  // namespace

std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void write_file(const fs::path& p, const std::string& bytes) { std::ofstream(p, std::ios::binary) << bytes; }

std::string quoted(const fs::path& p) { return test_support::shell_quote(p.string()); }

std::string text_of(size_t lines, int seed) {
  std::string s;
  for (size_t i = 0; i < lines; ++i) {
    s += "line " + std::to_string(i * 7 + static_cast<size_t>(seed)) + " of file " + std::to_string(seed) +
         ", some words\n";
  }
  return s;
}

std::string noise_of(size_t size, uint32_t seed) {
  const test_support::SampleBytes bytes = test_support::random_sample(size, seed);
  return {bytes.begin(), bytes.end()};
}

std::vector<std::string> names_in(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

int exec_shell(const std::string& cmd) {
  ::execl("/bin/sh", "sh", "-c", cmd.c_str(), static_cast<char*>(nullptr));
  return 127;
}

void ProgramTest::SetUp() {
  std::string name = (fs::temp_directory_path() / (temp_prefix_ + "XXXXXX")).string();
  ASSERT_NE(::mkdtemp(name.data()), nullptr);
  root_ = name;
  fs::create_directories(root_ / "copy");
  fs::create_directories(work());
  fs::copy_file(kBuild / "quardel.exe", exe());
  const std::string init = "cd " + quoted(root_ / "copy") + " && " + quoted(kBuild / "quarinit.exe") + " >/dev/null 2>&1";
  ASSERT_EQ(std::system(init.c_str()), 0);
}

void ProgramTest::TearDown() { fs::remove_all(root_); }

bool ProgramTest::journal_empty() const { return !fs::exists(journal()) || fs::is_empty(journal()); }

std::string ProgramTest::env() const { return "env XDG_STATE_HOME=" + quoted(root_ / "state") + " LC_ALL=C.UTF-8 "; }

std::string ProgramTest::command(const std::string& args, const std::string& extra_env) const {
  return command(args, extra_env, exe());
}

std::string ProgramTest::command(const std::string& args, const std::string& extra_env,
                                 const fs::path& program) const {
  return "cd " + quoted(work()) + " && exec 3<" + quoted(root_ / "code") + " && exec " + env() + extra_env + " " +
         quoted(program) + " " + args;
}

Ran ProgramTest::run_command(const std::string& cmd, const std::string& code_text,
                             const std::optional<std::string>& input, const std::string& prefix) {
  write_file(root_ / "code", code_text);
  if (input) write_file(root_ / "in", *input);
  const std::string stdin_from = input ? quoted(root_ / "in") : "/dev/null";
  const std::string shell = prefix + "sh -c " + test_support::shell_quote(cmd) + " <" + stdin_from + " >" +
                            quoted(root_ / "out") + " 2>" + quoted(root_ / "err");
  const int status = std::system(shell.c_str());
  Ran r;
  r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  r.err = read_file(root_ / "err");
  r.out = read_file(root_ / "out");
  for (const char* name : {"in", "out", "err"}) fs::remove(root_ / name);
  return r;
}

test_support::ChildEnd ProgramTest::run_while(const std::string& args, const std::string& code_text,
                                              const test_support::WhileRunning& while_running) {
  write_file(root_ / "code", code_text);
  const std::string cmd = command(args) + " </dev/null 2>" + quoted(root_ / "err");
  return test_support::run_child([&cmd] { return exec_shell(cmd); }, while_running);
}

test_support::ChildEnd ProgramTest::run_on_terminal(const std::string& cmd) {
  const std::string full = cmd + " 2>" + quoted(root_ / "err");
  return test_support::run_child_on_terminal([&full] { return exec_shell(full); }, {80, 25});
}

bool ProgramTest::wait_for_file(const fs::path& path) {
  for (int i = 0; i < 30000 && !fs::exists(path); ++i) std::this_thread::sleep_for(1ms);
  return fs::exists(path);
}

}  // namespace quardel::testing
