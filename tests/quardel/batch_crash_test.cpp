// A recursive batch (encrypt, decode, recode) cut short by a crash at every file operation it makes:
// each chosen name holds its original or its result, and the recovery of the
// next start leaves no temporary and no journal record behind. The batches'
// small files are in flight at once, sharing their syncs (two of them share
// the stem of their temporaries' names), so that a crash cuts a group of
// roads at different steps; how many syncs the group makes varies from run
// to run, so the crash points go a little beyond the count of one run, and
// a run that ends before its crash point counts as whole. The same batch
// with each of its writes failing in turn: every file's line, in file order,
// says what its name holds, though one file's wipe runs beside the next
// file's road.
#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "quardel/batch.h"
#include "replace/recovery.h"
#include "tests/support/child_process.h"
#include "tests/support/file_faults.h"
#include "tests/support/samples.h"
#include "tests/support/state_home.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_keys.h"

namespace quardel {
namespace {

namespace fs = std::filesystem;
using Tree = std::map<std::string, std::string>;  // path below the root -> bytes

std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Every entry below `root`, directories as "" and files with their bytes.
Tree tree_of(const fs::path& root) {
  Tree tree;
  for (const auto& e : fs::recursive_directory_iterator(root)) {
    const std::string name = fs::relative(e.path(), root).string();
    tree[name] = e.is_directory() ? "" : read_file(e.path());
  }
  return tree;
}

void put_tree(const fs::path& root, const Tree& tree) {
  fs::remove_all(root);
  fs::create_directories(root);
  for (const auto& [name, bytes] : tree) {
    if (bytes.empty()) {
      fs::create_directories(root / name);
    } else {
      std::ofstream(root / name, std::ios::binary) << bytes;
    }
  }
}

int g_operations = 0;
int g_crash_at = 0;
void count_operation(plat::FileOp) { ++g_operations; }
void crash_at_operation(plat::FileOp) {
  if (++g_operations == g_crash_at) ::_exit(0);
}

// The crash points to try for a batch that made `counted` operations in one
// run: a few more, for the runs whose roads in flight share fewer syncs.
int crash_points(int counted) { return counted + counted / 4; }

// A crashed child prints nothing; one whose run ended before its crash point
// prints how many operations it made, fewer than that point.
bool crashed_or_ended_before(const test_support::ChildEnd& end, int crash_at) {
  if (!end.exited_with(0)) return false;
  return end.output.empty() || std::stoi(end.output) < crash_at;
}

class BatchCrash : public ::testing::Test {
 protected:
  // Runs `command` -r over the tree in a child, the code (for recode the
  // old and the new code) on a pipe, stderr closed; the observer sees every
  // file operation. The child prints how many operations it counted.
  test_support::ChildEnd run(Command command, plat::fault::Observer observer, int crash_at = 0) {
    return test_support::run_child([&] {
      const std::string_view codes = command == Command::recode ? "k3y!Z\nn3w!Q\n" : "k3y!Z\n";
      int code[2];
      if (::pipe(code) != 0 || ::write(code[1], codes.data(), codes.size()) != static_cast<ssize_t>(codes.size())) {
        return 3;
      }
      const int null = ::open("/dev/null", O_WRONLY);
      if (null < 0 || ::dup2(null, STDERR_FILENO) < 0) return 3;
      Request request;
      request.command = command;
      request.code_fd = code[0];
      request.recursive = true;
      request.files = {root()};
      g_operations = 0;
      g_crash_at = crash_at;
      plat::fault::set_observer(observer);
      const int status = run_batch(request, keys_.material());
      plat::fault::set_observer(nullptr);
      std::printf("%d", g_operations);
      return status;
    });
  }

