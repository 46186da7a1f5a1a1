// The in-place replacement tests' shared fixture: drives, progress, the
// wipe pattern, and child processes for roads that may end the process.
#include "tests/replace/support/road_fixture.h"

#include <algorithm>

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "platform/file.h"
#include "replace/wipe.h"
#include "tests/support/child_process.h"
#include "tests/support/file_faults.h"

namespace cipher_test {

TestCode::TestCode(const std::string& typed) : offptr(key_text_of(typed)) {
  std::copy_n(typed.begin(), code.size(), code.begin());
}


bool all_wipe_pattern(const Bytes& bytes) {
  for (size_t k = 0; k < bytes.size(); ++k) {
    if (bytes[k] != replace::kWipePattern[k % replace::kWipePatternLen]) return false;
  }
  return true;
}

void RecordingProgress::advance(uint64_t done, uint64_t total) {
  if (done < last_done || done > total || (advances > 0 && total != last_total)) went_back = true;
  last_done = done;
  last_total = total;
  ++advances;
}

void DosDriveTest::SetUp() {
  plat::fault::clear();
  state_.emplace();
  drive_.emplace("C");
}

void DosDriveTest::TearDown() {
  plat::fault::clear();
  plat::fault::set_observer(nullptr);
  drive_.reset();
  state_.reset();
}

void DosDriveTest::make_journal_dir() const {
  ASSERT_EQ(::mkdir(state_->journal().c_str(), 0700), 0) << std::strerror(errno);
}

namespace {

// Whether the directory is one the test may write in, on a file system held
// in memory alone (`in_memory`) or not.
bool writable_dir_held(const std::string& dir, bool in_memory) {
  const plat::Result<bool> held = plat::in_memory_only(dir);
  return held && *held == in_memory && ::access(dir.c_str(), W_OK | X_OK) == 0;
}

}  // namespace

std::optional<std::string> memory_dir() {
  if (writable_dir_held("/dev/shm", true)) return "/dev/shm";
  return std::nullopt;
}

std::optional<std::string> durable_dir() {
  std::error_code ec;
  for (const std::string& dir : {std::filesystem::temp_directory_path(ec).string(), std::string("/var/tmp")}) {
    if (!dir.empty() && writable_dir_held(dir, false)) return dir;
  }
  return std::nullopt;
}

namespace {

// Whether `dir` lies on a file system kept on a block device, and the test
// may write in it.
bool on_block_device(const std::string& dir) {
  const plat::Result<plat::EntryStatus> st = plat::stat_entry(dir);
  return st && (st->dev >> 32) != 0 && ::access(dir.c_str(), W_OK | X_OK) == 0;
}

}  // namespace

BlockDeviceDir::BlockDeviceDir() {
  std::error_code ec;
  for (const std::string& dir : {std::filesystem::temp_directory_path(ec).string(), std::string("/var/tmp")}) {
    if (!dir.empty() && on_block_device(dir)) {
      path_ = dir;
      return;
    }
  }
  if (::geteuid() != 0) {
    why_none_ = "neither the temporary directory nor /var/tmp lies on a block device, and only root may mount one";
    return;
  }
  mount_image();
}

void BlockDeviceDir::mount_image() {
  image_dir_.emplace();
  const std::string image = *image_dir_ / "image";
  const std::string mount_point = *image_dir_ / "mnt";
  const std::string make = "truncate -s 16M '" + image + "' && mkfs.ext4 -q -F '" + image + "' >/dev/null 2>&1";
  if (::mkdir(mount_point.c_str(), 0700) != 0 || std::system(make.c_str()) != 0) {
    why_none_ = "no ext4 image could be made for a loop mount (mkfs.ext4 missing?)";
    return;
  }
  const std::string mount = "mount -o loop '" + image + "' '" + mount_point + "' >/dev/null 2>&1";
  if (std::system(mount.c_str()) != 0) {
    why_none_ = "the kernel refused to loop-mount an ext4 image";
    return;
  }
  mounted_ = true;
  if (on_block_device(mount_point)) {
    path_ = mount_point;
  } else {
    why_none_ = "the loop-mounted image is not on a block device";
  }
}

BlockDeviceDir::~BlockDeviceDir() {
  if (!mounted_) return;
  // The loop device goes with the mount (mount -o loop sets it to clear).
  const std::string umount = "umount '" + (*image_dir_ / "mnt") + "' >/dev/null 2>&1";
  if (std::system(umount.c_str()) != 0) ADD_FAILURE() << "the test's loop mount could not be unmounted";
}

std::optional<replace::Result> run_in_child(const std::function<replace::Result()>& road) {
  using Head = std::array<int, 2>;  // the outcome, and whether the file changed
  const test_support::ChildEnd end = test_support::run_child([&] {
    const replace::Result result = road();
    const Head head = {static_cast<int>(result.outcome), result.file_changed ? 1 : 0};
    std::string message(reinterpret_cast<const char*>(head.data()), sizeof head);
    message += result.what;
    return std::fwrite(message.data(), 1, message.size(), stdout) == message.size() ? 0 : 2;
  });
  using How = test_support::ChildEnd::How;
  if (end.how == How::not_started || end.how == How::timed_out) {
    ADD_FAILURE() << end;  // reporting nothing would pass for a crash
    return std::nullopt;
  }
  Head head{};
  if (!end.exited_with(0) || end.output.size() < sizeof head) return std::nullopt;
  std::memcpy(head.data(), end.output.data(), sizeof head);
  return replace::Result{static_cast<replace::Outcome>(head[0]), end.output.substr(sizeof head), head[1] != 0};
}

}  // namespace cipher_test
