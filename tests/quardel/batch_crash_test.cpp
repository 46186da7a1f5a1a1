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
// file's road; and so with each shared sync of the file system failing in
// turn. A batch of small files shares its syncs: far fewer than a road
// alone makes for each file.
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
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
void terminate_at_operation(plat::FileOp) {
  if (++g_operations == g_crash_at) ::raise(SIGTERM);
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

  // Encrypts the tree -r in a child, the code on a pipe, stderr into err():
  // `arm` runs just before the batch, `after` (if given) once it has ended.
  test_support::ChildEnd encrypt_in_child(const std::function<void()>& arm, const std::function<void()>& after = {}) {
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
      arm();
      const int status = run_batch(request, keys_.material());
      if (after) after();
      return status;
    });
  }

  // Encrypts the tree with the `nth` operation of `op` failing (0: none).
  // The child prints how many operations of `op` were made, and how many
  // syncs of single files and directories.
  test_support::ChildEnd encrypt_failing(plat::FileOp op, int nth) {
    return encrypt_in_child(
        [op, nth] {
          plat::fault::reset_counts();
          plat::fault::fail_nth(op, nth);
        },
        [op] { std::printf("%d %d", plat::fault::count(op), plat::fault::count(plat::FileOp::sync)); });
  }

  // Encrypts the tree, a SIGTERM raised at its `nth` file operation.
  test_support::ChildEnd encrypt_terminated_at(int nth) {
    return encrypt_in_child([nth] {
      g_operations = 0;
      g_crash_at = nth;
      plat::fault::set_observer(terminate_at_operation);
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
  const test_support::ChildEnd full = encrypt_failing(plat::FileOp::write, 0);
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
    const test_support::ChildEnd end = encrypt_failing(plat::FileOp::write, n);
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

// Each sync of the file system that a batch's group makes failing in turn:
// it fails the roads that wait for it and every later one (a failed
// write-back may have lost what they wrote). Each line says what its name
// holds, the first sync's failure leaves every file unchanged, and the next
// start leaves only the user's files.
TEST_F(BatchCrash, EachFailedSyncOfTheGroupFailsTheRoadsItServesAndThoseAfter) {
  Tree plain;
  std::vector<std::string> files;
  for (int k = 0; k < 6; ++k) {
    const std::string name = (k < 3 ? "" : "sub/") + std::string(1, static_cast<char>('a' + k)) + ".txt";
    plain[name] = std::string(3000 + 500 * static_cast<size_t>(k), static_cast<char>('p' + k)) + "end\n";
    files.push_back(name);
  }
  plain["sub"] = "";
  put_tree(root(), plain);
  state_.forget_journal();
  const test_support::ChildEnd full = encrypt_failing(plat::FileOp::sync_fs, 0);
  ASSERT_TRUE(full.exited_with(0)) << full;
  const Tree encrypted = tree_of(root());
  const int syncs = std::stoi(full.output);
  ASSERT_GT(syncs, 3) << "the group syncs the file system";
  for (int n = 1; n <= syncs; ++n) {
    put_tree(root(), plain);
    state_.forget_journal();
    const test_support::ChildEnd end = encrypt_failing(plat::FileOp::sync_fs, n);
    const std::string label = "sync #" + std::to_string(n) + " failing";
    const std::vector<std::string> lines = file_lines(read_file(err()));
    if (std::stoi(end.output) < n) {  // this run's group shared more: fewer syncs
      EXPECT_TRUE(end.exited_with(0)) << label << ": " << end;
      continue;
    }
    EXPECT_TRUE(end.exited_with(3)) << label << " went unnoticed, or not as a failed sync: " << end;
    ASSERT_EQ(lines.size(), files.size()) << label;
    for (size_t k = 0; k < files.size(); ++k) {
      EXPECT_NE(lines[k].find(files[k].substr(files[k].rfind('/') + 1)), std::string::npos) << label << ": " << lines[k];
      const Says says = what_line_says(lines[k]);
      EXPECT_NE(says, Says::neither) << label << ": " << lines[k];
      EXPECT_TRUE(n > 1 || says == Says::original) << label << ": the first sync failing changes nothing: " << lines[k];
      const std::string now = read_file(fs::path(root()) / files[k]);
      EXPECT_EQ(now, says == Says::result ? encrypted.at(files[k]) : plain.at(files[k])) << label << ": " << lines[k];
    }
    expect_recovered(plain, encrypted, label);
  }
}

// A termination signal while a group of small files is in flight: the
// roads in flight halt or finish, no file is begun after it, the lines of
// those begun come in file order, each saying what its name holds, and the
// program ends as the signal asks, leaving only the user's files.
TEST_F(BatchCrash, ASignalAmidAGroupInFlightLeavesEachFileOriginalOrResultWithItsLine) {
  constexpr int kFiles = 40;
  Tree plain;
  std::vector<std::string> files;
  for (int k = 0; k < kFiles; ++k) {
    const std::string name = "f" + std::to_string(100 + k) + ".txt";
    plain[name] = std::string(2500 + 50 * static_cast<size_t>(k), static_cast<char>('a' + k % 26)) + "end\n";
    files.push_back(name);
  }
  put_tree(root(), plain);
  state_.forget_journal();
  ASSERT_TRUE(run(Command::encrypt, nullptr).exited_with(0));
  const Tree encrypted = tree_of(root());
  for (const int nth : {5, 200, 400, 550, 700}) {
    put_tree(root(), plain);
    state_.forget_journal();
    const test_support::ChildEnd end = encrypt_terminated_at(nth);
    const std::string label = "SIGTERM at operation #" + std::to_string(nth);
    EXPECT_TRUE(end.killed_by(SIGTERM)) << label << ": " << end;
    const std::vector<std::string> lines = file_lines(read_file(err()));
    ASSERT_LE(lines.size(), files.size()) << label;
    for (size_t k = 0; k < files.size(); ++k) {
      const std::string now = read_file(fs::path(root()) / files[k]);
      if (k >= lines.size()) {
        EXPECT_EQ(now, plain.at(files[k])) << label << ": " << files[k] << " has no line but changed";
        continue;
      }
      EXPECT_NE(lines[k].find(files[k] + ": "), std::string::npos) << label << ": line " << k << " is " << lines[k];
      const Says says = what_line_says(lines[k]);
      EXPECT_NE(says, Says::neither) << label << ": " << lines[k];
      EXPECT_EQ(now, says == Says::result ? encrypted.at(files[k]) : plain.at(files[k])) << label << ": " << lines[k];
    }
    std::vector<std::string> names;
    for (const auto& [name, bytes] : tree_of(root())) names.push_back(name);
    EXPECT_EQ(names, files) << label << ": only the user's files are left";
    EXPECT_TRUE(state_.records().empty()) << label;
  }
}

// The roads of a batch of small files on a durable file system share their
// syncs: a road alone makes seven syncs, a group of them far fewer per file,
// and no sync of a single file or directory but those that make the
// journal's directory.
TEST_F(BatchCrash, TheRoadsOfABatchOfSmallFilesShareTheirSyncs) {
  constexpr int kFiles = 24;
  Tree plain;
  for (int k = 0; k < kFiles; ++k) {
    std::string name = "f";  // appended piece by piece: GCC 12 warns falsely of overlap in "f" + ...
    name += std::to_string(k);
    name += ".txt";
    std::string text(2000 + 100 * static_cast<size_t>(k), 's');
    text += "end\n";
    plain[name] = text;
  }
  put_tree(root(), plain);
  state_.forget_journal();
  const test_support::ChildEnd end = encrypt_failing(plat::FileOp::sync_fs, 0);
  ASSERT_TRUE(end.exited_with(0)) << end;
  int syncs_of_file_systems = 0;
  int single_syncs = 0;
  std::istringstream(end.output) >> syncs_of_file_systems >> single_syncs;
  EXPECT_GT(syncs_of_file_systems, 0);
  EXPECT_LT(syncs_of_file_systems, 3 * kFiles) << "the roads shared too few syncs";
  EXPECT_LE(single_syncs, 4) << "only the journal's new directories are synced alone";
  for (const auto& [name, bytes] : tree_of(root())) EXPECT_NE(bytes, plain.at(name)) << name << " is not encrypted";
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
