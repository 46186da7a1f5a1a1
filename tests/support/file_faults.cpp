// The tests' file hook: the observer and the tracer, the counts and countdowns per kind of
// operation, and the failure it reports when a countdown runs out. A road
// writes and reads on threads of its own, so the state is shared under
// locks.
#include "tests/support/file_faults.h"

#include <array>
#include <atomic>
#include <cerrno>
#include <cstddef>
#include <mutex>

#include "platform/file_hook.h"

namespace plat {

namespace {

constexpr size_t kOpKinds = static_cast<size_t>(FileOp::sync_fs) + 1;

struct FaultState {
  std::mutex mutex;
  std::array<int, kOpKinds> counts{};
  std::array<int, kOpKinds> countdown{};  // 0 = off; 1 = the next one fails
  std::array<int, kOpKinds> error{};      // its errno, 0 for the kind's default
};

FaultState& faults() {
  static FaultState state;
  return state;
}

std::atomic<fault::Observer> g_observer = nullptr;
std::atomic<fault::Tracer> g_tracer = nullptr;
std::mutex g_telling;             // one operation told at a time
thread_local bool t_telling = false;  // this thread is inside the observer

// Tells the observer and the tracer of `op`, unless the operation is one of
// their own.
void tell_observer(FileOp op, const FileOpInfo& info) {
  const fault::Observer observer = g_observer;
  const fault::Tracer tracer = g_tracer;
  if ((observer == nullptr && tracer == nullptr) || t_telling) return;
  const std::lock_guard lock(g_telling);
  t_telling = true;
  if (observer != nullptr) observer(op);
  if (tracer != nullptr) tracer(op, info);
  t_telling = false;
}

}  // namespace

// Counts one operation of `op`; returns the failure when the countdown makes
// this one fail, else ok.
Status before_file_op(FileOp op, const FileOpInfo& info) {
  tell_observer(op, info);
  const auto i = static_cast<size_t>(op);
  FaultState& s = faults();
  const std::lock_guard lock(s.mutex);
  ++s.counts[i];
  if (s.countdown[i] == 0 || --s.countdown[i] != 0) return {};
  return {op, s.error[i] != 0 ? s.error[i] : op == FileOp::write ? ENOSPC : EIO};
}

namespace fault {

void fail_nth(FileOp op, int nth, int error) {
  const std::lock_guard lock(faults().mutex);
  faults().countdown[static_cast<size_t>(op)] = nth < 0 ? 0 : nth;
  faults().error[static_cast<size_t>(op)] = error;
}

void reset_counts() {
  const std::lock_guard lock(faults().mutex);
  faults().counts.fill(0);
}

int count(FileOp op) {
  const std::lock_guard lock(faults().mutex);
  return faults().counts[static_cast<size_t>(op)];
}

void set_observer(Observer observer) { g_observer = observer; }

void set_tracer(Tracer tracer) { g_tracer = tracer; }

void clear() {
  g_observer = nullptr;
  g_tracer = nullptr;
  const std::lock_guard lock(faults().mutex);
  faults().counts.fill(0);
  faults().countdown.fill(0);
  faults().error.fill(0);
}

}  // namespace fault

}  // namespace plat