  // Encrypts the tree in a child with the `nth` write failing, stderr into
  // err(). The child prints how many writes were made.
  test_support::ChildEnd encrypt_failing_write(int nth) {
    return test_support::run_child([&] {
      int code[2];
      if (::pipe(code) != 0 || ::write(code[1], "k3y!Z\n", 6) != 6) return 3;
      const int err = ::open(this->err().c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      if (err < 0 || ::dup2(err, STDERR_FILENO) < 0) return 3;
      Request request;
      request.command = Command::encrypt;
      request.code_fd = code[0];
      request.recursive = true;
      request.files = {root()};
      plat::fault::reset_counts();
      plat::fault::fail_nth(plat::FileOp::write, nth);
      const int status = run_batch(request, keys_.material());
      std::printf("%d", plat::fault::count(plat::FileOp::write));
      return status;
    });
  }

  [[nodiscard]] std::string root() const { return dir_ / "tree"; }
  [[nodiscard]] std::string err() const { return dir_ / "err"; }

  // Checks that every file of the tree holds its plain text or its
  // encryption, and that nothing else is there.
  void expect_each_whole(const Tree& plain, const Tree& encrypted, const std::string& label) const {
    const Tree now = tree_of(root());
    for (const auto& [name, bytes] : plain) {
      const auto found = now.find(name);
      ASSERT_NE(found, now.end()) << label << ": " << name << " is gone";
      EXPECT_TRUE(found->second == bytes || found->second == encrypted.at(name)) << label << ": " << name;
    }
  }

  void expect_recovered(const Tree& plain, const Tree& encrypted, const std::string& label) const {
    static_cast<void>(replace::recover_interrupted());
    expect_each_whole(plain, encrypted, label);
    std::vector<std::string> names, expected;
    for (const auto& [name, bytes] : tree_of(root())) names.push_back(name);
    for (const auto& [name, bytes] : plain) expected.push_back(name);
    EXPECT_EQ(names, expected) << label << ": only the user's files are left";
    EXPECT_TRUE(state_.records().empty()) << label;
  }

  test_support::StateHome state_;
  test_support::TempDir dir_;
  test_support::TestKeys keys_ = test_support::seeded_keys(25);
};

TEST_F(BatchCrash, ACrashAtAnyOperationOfARecursiveBatchLeavesEveryNameWholeAndIsRecovered) {
  const test_support::SampleBytes noise = test_support::random_sample(30000, 4);
  const Tree plain = {
      {"a.txt", std::string(20000, 'a') + "end\n"},
      {"sub", ""},
      {"sub/b.bin", std::string(noise.begin(), noise.end())},
      {"sub/deeper", ""},
      {"sub/deeper/c.txt", "the third file\n"},
      {"sub/deeper/c.h", "the fourth file, whose temporaries' names are the third's\n"},
  };
  put_tree(root(), plain);
  state_.forget_journal();
  const test_support::ChildEnd full = run(Command::encrypt, count_operation);
  ASSERT_TRUE(full.exited_with(0)) << full;
  const Tree encrypted = tree_of(root());
  ASSERT_NE(encrypted.at("sub/deeper/c.txt"), plain.at("sub/deeper/c.txt"));
  const int encrypt_operations = std::stoi(full.output);
  state_.forget_journal();
  const test_support::ChildEnd back = run(Command::decode, count_operation);
  ASSERT_TRUE(back.exited_with(0)) << back;
  ASSERT_EQ(tree_of(root()), plain);
  const int decode_operations = std::stoi(back.output);
  ASSERT_GT(encrypt_operations, 30);

  for (const Command command : {Command::encrypt, Command::decode}) {
    const bool encrypting = command == Command::encrypt;
    const int total = encrypting ? encrypt_operations : decode_operations;
    for (int n = 1; n <= crash_points(total); ++n) {
      put_tree(root(), encrypting ? plain : encrypted);
      state_.forget_journal();
      const test_support::ChildEnd end = run(command, crash_at_operation, n);
      const std::string label = std::string(encrypting ? "encrypt" : "decode") + ", crash at #" + std::to_string(n);
      EXPECT_TRUE(crashed_or_ended_before(end, n)) << label << ": " << end;
      expect_each_whole(plain, encrypted, label);
      expect_recovered(plain, encrypted, label);
    }
  }
}

// The lines of a batch's stderr but its summary ("... 0 skipped, 1 failed").
std::vector<std::string> file_lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    if (line.find(" skipped, ") == std::string::npos || !line.ends_with(" failed")) lines.push_back(line);
  }
  return lines;
}

// What a file's line says its name holds: the result, or the original.
enum class Says { result, original, neither };
Says what_line_says(const std::string& line) {
  if (line.ends_with(": encrypted, compatible") || line.find(" holds the result") != std::string::npos) {
    return Says::result;
  }
  if (line.ends_with("; unchanged")) return Says::original;
  return Says::neither;
}

TEST_F(BatchCrash, EachFailedWriteOfABatchIsTheFailureOfTheFileItStrikes) {
  const Tree plain = {
      {"a.txt", std::string(20000, 'w') + "end\n"},
      {"sub", ""},
      {"sub/b.txt", std::string(30000, 'x') + "end\n"},
      {"sub/c.txt", "the third file\n"},
  };
  put_tree(root(), plain);
  state_.forget_journal();
  const test_support::ChildEnd full = encrypt_failing_write(0);
  ASSERT_TRUE(full.exited_with(0)) << full;
  const Tree encrypted = tree_of(root());
  const std::vector<std::string> done_lines = file_lines(read_file(err()));
  ASSERT_EQ(done_lines.size(), 3u);
  const std::vector<std::string> files = {"a.txt", "sub/b.txt", "sub/c.txt"};
  const int writes = std::stoi(full.output);
  ASSERT_GT(writes, 10);
  for (int n = 1; n <= writes; ++n) {
    put_tree(root(), plain);
    state_.forget_journal();
    const test_support::ChildEnd end = encrypt_failing_write(n);
    const std::string label = "write #" + std::to_string(n) + " failing";
    const std::vector<std::string> lines = file_lines(read_file(err()));
    EXPECT_TRUE(end.exited_with(3)) << label << " went unnoticed, or not as a failed write: " << end;
    ASSERT_EQ(lines.size(), files.size()) << label;
    bool failure_told = false;
    for (size_t k = 0; k < files.size(); ++k) {
      const std::string prefix =
          done_lines[k].substr(0, done_lines[k].size() - std::string("encrypted, compatible").size());
      EXPECT_TRUE(lines[k].starts_with(prefix)) << label << ": line " << k << " is " << lines[k];
      const std::string now = read_file(fs::path(root()) / files[k]);
      const Says says = what_line_says(lines[k]);
      EXPECT_NE(says, Says::neither) << label << ": " << lines[k];
      EXPECT_EQ(now, says == Says::result ? encrypted.at(files[k]) : plain.at(files[k])) << label << ": " << lines[k];
      failure_told = failure_told || !lines[k].ends_with(": encrypted, compatible");
    }
    EXPECT_TRUE(failure_told) << label;
    expect_recovered(plain, encrypted, label);
  }
}

// A recode of a tree of encrypted files: each name holds its old
// encryption or its new one, whatever operation the crash strikes.
TEST_F(BatchCrash, ACrashAtAnyOperationOfARecodeLeavesEveryNameWholeAndIsRecovered) {
  const test_support::SampleBytes noise = test_support::random_sample(30000, 6);
  const Tree plain = {
      {"a.txt", std::string(20000, 'r') + "end\n"},
      {"sub", ""},
      {"sub/b.bin", std::string(noise.begin(), noise.end())},
  };
  put_tree(root(), plain);
  state_.forget_journal();
  ASSERT_TRUE(run(Command::encrypt, nullptr).exited_with(0));
  const Tree encrypted = tree_of(root());
  state_.forget_journal();
  const test_support::ChildEnd full = run(Command::recode, count_operation);
  ASSERT_TRUE(full.exited_with(0)) << full;
  const Tree recoded = tree_of(root());
  ASSERT_NE(recoded.at("a.txt"), encrypted.at("a.txt"));
  const int total = std::stoi(full.output);
  ASSERT_GT(total, 20);
  for (int n = 1; n <= crash_points(total); ++n) {
    put_tree(root(), encrypted);
    state_.forget_journal();
    const test_support::ChildEnd end = run(Command::recode, crash_at_operation, n);
    const std::string label = "recode, crash at #" + std::to_string(n);
    EXPECT_TRUE(crashed_or_ended_before(end, n)) << label << ": " << end;
    expect_each_whole(encrypted, recoded, label);
    expect_recovered(encrypted, recoded, label);
  }
}

}  // namespace
}  // namespace quardel
