// The in-place replacement tests' shared fixture: drives, progress, the
// wipe pattern, and child processes for roads that may end the process.
#include "tests/replace/support/road_fixture.h"

#include <algorithm>

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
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
