// Shared pieces of the in-place replacement tests: temporary directories
// mapped as a DOS drive with a journal of their own, the progress a road
// reports, the wipe pattern, and running a road in a child process.
#pragma once

#include <array>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "replace/roads.h"
#include "tests/cipher/support/format_reference.h"
#include "tests/support/state_home.h"
#include "tests/support/temp_drives.h"

namespace cipher_test {

// A five-character code and its key text, as the code entry gives both.
struct TestCode {
  explicit TestCode(const std::string& typed);
  std::array<uint8_t, cipher::kCodeLen> code{};
  std::array<uint8_t, cipher::kKeyTextSize> offptr{};
  [[nodiscard]] cipher::CodeKey key() const { return {offptr, code}; }
};

// Whether every byte is the wipe pattern repeated from offset 0.
[[nodiscard]] bool all_wipe_pattern(const Bytes& bytes);

// Records the progress of a road and checks that it only goes forward.
class RecordingProgress final : public replace::Progress {
 public:
  void step(replace::Step step) override { steps.push_back(step); }
  void advance(uint64_t done, uint64_t total) override;
  std::vector<replace::Step> steps;
  uint64_t last_done = 0;
  uint64_t last_total = 0;
  int advances = 0;
  bool went_back = false;
};

// Maps drive C: to a fresh temporary directory, current at its root, with a
// journal of its own.
class DosDriveTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;
  // The host directory of C:'s root, and the host path of a name in it.
  [[nodiscard]] std::string root() const { return drive_->root('C').string(); }
  [[nodiscard]] std::string host(const std::string& name) const { return drive_->host(name).string(); }
  // Makes the journal directory (0700) as the first road would, so that
  // every road of a test that counts file operations makes the same ones.
  void make_journal_dir() const;
  std::optional<test_support::StateHome> state_;
  std::optional<test_support::TempDrives> drive_;
};

// Where a test finds a file system held in memory alone, which a power
// loss empties: /dev/shm, when it is a tmpfs the test may write in.
[[nodiscard]] std::optional<std::string> memory_dir();
// Where a test finds one that keeps its files through a power loss: the
// temporary directory, else /var/tmp, when one of them is.
[[nodiscard]] std::optional<std::string> durable_dir();

// A directory on a file system kept on a block device (statx's major device
// number is not 0, unlike tmpfs' and other anonymous devices'), where stat's
// st_dev and the journal's device numbers are encoded differently: the
// temporary directory or /var/tmp when one lies on one; else, run as root, a
// small ext4 image mounted over a loop device for the object's life, and
// unmounted and removed after it. path() is empty, with why_none() saying
// why, where there is neither.
class BlockDeviceDir {
 public:
  BlockDeviceDir();
  ~BlockDeviceDir();
  BlockDeviceDir(const BlockDeviceDir&) = delete;
  BlockDeviceDir& operator=(const BlockDeviceDir&) = delete;
  [[nodiscard]] const std::optional<std::string>& path() const { return path_; }
  [[nodiscard]] const std::string& why_none() const { return why_none_; }

 private:
  void mount_image();
  std::optional<std::string> path_;
  std::string why_none_;
  std::optional<test_support::TempDir> image_dir_;  // the image and its mount point
  bool mounted_ = false;
};

// Runs `road` in a forked child and hands back its result, or nothing when
// the child ended without one (as a crash would); a child that cannot be
// started, or is still running after test_support::kChildTimeout, fails the
// test.
[[nodiscard]] std::optional<replace::Result> run_in_child(const std::function<replace::Result()>& road);

}  // namespace cipher_test
